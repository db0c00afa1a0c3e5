// Reading receivers' "/playback-info" answers, decoded property lists as they arrive.
#include "airplay/KSTAirplayPlaybackInfo.h"

#include <QTest>

#include <cmath>

class TestAirplayPlaybackInfo : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a decoded answer with the fields parse() is expected to report. A dictionary
    // row and a non-dictionary row differ first of all in isDictionary.
    void parse_data()
    {
        QTest::addColumn<QVariant>("answer"); // invalid: no body
        QTest::addColumn<bool>("isDictionary");
        QTest::addColumn<double>("position"); // NaN: none
        QTest::addColumn<double>("rate");     // NaN: none
        QTest::addColumn<double>("duration");
        QTest::addColumn<bool>("saysNotReady");

        // A double column cannot hold "absent", so NaN marks an optional that must be empty.
        // parse() turns it into a has_value() check through std::isnan.
        const double none = std::nan("");
        // Wraps a QVariantMap in a QVariant so that each row can be written as a dictionary
        // literal.
        const auto info = [](QVariantMap map) { return QVariant(map); };
        QTest::newRow("playing") << info({{"readyToPlay", true}, {"position", 3.5}, {"rate", 1.0}, {"duration", 100}})
                                 << true << 3.5 << 1.0 << 100.0 << false;
        QTest::newRow("integer position, no duration")
            << info({{"readyToPlay", true}, {"position", 7}, {"rate", 0}}) << true << 7.0 << 0.0 << 0.0 << false;
        // The map holds duration 8.0, yet the row expects position 50 to be kept, rate to be
        // absent and duration to be 0.0.
        QTest::newRow("no rate") << info({{"readyToPlay", true}, {"position", 50.0}, {"duration", 8.0}}) << true << 50.0
                                 << none << 0.0 << false;
        QTest::newRow("position not a number")
            << info({{"readyToPlay", true}, {"position", "x"}, {"rate", 1.0}}) << true << none << none << 0.0 << false;
        // readyToPlay given as the integer 1 instead of a bool is expected to count as not ready.
        // Position 3.0 is then not reported either.
        QTest::newRow("ready as a number")
            << info({{"readyToPlay", 1}, {"position", 3.0}}) << true << none << none << 0.0 << true;
        QTest::newRow("not ready") << info({{"readyToPlay", false}}) << true << none << none << 0.0 << true;
        // An empty dictionary is expected to say "not ready". The "other keys only" row below,
        // which has no readyToPlay key but other content, is expected not to.
        QTest::newRow("empty") << info({}) << true << none << none << 0.0 << true;
        QTest::newRow("other keys only") << info({{"loadedTimeRanges", QVariantList()}}) << true << none << none << 0.0
                                         << false;
        // Only a dictionary is read; an array gives isDictionary false and no fields at all.
        QTest::newRow("an array") << QVariant(QVariantList{1, 2}) << false << none << none << 0.0 << false;
        QTest::newRow("no body") << QVariant() << false << none << none << 0.0 << false;
    }
    void parse()
    {
        QFETCH(QVariant, answer);
        QFETCH(bool, isDictionary);
        QFETCH(double, position);
        QFETCH(double, rate);
        QFETCH(double, duration);
        QFETCH(bool, saysNotReady);
        const KSTAirplayPlaybackInfo::Answer read =
            KSTAirplayPlaybackInfo::parse(answer.isValid() ? std::optional<QVariant>(answer) : std::nullopt);
        QCOMPARE(read.isDictionary, isDictionary);
        // Whether a value is present is compared first, and the value only when it is there.
        // Comparing NaN with NaN would always fail.
        QCOMPARE(read.position.has_value(), !std::isnan(position));
        if (read.position)
            QCOMPARE(*read.position, position);
        QCOMPARE(read.rate.has_value(), !std::isnan(rate));
        if (read.rate)
            QCOMPARE(*read.rate, rate);
        // duration is a plain double rather than an optional, so absence is expected as 0.0.
        QCOMPARE(read.duration, duration);
        QCOMPARE(read.saysNotReady, saysNotReady);
    }
};

QTEST_GUILESS_MAIN(TestAirplayPlaybackInfo)
#include "tst_airplay_playback_info.moc"
