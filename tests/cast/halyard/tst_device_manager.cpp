/*
 * Tests `HYDeviceManager` against a local `TestCastReceiver`, with `CastRecorder` as the delegate
 * that logs reported events. `Session` builds a manager for the receiver's host and port, and
 * `fastOptions` shortens heartbeat, resolution and reply timing so that liveness and timeout cases
 * run in well under a second. Tests that begin with a `FakeNetService` check service resolution
 * instead of a direct address. The rest cover connecting, heartbeats and liveness, parsing
 * receiver status, launching and joining an application, closing it, reconnecting, and destroying
 * the manager from inside its own reports.
 */
#include "cast/halyard/HYDevice.h"
#include "cast/halyard/HYDeviceManager.h"
#include "util/KSTDeleteLater.h"

#include "../support/cast_recorders.h"
#include "../support/fake_net_service.h"
#include "../support/test_cast_receiver.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Heartbeat every 200 ms, resolution given up after 300 ms, replies awaited up to 1.5 s. The
// socket triple is passed through as it is.
HYDeviceManager::Options fastOptions()
{
    HYDeviceManager::Options options;
    options.socket = {300ms, 300ms, 10000ms};
    options.heartbeatInterval = 200ms;
    options.resolveDeadline = 300ms;
    options.replyTimeout = 1500ms;
    return options;
}

// A manager for the test receiver, reached by host name and port unless a service is given.
struct Session
{
    TestCastReceiver receiver;
    CastRecorder recorder;
    // Declared after the receiver, so the receiver's port is valid when the constructor's
    // initializer uses it, and the manager is destroyed first.
    std::unique_ptr<HYDeviceManager, KSTDeleteLater> manager;

    // The default uses `fastOptions`. Tests pass `Options{}` for real timing or changed fast
    // options.
    explicit Session(HYDeviceManager::Options options = fastOptions())
        : manager(new HYDeviceManager(std::make_shared<HYDevice>("127.0.0.1", receiver.port()), options))
    {
        manager->setDelegate(&recorder);
    }

    bool connect()
    {
        manager->connect();
        // Waits for exactly one "connect" report, so after a reconnect tests wait for a count of 2
        // themselves.
        return QTest::qWaitFor([&] { return recorder.count("connect") == 1 && receiver.isConnected(); }, 10000);
    }

    // Launches the media application; the receiver answers as configured.
    std::optional<HYApplication> launch(HYOptionalError *error = nullptr)
    {
        // Returns nullopt both when the launch fails and when no completion arrives within 10 s.
        // The error is written only if a pointer is given.
        bool done = false;
        std::optional<HYApplication> launched;
        manager->launchApplication(HYDefaultMediaReceiverApplicationID,
                                   [&](const std::optional<HYApplication> &application, const HYOptionalError &e) {
                                       done = true;
                                       launched = application;
                                       if (error)
                                           *error = e;
                                   });
        if (!QTest::qWaitFor([&] { return done; }, 10000))
            return std::nullopt;
        return launched;
    }

    QList<ReceivedCastMessage> sent(const QString &protocolNamespace, const QString &type = {}) const
    {
        return receiver.messages(protocolNamespace, type);
    }
};

// Accepts "client-" followed by a number from 11111 to 99998. For example, "client-12345" passes
// and "client-99999" fails.
bool isClientID(const QString &id)
{
    static const QRegularExpression pattern(QStringLiteral("^client-(\\d+)$"));
    const QRegularExpressionMatch match = pattern.match(id);
    // Without a match the capture is empty and `toInt` gives 0, which `hasMatch` rejects in any
    // case.
    const int number = match.captured(1).toInt();
    return match.hasMatch() && number >= 11111 && number <= 99998;
}

} // namespace

class TestDeviceManager : public QObject
{
    Q_OBJECT

private slots:
    void connectOpensTheReceiverConversation();
    void heartbeatIsNeverDoubled();
    void firstPingAfterTheDefaultInterval();
    void silentReceiverTimesOut();
    void slowSteadyReceiverStays();
    void addressChoice_data();
    void addressChoice();
    void resolvesFirstWithoutAddress();
    void resolutionFailureIsReported();
    void resolutionThatNeverEnds();
    void receiverStatusBuildsApplications();
    void volumeChangesAreReportedOnce();
    void malformedReceiverStatuses_data();
    void malformedReceiverStatuses();
    void joinsTheRunningApplication();
    void launchesWhenAnotherApplicationIsFirst();
    void launchFailures_data();
    void launchFailures();
    void launchWhileNotConnected();
    void closeFromTheApplicationOnly();
    void peerCloseResetsAndReconnectsFresh();
    void stopReachesTheReceiverBeforeEndOfStream();
    void releasedInsideItsReports_data();
    void releasedInsideItsReports();
    void randomClientIDsStayInRange();
};

void TestDeviceManager::connectOpensTheReceiverConversation()
{
    Session session;
    // A local address exists only while connected.
    QVERIFY(!session.manager->localAddress());
    QVERIFY(session.connect());
    QTRY_COMPARE(session.sent(HYCastNamespace::connection, "CONNECT").size(), 1);
    const ReceivedCastMessage connect = session.sent(HYCastNamespace::connection).first();
    QCOMPARE(connect.sourceID, QStringLiteral("sender-0"));
    QCOMPARE(connect.destinationID, QStringLiteral("receiver-0"));
    // The connection CONNECT is not a request and carries no requestId.
    QVERIFY(!connect.json->contains("requestId"));
    QCOMPARE(session.manager->localAddress(), std::optional<QHostAddress>(QHostAddress(QStringLiteral("127.0.0.1"))));
    // The receiver's own PING is answered.
    session.receiver.sendPing();
    QTRY_COMPARE(session.sent(HYCastNamespace::heartbeat, "PONG").size(), 1);
}

void TestDeviceManager::heartbeatIsNeverDoubled()
{
    Session session;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(session.connect());
    session.manager->heartbeatChannel()->startHeartbeat();
    session.manager->heartbeatChannel()->startHeartbeat();
    // Calls `startHeartbeat` twice, then waits for at least four PINGs.
    QTRY_VERIFY(session.sent(HYCastNamespace::heartbeat, "PING").size() >= 4);
    // Not a speed check: an upper bound on how many PINGs one timer can have sent by now.
    const qsizetype pings = session.sent(HYCastNamespace::heartbeat, "PING").size();
    // With one 200 ms timer, at most elapsed/200 + 1 PINGs can have been sent, for example 6 after
    // 1000 ms. A doubled timer would be near 10.
    QVERIFY2(pings <= clock.elapsed() / 200 + 1, qPrintable(QString::number(pings)));
}

void TestDeviceManager::firstPingAfterTheDefaultInterval()
{
    // Default options, so the heartbeat uses the manager's own interval.
    Session session(HYDeviceManager::Options{});
    QElapsedTimer clock;
    clock.start();
    QVERIFY(session.connect());
    QTRY_COMPARE_WITH_TIMEOUT(session.sent(HYCastNamespace::heartbeat, "PING").size(), 1, 15000);
    // A floor, not a speed check: the first PING never goes out at once (coarse timers may fire 5 % early).
    QVERIFY(clock.elapsed() >= 4750);
    QCOMPARE(session.sent(HYCastNamespace::heartbeat, "PING").first().destinationID, QStringLiteral("receiver-0"));
}

void TestDeviceManager::silentReceiverTimesOut()
{
    HYDeviceManager::Options options = fastOptions();
    // Liveness gives up after 800 ms with no traffic from the receiver.
    options.livenessTimeout = 800ms;
    Session session(options);
    QVERIFY(session.connect());
    // Power cut: the connection stays open, but nothing comes back, not even our PINGs' PONGs.
    session.receiver.stopReading();
    // Exactly one disconnect follows the connect, with a TimedOut error in HYErrorDomain.
    QTRY_COMPARE_WITH_TIMEOUT(session.recorder.events, (QStringList{"connect", "disconnect"}), 10000);
    QVERIFY(session.recorder.lastError);
    QCOMPARE(session.recorder.lastError->domain, QString::fromLatin1(HYErrorDomain));
    QCOMPARE(session.recorder.lastError->code, int(HYErrorCodeTimedOut));
    QVERIFY(!session.manager->isConnected());
    // The heartbeat channel is released on disconnect.
    QVERIFY(!session.manager->heartbeatChannel());
}

void TestDeviceManager::slowSteadyReceiverStays()
{
    HYDeviceManager::Options options = fastOptions();
    // A 1500 ms liveness limit is well above the 500 ms PONG delay, so every late PONG still
    // arrives in time.
    options.livenessTimeout = 1500ms;
    Session session(options);
    // Each PONG comes long after its PING, but one follows every PING.
    session.receiver.pongDelayMilliseconds = 500;
    QVERIFY(session.connect());
    // Twenty PINGs at 200 ms take about four seconds, several times the liveness limit, without a
    // disconnect.
    QTRY_VERIFY_WITH_TIMEOUT(session.sent(HYCastNamespace::heartbeat, "PING").size() >= 20, 20000);
    QCOMPARE(session.recorder.events, QStringList{"connect"});
    QVERIFY(session.manager->isConnected());
}

void TestDeviceManager::addressChoice_data()
{
    QTest::addColumn<QList<QHostAddress>>("addresses");
    QTest::addColumn<QHostAddress>("listenOn");
    QTest::newRow("IPv6 first, then IPv4")
        << QList<QHostAddress>{QHostAddress(QStringLiteral("::1")), QHostAddress(QStringLiteral("127.0.0.1"))}
        << QHostAddress(QHostAddress::LocalHost);
    QTest::newRow("IPv6 only") << QList<QHostAddress>{QHostAddress(QStringLiteral("::1"))}
                               << QHostAddress(QHostAddress::LocalHostIPv6);
}

void TestDeviceManager::addressChoice()
{
    QFETCH(QList<QHostAddress>, addresses);
    QFETCH(QHostAddress, listenOn);
    TestCastReceiver receiver(TestCertificate::Kind::SelfSigned, listenOn);
    auto service = std::make_unique<FakeNetService>();
    service->resolved = true;
    // The host name cannot resolve, so a connection can only come from the listed addresses.
    service->resolvedHostName = QStringLiteral("no-such-host.invalid");
    service->resolvedPort = receiver.port();
    service->resolvedAddresses = addresses;
    FakeNetService *fake = service.get();
    CastRecorder recorder;
    HYDeviceManager manager(std::make_shared<HYDevice>(std::move(service)), fastOptions());
    manager.setDelegate(&recorder);
    manager.connect();
    QTRY_COMPARE(recorder.events, QStringList{"connect"});
    // A service that is already resolved is not resolved again.
    QCOMPARE(fake->resolveRequests, 0);
    QTRY_VERIFY(receiver.isConnected());
}

void TestDeviceManager::resolvesFirstWithoutAddress()
{
    TestCastReceiver receiver;
    auto service = std::make_unique<FakeNetService>();
    FakeNetService *fake = service.get();
    CastRecorder recorder;
    HYDeviceManager manager(std::make_shared<HYDevice>(std::move(service)), fastOptions());
    manager.setDelegate(&recorder);
    manager.connect();
    // Resolution is requested inside `connect` with a 5000 ms timeout, which differs from the
    // manager's 300 ms `resolveDeadline`.
    QCOMPARE(fake->resolveRequests, 1);
    QCOMPARE(fake->lastTimeout, 5000ms);
    fake->resolvedHostName = QStringLiteral("127.0.0.1");
    fake->resolvedPort = receiver.port();
    // Supplies host name and port only, with no address list, so the connection goes by host name.
    fake->answer();
    QTRY_COMPARE(recorder.events, QStringList{"connect"});
}

void TestDeviceManager::resolutionFailureIsReported()
{
    auto service = std::make_unique<FakeNetService>();
    FakeNetService *fake = service.get();
    CastRecorder recorder;
    HYDeviceManager manager(std::make_shared<HYDevice>(std::move(service)), fastOptions());
    manager.setDelegate(&recorder);
    manager.connect();
    // The service's own error is passed to the delegate inside this call, with its code unchanged.
    fake->fail(HYError{QStringLiteral("DNSSD"), -72007, QString(), {}});
    QCOMPARE(recorder.events, QStringList{"fail"});
    QCOMPARE(recorder.lastError->code, -72007);
    QTest::qWait(500); // past the manager's own deadline: still one report
    QCOMPARE(recorder.events, QStringList{"fail"});
}

void TestDeviceManager::resolutionThatNeverEnds()
{
    TestCastReceiver receiver;
    auto service = std::make_unique<FakeNetService>();
    FakeNetService *fake = service.get();
    CastRecorder recorder;
    HYDeviceManager manager(std::make_shared<HYDevice>(std::move(service)), fastOptions());
    manager.setDelegate(&recorder);
    manager.connect();
    // No answer ever comes, so after `resolveDeadline` the manager reports a TimedOut "fail".
    QTRY_COMPARE(recorder.events, QStringList{"fail"});
    QCOMPARE(recorder.lastError->code, int(HYErrorCodeTimedOut));
    fake->resolvedHostName = QStringLiteral("127.0.0.1");
    fake->resolvedPort = receiver.port();
    fake->answer(); // too late: ignored
    QTest::qWait(300);
    QCOMPARE(recorder.events, QStringList{"fail"});
    // The late answer led to no connection attempt.
    QCOMPARE(receiver.acceptedConnections(), 0);
}

void TestDeviceManager::receiverStatusBuildsApplications()
{
    Session session;
    QVERIFY(session.connect());
    session.receiver.addApplication("AAAA0001");
    // Adds a second application with the flag off.
    session.receiver.addApplication("BBBB0002", false);
    // Drops the volume so the first status carries none.
    session.receiver.volume.reset();
    session.receiver.broadcastReceiverStatus();
    HYReceiverChannel *channel = session.manager->receiverChannel();
    QTRY_VERIFY(channel->applications());
    QCOMPARE(channel->applications()->size(), 2);
    QCOMPARE(channel->applications()->at(0).applicationID(), std::optional<QString>("AAAA0001"));
    QCOMPARE(channel->applications()->at(1).applicationID(), std::optional<QString>("BBBB0002"));
    const QString firstClient = channel->applications()->at(0).sourceID();
    QVERIFY(isClientID(firstClient));
    // Without a "volume" object the level stays at 0.
    QCOMPARE(channel->volume(), 0.0f);
    // Each status makes new records with new client ids; volume comes only with "volume".
    session.receiver.volume = QJsonObject{{"level", 0.25}, {"muted", true}};
    session.receiver.broadcastReceiverStatus();
    QTRY_COMPARE(channel->volume(), 0.25f);
    QVERIFY(channel->isMuted());
    // The first application's transport id is "transport-1".
    QCOMPARE(channel->applications()->at(0).transportID(), std::optional<QString>("transport-1"));
    session.receiver.volume.reset();
    session.receiver.broadcastReceiverStatus();
    // The PING goes after the status on the same connection, so its PONG shows the status has been
    // handled.
    session.receiver.sendPing();
    QTRY_COMPARE(session.sent(HYCastNamespace::heartbeat, "PONG").size(), 1);
    // A status without "volume" keeps the last level and mute state.
    QCOMPARE(channel->volume(), 0.25f);
    QVERIFY(channel->isMuted());
}

void TestDeviceManager::volumeChangesAreReportedOnce()
{
    Session session;
    QVERIFY(session.connect());
    // Sends a status at the given level and then a PING. It returns true once a new PONG shows the
    // status was processed.
    const auto statusWithLevel = [&](double level) {
        session.receiver.volume = QJsonObject{{"level", level}, {"muted", false}};
        session.receiver.broadcastReceiverStatus();
        session.receiver.sendPing();
        const qsizetype pongs = session.sent(HYCastNamespace::heartbeat, "PONG").size();
        return QTest::qWaitFor([&] { return session.sent(HYCastNamespace::heartbeat, "PONG").size() > pongs; });
    };
    // On the first connection, a first status at 0.0 reports nothing, 0.5 is reported, and a
    // repeat of 0.5 is not.
    QVERIFY(statusWithLevel(0.0));
    QCOMPARE(session.recorder.count("volume"), 0);
    QVERIFY(statusWithLevel(0.5));
    QCOMPARE(session.recorder.count("volume"), 1);
    QCOMPARE(session.recorder.lastVolume, 0.5f);
    QVERIFY(statusWithLevel(0.5));
    QCOMPARE(session.recorder.count("volume"), 1);
    session.manager->setVolume(1.7f);
    QTRY_COMPARE(session.sent(HYCastNamespace::receiver, "SET_VOLUME").size(), 1);
    // `setVolume(1.7f)` sends a level clamped to 1.0.
    QCOMPARE(session.sent(HYCastNamespace::receiver, "SET_VOLUME").first().json->value("volume").toObject(),
             QJsonObject({{"level", 1.0}}));

    // A new connection knows nothing yet: the receiver's first status is reported even at the level of the last.
    QVERIFY(statusWithLevel(0.5));
    // Counts reports up to here, so only the status after reconnecting is measured.
    const int reported = session.recorder.count("volume");
    QCOMPARE(session.recorder.lastVolume, 0.5f);
    session.receiver.closeAbruptly();
    QTRY_COMPARE(session.recorder.count("disconnect"), 1);
    session.manager->connect();
    // Waits for the second connect report, because `Session::connect` only waits for the first.
    QTRY_VERIFY(session.recorder.count("connect") == 2 && session.receiver.isConnected());
    QVERIFY(statusWithLevel(0.5));
    // The same 0.5 is reported again because the previous level is not carried over to the new
    // connection.
    QCOMPARE(session.recorder.count("volume"), reported + 1);
    QCOMPARE(session.recorder.lastVolume, 0.5f);
}

void TestDeviceManager::malformedReceiverStatuses_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<int>("applications");
    QTest::addColumn<float>("volume");
    // Columns give the expected application count and level after the malformed status. 0.25 means
    // the baseline level was kept.
    QTest::newRow("applications not an array") << QByteArray(R"({"applications":{"appId":"X"}})") << 0 << 0.25f;
    QTest::newRow("entries not objects") << QByteArray(R"({"applications":["X",7,null]})") << 0 << 0.25f;
    QTest::newRow("ids not strings") << QByteArray(R"({"applications":[{"appId":5,"sessionId":[],"transportId":{}}]})")
                                     << 1 << 0.25f;
    QTest::newRow("volume not an object") << QByteArray(R"({"volume":0.9})") << 0 << 0.25f;
    // A non-numeric level gives 0.0, not the previous 0.25.
    QTest::newRow("level not a number") << QByteArray(R"({"volume":{"level":"loud","muted":1}})") << 0 << 0.0f;
    QTest::newRow("status not an object") << QByteArray(R"("busy")") << 0 << 0.25f;
}

void TestDeviceManager::malformedReceiverStatuses()
{
    QFETCH(QByteArray, status);
    QFETCH(int, applications);
    QFETCH(float, volume);
    Session session;
    QVERIFY(session.connect());
    session.receiver.volume = QJsonObject{{"level", 0.25}, {"muted", false}};
    session.receiver.broadcastReceiverStatus();
    // Establishes a known level of 0.25 first, so keeping it and replacing it can be told apart.
    QTRY_COMPARE(session.manager->volume(), 0.25f);
    const QJsonDocument parsed =
        QJsonDocument::fromJson(R"({"type":"RECEIVER_STATUS","requestId":0,"status":)" + status + "}");
    QVERIFY(parsed.isObject());
    session.receiver.sendJson(HYCastNamespace::receiver, "receiver-0", "*", parsed.object());
    session.receiver.sendPing();
    // A PONG shows the malformed status has been handled before the state is checked.
    QTRY_COMPARE(session.sent(HYCastNamespace::heartbeat, "PONG").size(), 1);
    QCOMPARE(session.manager->receiverChannel()->applications()->size(), applications);
    QCOMPARE(session.manager->volume(), volume);
    if (applications > 0) {
        const HYApplication &application = session.manager->receiverChannel()->applications()->first();
        // An entry whose ids are not strings is kept, but it has no application id and cannot be
        // joined.
        QVERIFY(!application.applicationID() && !application.canBeJoined());
    }
    QVERIFY(session.manager->isConnected());
}

void TestDeviceManager::joinsTheRunningApplication()
{
    Session session;
    QVERIFY(session.connect());
    // The media application is already running, so launching it should join it.
    const QString transportID = session.receiver.addApplication(HYDefaultMediaReceiverApplicationID);
    const std::optional<HYApplication> application = session.launch();
    QVERIFY(application);
    QCOMPARE(application->transportID(), std::optional<QString>(transportID));
    // Joining sends no LAUNCH. The second CONNECT goes from the application's client id to its
    // transport id.
    QVERIFY(session.sent(HYCastNamespace::receiver, "LAUNCH").isEmpty());
    QTRY_COMPARE(session.sent(HYCastNamespace::connection, "CONNECT").size(), 2);
    const ReceivedCastMessage connect = session.sent(HYCastNamespace::connection, "CONNECT").last();
    QCOMPARE(connect.sourceID, application->sourceID());
    QCOMPARE(connect.destinationID, transportID);
    QCOMPARE(session.manager->currentApplication()->sessionID(), application->sessionID());
}

void TestDeviceManager::launchesWhenAnotherApplicationIsFirst()
{
    Session session;
    QVERIFY(session.connect());
    // A different application is listed first, and the media application second with the flag off.
    session.receiver.addApplication("E8C28D3C");
    session.receiver.addApplication(HYDefaultMediaReceiverApplicationID, false);
    const std::optional<HYApplication> application = session.launch();
    QVERIFY(application);
    QCOMPARE(session.sent(HYCastNamespace::receiver, "LAUNCH").size(), 1);
    QCOMPARE(session.sent(HYCastNamespace::receiver, "LAUNCH").first().json->value("appId").toString(),
             HYDefaultMediaReceiverApplicationID);
    QCOMPARE(application->applicationID(), std::optional<QString>(HYDefaultMediaReceiverApplicationID));
    QCOMPARE(application->transportID(), std::optional<QString>("transport-3"));
}

void TestDeviceManager::launchFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("code");
    QTest::newRow("launch error") << "LAUNCH_ERROR" << int(HYErrorCodeOther);
    QTest::newRow("invalid request") << "INVALID_REQUEST" << int(HYErrorCodeInvalidRequest);
    QTest::newRow("no status reply") << "silent GET_STATUS" << int(HYErrorCodeTimedOut);
    QTest::newRow("no launch reply") << "silent LAUNCH" << int(HYErrorCodeTimedOut);
    QTest::newRow("application without transport id") << "no transport id" << int(HYErrorCodeOther);
}

void TestDeviceManager::launchFailures()
{
    QFETCH(QString, failure);
    QFETCH(int, code);
    Session session;
    QVERIFY(session.connect());
    // Sets up the failure: a "silent" row stops the receiver from answering that message type, "no
    // transport id" replaces it with a number, and any other row sets the LAUNCH reply type.
    if (failure.startsWith("silent "))
        session.receiver.unansweredTypes.insert(failure.mid(7));
    else if (failure == "no transport id") {
        session.receiver.addApplication(HYDefaultMediaReceiverApplicationID);
        QJsonObject application = session.receiver.applications.first().toObject();
        // A numeric transportId is rejected like a missing one.
        application.insert("transportId", 17);
        session.receiver.applications[0] = application;
    } else
        session.receiver.launchReplyType = failure;
    HYOptionalError error;
    QVERIFY(!session.launch(&error));
    QVERIFY(error);
    QCOMPARE(error->code, code);
    // On failure no CONNECT to an application follows the connection's own.
    QCOMPARE(session.sent(HYCastNamespace::connection, "CONNECT").size(), 1);
    QVERIFY(!session.manager->currentApplication());
}

void TestDeviceManager::launchWhileNotConnected()
{
    Session session;
    int calls = 0;
    HYOptionalError error;
    session.manager->launchApplication(HYDefaultMediaReceiverApplicationID,
                                       [&](const std::optional<HYApplication> &, const HYOptionalError &e) {
                                           ++calls;
                                           error = e;
                                       });
    // Not connected: the completion comes later from the event loop with NotConnected, never
    // inside the call.
    QCOMPARE(calls, 0);
    QTRY_COMPARE(calls, 1);
    QCOMPARE(error->code, int(HYErrorCodeNotConnected));
}

void TestDeviceManager::closeFromTheApplicationOnly()
{
    Session session;
    QVERIFY(session.connect());
    const QString transportID = session.receiver.addApplication(HYDefaultMediaReceiverApplicationID);
    QVERIFY(session.launch());
    // A CLOSE from receiver-0 does not end the application. The PONG on the next lines shows it
    // was handled.
    session.receiver.sendClose(HYCastEndpoint::defaultReceiver);
    session.receiver.sendPing();
    QTRY_COMPARE(session.sent(HYCastNamespace::heartbeat, "PONG").size(), 1);
    QVERIFY(session.manager->currentApplication());
    session.receiver.sendClose(transportID);
    // The second CLOSE is a duplicate and must not be reported again.
    session.receiver.sendClose(transportID);
    QTRY_COMPARE(session.recorder.count("application closed"), 1);
    session.receiver.sendPing();
    QTRY_COMPARE(session.sent(HYCastNamespace::heartbeat, "PONG").size(), 2);
    QCOMPARE(session.recorder.count("application closed"), 1);
    QCOMPARE(session.recorder.closedApplication->transportID(), std::optional<QString>(transportID));
    QVERIFY(!session.manager->currentApplication());
    QVERIFY(session.manager->isConnected());
}

void TestDeviceManager::peerCloseResetsAndReconnectsFresh()
{
    Session session;
    QVERIFY(session.connect());
    session.receiver.addApplication(HYDefaultMediaReceiverApplicationID);
    QVERIFY(session.launch());
    // A launch left waiting when the link drops is never completed: the disconnection is the report.
    session.receiver.unansweredTypes.insert("GET_STATUS");
    int pendingCalls = 0;
    // GET_STATUS goes unanswered, so this launch is still waiting when the link drops.
    session.manager->launchApplication("OTHER", [&](const auto &, const auto &) { ++pendingCalls; });
    session.receiver.closeAbruptly();
    QTRY_COMPARE(session.recorder.count("disconnect"), 1);
    QVERIFY(session.recorder.lastError);
    QVERIFY(!session.manager->receiverChannel());
    QVERIFY(!session.manager->currentApplication());
    QVERIFY(!session.manager->localAddress());

    session.receiver.unansweredTypes.clear();
    // Clears the receiver's message log so the ids from the new connection can be read.
    session.receiver.clearRecords();
    session.manager->connect();
    QTRY_COMPARE(session.recorder.count("connect"), 2);
    QVERIFY(session.launch());
    // Request ids start again at 1 on the new connection.
    QCOMPARE(session.sent(HYCastNamespace::receiver, "GET_STATUS").first().json->value("requestId").toInt(), 1);
    QTest::qWait(400);
    // The launch left over from the old connection was never completed.
    QCOMPARE(pendingCalls, 0);
}

void TestDeviceManager::stopReachesTheReceiverBeforeEndOfStream()
{
    Session session;
    QVERIFY(session.connect());
    session.receiver.addApplication(HYDefaultMediaReceiverApplicationID);
    const std::optional<HYApplication> application = session.launch();
    QVERIFY(application);
    // STOP must reach the receiver before the connection closes.
    session.manager->disconnectAndStopApplication(true);
    QTRY_VERIFY(session.receiver.peerClosed());
    const QList<ReceivedCastMessage> stops = session.sent(HYCastNamespace::receiver, "STOP");
    QCOMPARE(stops.size(), 1);
    // STOP names the session of the launched application.
    QCOMPARE(stops.first().json->value("sessionId").toString(), *application->sessionID());
    QVERIFY(session.receiver.applications.isEmpty());
    QTRY_COMPARE(session.recorder.count("disconnect"), 1);
    // A disconnect that was asked for carries no error.
    QVERIFY(!session.recorder.lastError);
}

void TestDeviceManager::releasedInsideItsReports_data()
{
    QTest::addColumn<QString>("event");
    QTest::newRow("connect") << "connect";
    QTest::newRow("volume") << "volume";
    QTest::newRow("application closed") << "application closed";
    QTest::newRow("disconnect") << "disconnect";
    QTest::newRow("launch completion") << "launch";
}

void TestDeviceManager::releasedInsideItsReports()
{
    QFETCH(QString, event);
    Session session;
    // The recorder resets the manager when it reports the row's event. The "launch" row does the
    // reset in the launch completion instead.
    session.recorder.actOn = event;
    session.recorder.action = [&] { session.manager.reset(); };
    session.manager->connect();
    QTRY_VERIFY(session.recorder.count("connect") == 1);
    // The "connect" row has already released the manager.
    if (!session.manager)
        return;
    const QString transportID = session.receiver.addApplication(HYDefaultMediaReceiverApplicationID);
    // Makes the status seen during the launch carry a level, so the "volume" row has a report to
    // act on.
    session.receiver.volume = QJsonObject{{"level", 0.5}, {"muted", false}};
    session.manager->launchApplication(HYDefaultMediaReceiverApplicationID, [&](const auto &, const auto &) {
        if (event == "launch")
            session.manager.reset();
    });
    // Each wait also ends when the manager has been released, and later steps run only if it is
    // still there.
    QTRY_VERIFY(!session.manager || session.manager->currentApplication());
    if (session.manager) {
        session.receiver.sendClose(transportID);
        QTRY_VERIFY(!session.manager || session.recorder.count("application closed") == 1);
    }
    if (session.manager)
        session.receiver.closeAbruptly();
    // Closing the connection drives the "disconnect" row, and every row has released the manager
    // by now.
    QTRY_VERIFY(!session.manager);
    // A PING after the release, then a short wait, so any late handling by the destroyed manager
    // would happen within the test.
    session.receiver.sendPing();
    QTest::qWait(100);
}

void TestDeviceManager::randomClientIDsStayInRange()
{
    // 20000 draws to cover the edges of the allowed range.
    for (int i = 0; i < 20000; ++i) {
        const QString id = HYApplication::randomClientID();
        if (!isClientID(id))
            QFAIL(qPrintable(id));
    }
}

QTEST_MAIN(TestDeviceManager)
#include "tst_device_manager.moc"
