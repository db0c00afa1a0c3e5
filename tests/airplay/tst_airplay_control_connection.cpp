// KSTAirplayControlConnection against scripted receivers on loopback: a connection that leaves a request unanswered
// times out, and its replacement writes the newest state the user asked for first; and the table of that state.
#include "airplay/KSTAirplayControlConnection.h"

#include "support/scripted_http_peer.h"

#include <QSignalSpy>
#include <QTest>

namespace {

KSTHTTPSocket::Ptr socketTo(const ScriptedHttpPeer &peer)
{
    return KSTHTTPSocket::Ptr(new KSTHTTPSocket(*KSTSocketAddress::fromHostAddress(peer.host(), peer.port())));
}

QStringList targets(const ScriptedHttpPeer &peer)
{
    QStringList found;
    for (const ScriptedHttpPeer::Request &request : peer.requests())
        found << QString::fromUtf8(request.method + ' ' + request.target);
    return found;
}

} // namespace

class TestAirplayControlConnection : public QObject
{
    Q_OBJECT

private slots:
    void newestRequestedState_data()
    {
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QStringList>("state");
        QTest::newRow("none") << QStringList{} << QStringList{};
        QTest::newRow("a stop wins over everything before and after")
            << QStringList{"/scrub?position=1.00000", "/stop", "/rate?value=1.00000"} << QStringList{"/stop"};
        QTest::newRow("the last seek, then the last rate")
            << QStringList{"/rate?value=0.00000", "/scrub?position=1.00000", "/rate?value=1.00000",
                           "/scrub?position=2.00000"}
            << QStringList{"/scrub?position=2.00000", "/rate?value=1.00000"};
        QTest::newRow("a rate alone") << QStringList{"/rate?value=0.00000"} << QStringList{"/rate?value=0.00000"};
    }
    void newestRequestedState()
    {
        QFETCH(QStringList, requests);
        QFETCH(QStringList, state);
        QCOMPARE(KSTAirplayControlConnection::newestRequestedState(requests), state);
    }

    void unansweredRequestsGoFirstOnTheReplacement()
    {
        ScriptedHttpPeer silent;
        ScriptedHttpPeer answering;
        answering.setHandler(
            [&](const ScriptedHttpPeer::Request &) { answering.send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
        KSTAirplayControlConnection control(std::chrono::milliseconds(300), std::chrono::seconds(60));
        // Secured as soon as it opens, as for a receiver that asks for no verification.
        QObject::connect(&control, &KSTAirplayConnection::opened, &control, [&control] { control.secure(nullptr); });
        QSignalSpy timedOut(&control, &KSTAirplayControlConnection::timedOut);
        QSignalSpy stopAnswered(&control, &KSTAirplayControlConnection::stopAnswered);

        control.open(socketTo(silent));
        control.requestRate(1); // waits for the connection to be secured
        control.requestPosition(5);
        control.requestRate(0);
        QTRY_VERIFY_WITH_TIMEOUT(timedOut.count() == 1, 20000);
        // One at a time: only the first left; the receiver never answered it.
        QCOMPARE(targets(silent), QStringList{"POST /rate?value=1.00000"});

        control.replace(socketTo(answering));
        control.requestStop();
        QTRY_COMPARE_WITH_TIMEOUT(targets(answering).size(), 3, 20000);
        QCOMPARE(targets(answering),
                 (QStringList{"POST /scrub?position=5.00000", "POST /rate?value=0.00000", "POST /stop"}));
        // The stop's answer, and only it, is told as such.
        QTRY_COMPARE_WITH_TIMEOUT(stopAnswered.count(), 1, 20000);
    }
};

QTEST_GUILESS_MAIN(TestAirplayControlConnection)
#include "tst_airplay_control_connection.moc"
