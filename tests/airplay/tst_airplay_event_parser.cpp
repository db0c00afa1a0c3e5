// Reading the events receivers send on the reversed connection, decoded property lists as they arrive.
#include "airplay/KSTAirplayEventParser.h"

#include <QTest>

using State = KSTRemoteSession::State;
// Registering the type lets a test column and `QFETCH` carry `std::optional<State>`.
Q_DECLARE_METATYPE(std::optional<State>)

class TestAirplayEventParser : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives an event and the fields expected from it. The rows show these rules. The
    // session ID defaults to 1 when it is missing or given as text, so `"7"` yields 1.
    // `endedAtEnd` holds only for state `"stopped"` with reason `"ended"`. An unknown state yields
    // no state. A non-dictionary event leaves every field at its default.
    void parse_data()
    {
        QTest::addColumn<QVariant>("event");
        QTest::addColumn<bool>("isDictionary");
        QTest::addColumn<qint64>("sessionId");
        QTest::addColumn<std::optional<State>>("state");
        QTest::addColumn<bool>("endedAtEnd");
        QTest::addColumn<QString>("errorDomain"); // empty: no error
        QTest::addColumn<qint64>("errorCode");
        QTest::addColumn<QString>("errorText");

        // The lambda wraps a map in a `QVariant`, matching how a decoded dictionary reaches the
        // parser.
        const auto event = [](QVariantMap map) { return QVariant(map); };
        const std::optional<State> none;
        QTest::newRow("playing of 7") << event({{"sessionID", 7}, {"state", "playing"}}) << true << qint64(7)
                                      << std::optional(State::Playing) << false << "" << qint64(0) << "";
        QTest::newRow("no session number: 1") << event({{"state", "loading"}}) << true << qint64(1)
                                              << std::optional(State::Loading) << false << "" << qint64(0) << "";
        QTest::newRow("session number as text: 1")
            << event({{"sessionID", "7"}, {"state", "paused"}}) << true << qint64(1) << std::optional(State::Paused)
            << false << "" << qint64(0) << "";
        QTest::newRow("stopped, ended") << event({{"state", "stopped"}, {"reason", "ended"}}) << true << qint64(1)
                                        << std::optional(State::Stopped) << true << "" << qint64(0) << "";
        QTest::newRow("stopped, other reason")
            << event({{"state", "stopped"}, {"reason", "stopped"}}) << true << qint64(1)
            << std::optional(State::Stopped) << false << "" << qint64(0) << "";
        QTest::newRow("ended reason without a stop")
            << event({{"state", "playing"}, {"reason", "ended"}}) << true << qint64(1) << std::optional(State::Playing)
            << false << "" << qint64(0) << "";
        QTest::newRow("unknown state") << event({{"state", "buffering"}}) << true << qint64(1) << none << false << ""
                                       << qint64(0) << "";
        QTest::newRow("error with an escaped é")
            << event({{"error",
                       QVariantMap{{"domain", "AVFoundationErrorDomain"},
                                   {"code", -11800},
                                   {"NSLocalizedDescription", "Caf\\U00e9 ferm\\u00e9"}}}})
            << true << qint64(1) << none << false << "AVFoundationErrorDomain" << qint64(-11800) << "Café fermé";
        // Without a domain the error falls back to `KSTAirplayReceiverErrorDomain` and code 0. The
        // session ID 3 is still read.
        QTest::newRow("error without domain or code")
            << event({{"sessionID", 3}, {"error", QVariantMap{{"NSLocalizedDescription", "Nope"}}}}) << true
            << qint64(3) << none << false << QString(KSTAirplayReceiverErrorDomain) << qint64(0) << "Nope";
        // An error value that is not a dictionary still yields an error, with the receiver domain,
        // code 0 and empty text.
        QTest::newRow("error that is no dictionary") << event({{"error", "bad"}}) << true << qint64(1) << none << false
                                                     << QString(KSTAirplayReceiverErrorDomain) << qint64(0) << "";
        QTest::newRow("not a dictionary")
            << QVariant(QVariantList{"playing"}) << false << qint64(1) << none << false << "" << qint64(0) << "";
    }
    // Every field is compared. The error's domain, code and text are checked only when an error is
    // present, and a non-empty expected domain is what marks that an error is expected.
    void parse()
    {
        QFETCH(QVariant, event);
        QFETCH(bool, isDictionary);
        QFETCH(qint64, sessionId);
        QFETCH(std::optional<State>, state);
        QFETCH(bool, endedAtEnd);
        QFETCH(QString, errorDomain);
        QFETCH(qint64, errorCode);
        QFETCH(QString, errorText);
        const KSTAirplayEventParser::Event read = KSTAirplayEventParser::parse(event);
        QCOMPARE(read.isDictionary, isDictionary);
        QCOMPARE(read.sessionId, sessionId);
        QVERIFY(read.state == state);
        QCOMPARE(read.endedAtEnd, endedAtEnd);
        QCOMPARE(read.error.has_value(), !errorDomain.isEmpty());
        if (read.error) {
            QCOMPARE(read.error->domain(), errorDomain);
            QCOMPARE(read.error->code(), errorCode);
            QCOMPARE(read.error->localizedDescription(), errorText);
        }
    }

    void decodeNonLossyASCII_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("decoded");
        QTest::newRow("plain") << "Nope"
                               << "Nope";
        QTest::newRow("escapes") << "Caf\\U00e9 \\u00e9"
                                 << "Café é";
        QTest::newRow("escaped backslash with an escape") << "a\\\\b \\u0041"
                                                          << "a\\b A";
        QTest::newRow("escaped backslash alone: unchanged") << "a\\\\b"
                                                            << "a\\\\b";
        QTest::newRow("short escape at the end") << "x \\u00e"
                                                 << "x \\u00e";
        QTest::newRow("not hexadecimal") << "\\uZZZZ \\u0041"
                                         << "\\uZZZZ A";
        QTest::newRow("not ASCII: unchanged") << "é \\u0041"
                                              << "é \\u0041";
    }
    // Each row's text is decoded and compared with the expected result.
    void decodeNonLossyASCII()
    {
        QFETCH(QString, text);
        QFETCH(QString, decoded);
        QCOMPARE(KSTAirplayEventParser::decodeNonLossyASCII(text), decoded);
    }
};

// This runs without a GUI application. Each slot with a `_data` partner runs once for every row.
QTEST_GUILESS_MAIN(TestAirplayEventParser)
#include "tst_airplay_event_parser.moc"
