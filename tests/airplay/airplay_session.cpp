// The AirPlay session against a receiver of our own speaking the real bytes on loopback: connecting over several
// addresses, pairing and verification, playback requests, the playback-information poll, events, the control
// time-out, sleep and misbehaving receivers; and once end to end with a real playback session.

#include "airplay/KSTAirplayDevice.h"
#include "airplay/KSTAirplayEventParser.h"
#include "airplay/KSTAirplaySession.h"
#include "airplay/KSTFairplayController.h"
#include "airplay/keychain/KSTMemoryKeyStore.h"
#include "media/KSTSystemSleepMonitor.h"
#include "playback/KSTRemoteSessionDelegate.h"
#include "playback/KSTRemoteSessionFailure.h"

#include "FakeLogindManager.h"
#include "FakeNetService.h"
#include "PlayerTestSupport.h"
#include "TestDevice.h"
#include "support/test_airplay_receiver.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cmath>
#include <limits>

namespace {

constexpr int Watchdog = 20000; // ms; turns a hang into a failure, never a measure

using Record = QMap<QByteArray, QByteArray>;
using Role = TestAirplayReceiver::Role;
using Fault = TestAirplayReceiver::Fault;

// Has neither a flags nor a pw entry; the test that uses it expects no request under /pair at all.
const Record PlainReceiver{{"deviceid", "AA:BB:CC:DD:EE:FF"}, {"model", "AppleTV3,2"}, {"features", "0x5A7FFFF7"}};
// Adds a flags entry. With it, the tests expect /pair-verify on every connection, or
// /pair-pin-start when no password is set.
const Record VerifyingReceiver{
    {"deviceid", "AA:BB:CC:DD:EE:FF"}, {"model", "AppleTV5,3"}, {"features", "0x5A7FFFF7"}, {"flags", "0x244"}};
// Carries a pw entry and no model; playAnswers uses it with a receiver that may challenge /play
// for a password.
const Record PasswordReceiver{{"deviceid", "AA:BB:CC:DD:EE:FF"}, {"features", "0x5A7FFFF7"}, {"pw", "1"}};

// What the session reported, in order.
class Recorder final : public QObject, public KSTRemoteSessionDelegate
{
    Q_OBJECT

public:
    // Counted so that connectSession can require exactly one connect report.
    int connects = 0;
    QList<KSTError> failures;
    QList<KSTError> errors;
    QList<KSTRemoteSessionFailure::Reason> reasons; // of failures and errors, in order
    QList<double> positions;
    QList<bool> stops;
    // Runs inside remoteSessionDidConnect after the count has gone up.
    // unsecuredControlConnectionFailsThreeTimes uses it to make the receiver forget this computer
    // at that moment.
    std::function<void()> onConnect;

    void remoteSessionDidConnect(KSTRemoteSession &) override
    {
        ++connects;
        // The count is raised before the hook runs, so a hook sees the new value.
        if (onConnect)
            onConnect();
    }
    // Connection failures and later errors go to separate lists, so a test can tell an unreachable
    // receiver (connectRace) from a refusal reported through the error path.
    void remoteSessionDidFailToConnect(KSTRemoteSession &, const KSTRemoteSessionFailure &failure) override
    {
        failures << failure.error;
        reasons << failure.reason;
    }
    void remoteSessionDidReceiveError(KSTRemoteSession &, const KSTRemoteSessionFailure &failure) override
    {
        errors << failure.error;
        reasons << failure.reason;
    }
    // Every reported position is kept; pollTable compares only the last one.
    void remoteSessionDidMoveToPosition(KSTRemoteSession &, double seconds) override { positions << seconds; }
    // One entry per stop report, holding whether it was at the end; {true} means a single stop at
    // the end.
    void remoteSessionDidStop(KSTRemoteSession &, bool atEnd) override { stops << atEnd; }
};

// A device announced with a TXT record and resolved to receiver hosts, a pairing identity in memory, and
// sessions made on them with the given settings.
struct Rig
{
    // Builds the device on a fake service named "Living Room", the name the error texts are
    // checked for. The TXT record is reported first, then one address per host, all on the
    // receiver's single port.
    explicit Rig(const Record &record = PlainReceiver, QList<QHostAddress> hosts = {})
    {
        device = std::make_shared<KSTAirplayDevice>(std::make_unique<FakeNetService>(QStringLiteral("Living Room")),
                                                    deviceKeys, fairplay);
        service().reportTXTRecord(TestDevice::txtRecord(record));
        if (hosts.isEmpty())
            hosts << QHostAddress(QStringLiteral("127.0.0.1"));
        // Each host is reported under the same name and port, so connectRace sees several
        // addresses for one device.
        for (const QHostAddress &host : hosts)
            service().reportAddress(QStringLiteral("receiver.local."), receiver.port(), host);
        // A short poll interval keeps /playback-info requests frequent, so tests that wait for
        // several polls end soon.
        settings.pollInterval = 0.05;
    }

    // Every Rig builds its device on a FakeNetService, so this downcast holds.
    FakeNetService &service() { return static_cast<FakeNetService &>(device->netService()); }

    // A fresh Recorder starts every count at zero. The session takes the Rig's settings as they
    // are now, so tests change settings before this call, or before connectSession, which calls
    // it.
    std::shared_ptr<KSTAirplaySession> newSession()
    {
        recorder = std::make_unique<Recorder>();
        session = KSTRemoteSession::create<KSTAirplaySession>(device, fairplay, settings);
        session->setDelegate(recorder.get());
        return session;
    }

    // A new session, connected and secured.
    bool connectSession()
    {
        newSession();
        // A false return means the session refused to start; there is nothing to wait for.
        if (!session->connect())
            return false;
        // The wait ends on either outcome, so a failed connection returns at once instead of at
        // the watchdog. Only a single connect report counts as success.
        return QTest::qWaitFor(
                   [&] { return recorder->connects == 1 || session->state() == KSTRemoteSession::State::Stopped; },
                   Watchdog)
            && recorder->connects == 1;
    }

    // Plays a stand-in presentation (nothing is fetched) and waits for the receiver to have taken "/play".
    bool play(double fraction = 0.25)
    {
        // Every play uses the one shared playback session from playbackSession().
        session->playStartPosition(playbackSession(), fraction);
        // Success only means /play reached the receiver; the caller checks any later state.
        return QTest::qWaitFor([&] { return !receiver.received("/play").isEmpty(); }, Watchdog);
    }

    std::shared_ptr<KSTPlaybackSession> playbackSession();

    // Pairs this computer with the receiver once, through a session with the receiver's code as password.
    bool pairOnce()
    {
        // With the receiver's shown code as password, the session runs pair-setup. Success also
        // needs the receiver's long-term key to be on the device afterwards.
        device->setPassword(receiver.shownPin());
        const bool paired = connectSession() && device->serverLTPK().has_value();
        // The pairing session is disconnected whether or not it paired, so the test's own session
        // opens new connections. The key stays in deviceKeys.
        session->disconnect();
        return paired;
    }

    // The requests of the session's connections: the ones carrying its session id, and the event connection.
    QList<TestAirplayReceiver::Received> requestsOn(Role role) const
    {
        QList<TestAirplayReceiver::Received> found;
        for (const auto &entry : receiver.received()) {
            // Filters by the role the receiver records for the connection each request arrived on,
            // looked up by the request's connection index.
            if (receiver.connections()[size_t(entry.connection)]->role == role)
                found << entry;
        }
        return found;
    }

    // Declared first, so it is destroyed last, after the sessions and the device that talk to it.
    TestAirplayReceiver receiver;
    // Holds this computer's pairing identity for the FairPlay controller below.
    KSTMemoryKeyStore identityKeys;
    // Built on identityKeys, so it must be declared after it: members are constructed in
    // declaration order.
    KSTFairplayController fairplay{identityKeys};
    // The device's store. storedKey reads the receiver's long-term key from it.
    KSTMemoryKeyStore deviceKeys;
    std::shared_ptr<KSTAirplayDevice> device;
    KSTAirplaySessionSettings settings;
    std::unique_ptr<Recorder> recorder;
    std::shared_ptr<KSTAirplaySession> session;
    std::shared_ptr<KSTPlaybackSession> served;
};

// info(true, 3, 100, 1) gives readyToPlay true, position 3, duration 100 and rate 1. info(false,
// {}, {}, {}) gives readyToPlay false alone, since empty optionals add no key.
QVariantMap info(bool ready, std::optional<double> position, std::optional<double> duration, std::optional<double> rate)
{
    QVariantMap map{{"readyToPlay", ready}};
    if (position)
        map.insert("position", *position);
    if (duration)
        map.insert("duration", *duration);
    if (rate)
        map.insert("rate", *rate);
    return map;
}

std::optional<QByteArray> storedKey(const Rig &rig)
{
    // Looked up under the server-key service and the deviceid that all three TXT records share.
    const auto item = rig.deviceKeys.items().constFind(
        {KSTAirplayDevice::ServerLTPKKeychainService, QStringLiteral("AA:BB:CC:DD:EE:FF")});
    // None when the device has not stored a key for that receiver.
    return item == rig.deviceKeys.items().cend() ? std::nullopt : std::optional(*item);
}

QTemporaryDir &settingsFolder()
{
    // A function-local static is made on first use and lives until the process exits, so every
    // test shares one folder.
    static QTemporaryDir folder;
    return folder;
}

KSTUserDefaults &testDefaults()
{
    // Made once in the shared folder, so every playback session in the run reads the same defaults
    // file.
    static std::unique_ptr<KSTUserDefaults> defaults =
        PlayerTestSupport::makeDefaults(settingsFolder().filePath(QStringLiteral("Kestro.ini")));
    return *defaults;
}

} // namespace

// Lets QTest::addColumn and QFETCH carry these enum types in badReceivers.
Q_DECLARE_METATYPE(TestAirplayReceiver::Fault)
Q_DECLARE_METATYPE(TestAirplayReceiver::Role)

// A served presentation: a real playback session on a 10-second generated clip, made once.
std::shared_ptr<KSTPlaybackSession> Rig::playbackSession()
{
    // One playback session is shared by every test and made on the first call; a qFatal here ends
    // the whole run.
    static std::shared_ptr<KSTPlaybackSession> shared;
    static QTemporaryDir folder;
    if (!shared) {
        const QString path = folder.filePath(QStringLiteral("clip.mp4"));
        if (!PlayerTestSupport::makeClip(path, 10))
            qFatal("cannot make the clip");
        const KSTMoviePtr movie = PlayerTestSupport::loadedMovie(path);
        KSTError error;
        shared = std::shared_ptr<KSTPlaybackSession>(KSTPlaybackSession::initWithMovie(
            movie, KSTPlaybackSessionSettings::fromUserDefaults(testDefaults()), &error, {QHostAddress::LocalHost, 0}));
        if (!shared)
            qFatal("cannot serve the clip: %s", qPrintable(error.debugDescription()));
    }
    return shared;
}

class TestAirplaySession : public QObject
{
    Q_OBJECT

    // A private bus standing in for the system bus, where a fake logind answers Inhibit; empty without dbus-daemon.
    QProcess m_bus;
    // When empty, sleepDelayHeldUntilTheStopIsWritten skips.
    QString m_busAddress;

private slots:
    void initTestCase();
    void cleanupTestCase();

    void connectRace_data();
    void connectRace();
    void plainReceiverSendsNoPairingAndOneSessionId();

    void pairing_data();
    void pairing();
    void pinStartThenTypedPinPairs();
    void refusals_data();
    void refusals();

    void playBody_data();
    void playBody();
    void playAnswers_data();
    void playAnswers();
    void controlRequestsOneAtATime();

    void pollTable_data();
    void pollTable();
    void events_data();
    void events();

    void lowerCaseHeaderNames();

    void controlTimeoutReplacesControlAndEvent();
    void unsecuredControlConnectionFailsThreeTimes();
    void sleep_data();
    void sleep();
    void sleepDelayHeldUntilTheStopIsWritten();
    void badReceivers_data();
    void badReceivers();

    void endToEndFetchesThePlaylist();
};

void TestAirplaySession::initTestCase()
{
    // Settings are isolated into the temporary folder first, then the shared defaults are made
    // there once.
    PlayerTestSupport::isolateSettings(settingsFolder());
    testDefaults();
    // A private bus stands in for the system bus the sleep monitor watches.
    m_bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    // --print-address=1 writes the bus address to standard output. The first line is read as that
    // address, and up to 10 s is allowed for it.
    if (m_bus.waitForStarted() && m_bus.waitForReadyRead(10000))
        m_busAddress = QString::fromUtf8(m_bus.readLine()).trimmed();
    // The sleep monitor listens only when a bus address was read; otherwise it is left alone.
    if (!m_busAddress.isEmpty())
        KSTSystemSleepMonitor::shared().listen(QDBusConnection::connectToBus(m_busAddress, QStringLiteral("system")));
}

void TestAirplaySession::cleanupTestCase()
{
    m_bus.terminate();
    // Waiting for the daemon to exit keeps it from outliving the test process.
    m_bus.waitForFinished();
}

void TestAirplaySession::connectRace_data()
{
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<QStringList>("stalled");
    QTest::addColumn<QStringList>("reset");
    QTest::addColumn<QStringList>("announced");
    // The session state as an int: -1 while connecting, 0 once connected, 4 once stopped.
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("staleLeft"); // addresses still offered afterwards

    QTest::newRow("one of two silent: the other wins, nothing stale")
        << QStringList{} << QStringList{"127.0.0.2"} << QStringList{} << QStringList{"127.0.0.2", "127.0.0.1"} << 0
        << 2;
    // Both addresses refuse. Each is dropped as stale, and one failure with code 4 is reported.
    QTest::newRow("all refuse: each stale, error 4")
        << QStringList{"127.0.0.1", "127.0.0.2"} << QStringList{} << QStringList{}
        << QStringList{"127.0.0.1", "127.0.0.2"} << 4 << 0;
    // The only address stalls until the 0.5 s connect time-out; it is then dropped and the session
    // fails with code 4.
    QTest::newRow("the only one silent: timed out, stale, error 4")
        << QStringList{} << QStringList{"127.0.0.3"} << QStringList{} << QStringList{"127.0.0.3"} << 4 << 0;
    QTest::newRow("reset while connecting: a failed attempt too, error 4")
        << QStringList{"127.0.0.1"} << QStringList{} << QStringList{"127.0.0.2"}
        << QStringList{"127.0.0.1", "127.0.0.2"} << 4 << 0;
}

void TestAirplaySession::connectRace()
{
    QFETCH(QStringList, refused);
    QFETCH(QStringList, stalled);
    QFETCH(QStringList, reset);
    QFETCH(QStringList, announced);
    QFETCH(int, state);
    QFETCH(int, staleLeft);

    QList<QHostAddress> hosts;
    for (const QString &host : announced)
        hosts << QHostAddress(host);
    Rig rig(PlainReceiver, hosts);
    // Half a second lets a stalled address time out well inside the watchdog.
    rig.settings.connectTimeout = 0.5;
    for (const QString &host : refused)
        rig.receiver.refuseConnections(QHostAddress(host));
    for (const QString &host : stalled)
        rig.receiver.stallConnections(QHostAddress(host));
    for (const QString &host : reset)
        rig.receiver.holdConnections(QHostAddress(host));

    rig.newSession();
    QVERIFY(rig.session->connect());
    // connect() returns before any address has answered; -1 is the state while attempts are under
    // way.
    QCOMPARE(int(rig.session->state()), -1);
    if (!reset.isEmpty())
        QVERIFY(rig.receiver.resetPendingConnections());
    QTRY_VERIFY_WITH_TIMEOUT(int(rig.session->state()) == state, Watchdog);
    QTest::qWait(100); // lets any late report arrive
    // Addresses that failed are removed from the device. In the first row the stalled one is still
    // listed because the other won, which gives 2.
    QCOMPARE(rig.device->IPv4Addresses().size(), staleLeft);
    if (state == 4) {
        QCOMPARE(rig.recorder->failures.size(), 1);
        QVERIFY(rig.recorder->failures.first().is(KSTAirplaySessionErrorDomain, 4));
        // A single failure with the Unreachable reason, however many addresses failed.
        QCOMPARE(rig.recorder->reasons, QList{KSTRemoteSessionFailure::Reason::Unreachable});
        QCOMPARE(rig.recorder->connects, 0);
    } else {
        QVERIFY(rig.recorder->failures.isEmpty());
        QCOMPARE(rig.recorder->connects, 1);
        QVERIFY(rig.session->isConnected());
    }
}

void TestAirplaySession::plainReceiverSendsNoPairingAndOneSessionId()
{
    Rig rig;
    QVERIFY(rig.connectSession());
    QCOMPARE(int(rig.session->state()), 0);
    QVERIFY(rig.play());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.receiver.received("/reverse").isEmpty(), Watchdog);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.receiver.received("/playback-info").isEmpty(), Watchdog);

    QSet<int> connections;
    QSet<QByteArray> ids;
    // No request may go to a /pair path; the connection of every request is gathered, and the
    // session id of every request other than /reverse.
    for (const auto &entry : rig.receiver.received()) {
        QVERIFY2(!entry.path().startsWith("/pair"), entry.path().constData());
        connections << entry.connection;
        if (entry.path() != "/reverse")
            ids << entry.request.header("X-Apple-Session-ID");
    }
    // Session, control and event connection: three in all.
    QCOMPARE(connections.size(), 3);
    // Every request except /reverse carries the same session id.
    QCOMPARE(ids.size(), 1);
    QVERIFY(!ids.values().first().isEmpty());
    bool decimal = false;
    // The id must parse as an unsigned decimal number.
    ids.values().first().toUInt(&decimal);
    QVERIFY(decimal);
    // The event connection's /reverse has no session id and asks to upgrade to PTTH/1.0.
    QVERIFY(!rig.receiver.received("/reverse").first().request.hasHeader("X-Apple-Session-ID"));
    QCOMPARE(rig.receiver.received("/reverse").first().request.header("Upgrade"), QByteArray("PTTH/1.0"));
}

void TestAirplaySession::pairing_data()
{
    QTest::addColumn<bool>("keyStored");

    QTest::newRow("password only: setup, key stored, verify") << false;
    QTest::newRow("key stored: verify on each connection") << true;
}

void TestAirplaySession::pairing()
{
    QFETCH(bool, keyStored);

    Rig rig(VerifyingReceiver);
    // After pairing once, the password is cleared, so only the stored key can secure the
    // connections.
    if (keyStored) {
        QVERIFY(rig.pairOnce());
        rig.device->setPassword(std::nullopt);
    } else {
        rig.device->setPassword(rig.receiver.shownPin());
    }
    // The count taken now leaves out the requests made by pairOnce.
    const qsizetype before = rig.receiver.received().size();
    QVERIFY(rig.connectSession());
    const auto sessionRequests = rig.receiver.received().mid(before);
    int setups = 0, verifies = 0;
    for (const auto &entry : sessionRequests) {
        setups += entry.path() == "/pair-setup";
        // Verifies are counted on the session's first connection only.
        verifies += entry.path() == "/pair-verify" && entry.connection == sessionRequests.first().connection;
    }
    // Three /pair-setup requests when only the password is known, none with a stored key; two
    // /pair-verify requests either way.
    QCOMPARE(setups, keyStored ? 0 : 3);
    QCOMPARE(verifies, 2);
    QCOMPARE(int(rig.session->state()), 0);
    QVERIFY(storedKey(rig).has_value());
    // The stored key must equal the receiver's own long-term public key.
    QCOMPARE(*storedKey(rig), rig.receiver.identity().longTermPublicKey());

    // Playback brings the event connection; control and event connections verify too, and all later traffic
    // (the control queue resumed) is sealed.
    QVERIFY(rig.play());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.receiver.received("/reverse").isEmpty(), Watchdog);
    QTRY_VERIFY_WITH_TIMEOUT(rig.receiver.received("/playback-info").size() >= 2, Watchdog);
    QMap<int, int> verifiesPerConnection;
    for (const auto &entry : rig.receiver.received().mid(before)) {
        // Pairing requests travel unsealed; every other request after them must be sealed.
        if (entry.path() == "/pair-verify" || entry.path() == "/pair-setup") {
            QVERIFY(!entry.sealed);
            verifiesPerConnection[entry.connection] += entry.path() == "/pair-verify";
        } else {
            QVERIFY2(entry.sealed, entry.path().constData());
        }
    }
    // Session, control and event connection each verify with two requests.
    QCOMPARE(verifiesPerConnection.size(), 3);
    for (int count : verifiesPerConnection)
        QCOMPARE(count, 2);
}

void TestAirplaySession::pinStartThenTypedPinPairs()
{
    Rig rig(VerifyingReceiver);
    rig.newSession();
    QVERIFY(rig.session->connect());
    // Without a password the session cannot pair and ends stopped.
    QTRY_COMPARE_WITH_TIMEOUT(int(rig.session->state()), 4, Watchdog);
    // The session asks the receiver to show a code, once, and sends no pair-setup.
    QCOMPARE(rig.receiver.received("/pair-pin-start").size(), 1);
    QCOMPARE(rig.receiver.received("/pair-setup").size(), 0);
    QCOMPARE(rig.recorder->errors.size(), 1);
    QVERIFY(rig.recorder->errors.first().is(KSTAirplaySessionErrorDomain, 3));
    // Reported as an error with code 3 and the NeedsCode reason, not as a connection failure.
    QCOMPARE(rig.recorder->reasons, QList{KSTRemoteSessionFailure::Reason::NeedsCode});
    // The text names the device in curly quotes and comes with a recovery suggestion.
    QVERIFY(rig.recorder->errors.first().localizedDescription().contains(QStringLiteral("“Living Room”")));
    QVERIFY(!rig.recorder->errors.first().recoverySuggestion().isEmpty());
    // All connections to the receiver close after the refusal.
    QTRY_COMPARE_WITH_TIMEOUT(rig.receiver.liveConnections(), 0, Watchdog);

    // The user types the code the receiver shows; a new session pairs with it.
    rig.device->setPassword(rig.receiver.shownPin(), false);
    QVERIFY(rig.connectSession());
    // All three pair-setup requests come from this second session, since the first sent none.
    QCOMPARE(rig.receiver.received("/pair-setup").size(), 3);
    QVERIFY(storedKey(rig).has_value());
}

void TestAirplaySession::refusals_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<int>("pinStarts");
    QTest::addColumn<bool>("passwordKept");

    // A wrong code keeps the typed password, a forgotten controller clears it, and a bad signature
    // in setup clears it with code 1 and no code shown.
    QTest::newRow("wrong code: new code shown, error 3, code kept") << "wrong code" << 3 << 1 << true;
    QTest::newRow("forgotten controller: key forgotten, new code, error 3") << "forgotten" << 3 << 1 << false;
    QTest::newRow("bad signature in setup: error 1, password cleared") << "bad signature" << 1 << 0 << false;
}

void TestAirplaySession::refusals()
{
    QFETCH(QString, refusal);
    QFETCH(int, errorCode);
    QFETCH(int, pinStarts);
    QFETCH(bool, passwordKept);

    Rig rig(VerifyingReceiver);
    if (refusal == QLatin1String("forgotten")) {
        QVERIFY(rig.pairOnce());
        rig.receiver.forgetControllers();
    } else if (refusal == QLatin1String("wrong code")) {
        // Stands for a mistyped code.
        rig.device->setPassword(QStringLiteral("99999"));
    } else {
        // The shown code is right here; only the receiver's setup signature is faulty.
        rig.receiver.setPairingFault(PairingTestReceiver::Fault::BadM6Signature);
        rig.device->setPassword(rig.receiver.shownPin());
    }
    // Captured before the session runs, so the kept case can be compared after it.
    const std::optional<QString> typed = rig.device->password();

    rig.newSession();
    QVERIFY(rig.session->connect());
    QTRY_COMPARE_WITH_TIMEOUT(int(rig.session->state()), 4, Watchdog);
    QCOMPARE(rig.recorder->errors.size(), 1);
    QVERIFY(rig.recorder->errors.first().is(KSTAirplaySessionErrorDomain, errorCode));
    QCOMPARE(rig.receiver.received("/pair-pin-start").size(), pinStarts);
    QCOMPARE(rig.device->password(), passwordKept ? typed : std::nullopt);
    QCOMPARE(rig.recorder->connects, 0);

    // Applies only when the receiver forgot this computer.
    if (refusal == QLatin1String("forgotten")) {
        // Gone from the keychain too: a TXT update does not bring the refused key back.
        QVERIFY(!storedKey(rig).has_value());
        rig.service().reportTXTRecord(TestDevice::txtRecord(VerifyingReceiver));
        QVERIFY(!rig.device->serverLTPK().has_value());
    }
}

void TestAirplaySession::playBody_data()
{
    QTest::addColumn<double>("fraction");
    QTest::addColumn<QByteArray>("body");

    const QByteArray url = "Content-Location: http://127.0.0.1:52000/\n";
    // The fraction is printed with six decimals and held within 0 to 1: 1.5 gives 1.000000, while
    // -0.1, NaN and infinity give 0.000000.
    QTest::newRow("a quarter") << 0.25 << url + "Start-Position: 0.250000\n";
    QTest::newRow("NaN (unknown duration)") << std::nan("") << url + "Start-Position: 0.000000\n";
    QTest::newRow("infinite (zero duration)")
        << std::numeric_limits<double>::infinity() << url + "Start-Position: 0.000000\n";
    QTest::newRow("past the end") << 1.5 << url + "Start-Position: 1.000000\n";
    QTest::newRow("negative") << -0.1 << url + "Start-Position: 0.000000\n";
}

void TestAirplaySession::playBody()
{
    QFETCH(double, fraction);
    QFETCH(QByteArray, body);

    // The receiver reads a point whatever this computer's locale (built by the test's fixture when available).
    const char *previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    // A German locale writes a comma as the decimal separator, so a point in the body shows the
    // text does not depend on the locale.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QByteArray made = KSTAirplaySession::playRequestBody(QStringLiteral("http://127.0.0.1:52000/"), fraction);
    // Both locales are restored before the compare, since a failing QCOMPARE returns at once and
    // would leave them changed.
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_ALL, saved.c_str());
    QCOMPARE(made, body);
}

void TestAirplaySession::playAnswers_data()
{
    QTest::addColumn<QString>("challenge");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("withPassword");
    QTest::addColumn<int>("errorCode"); // 0: none, playback goes on

    QTest::newRow("200") << "" << 200 << false << 0;
    // challenge makes the receiver ask for the password on /play, and status is its final answer.
    // A digest challenge without a password cannot be answered, which gives error 2.
    QTest::newRow("Digest 401 answered with the password") << "digest" << 200 << true << 0;
    QTest::newRow("Basic 401 answered with the password") << "basic" << 200 << true << 0;
    QTest::newRow("Digest 401 without a password: error 2") << "digest" << 200 << false << 2;
    QTest::newRow("final 401: error 2") << "" << 401 << false << 2;
    QTest::newRow("500: error 1") << "" << 500 << false << 1;
    QTest::newRow("403: error 1") << "" << 403 << false << 1;
}

void TestAirplaySession::playAnswers()
{
    QFETCH(QString, challenge);
    QFETCH(int, status);
    QFETCH(bool, withPassword);
    QFETCH(int, errorCode);

    Rig rig(PasswordReceiver);
    // "secret" is the password the receiver expects; withPassword sets the same value on the
    // device.
    if (challenge == QLatin1String("digest"))
        rig.receiver.requireDigestForPlay("secret");
    else if (challenge == QLatin1String("basic"))
        rig.receiver.requireBasicForPlay("secret");
    rig.receiver.setPlayStatus(status);
    if (withPassword)
        rig.device->setPassword(QStringLiteral("secret"));
    QVERIFY(rig.connectSession());
    QVERIFY(rig.play());

    const auto play = rig.receiver.received("/play").first();
    QCOMPARE(play.request.method, QByteArray("POST"));
    // The URL carries the shared playback session's real port and a trailing slash, followed by
    // the start position at 0.25.
    QCOMPARE(play.request.body,
             "Content-Location: http://127.0.0.1:" + QByteArray::number(rig.playbackSession()->serverPort())
                 + "/\nStart-Position: 0.250000\n");
    // The body goes out without a Content-Type header.
    QVERIFY(!play.request.hasHeader("Content-Type"));
    if (errorCode) {
        QTRY_COMPARE_WITH_TIMEOUT(int(rig.session->state()), 4, Watchdog);
        QCOMPARE(rig.recorder->errors.size(), 1);
        QVERIFY(rig.recorder->errors.first().is(KSTAirplaySessionErrorDomain, errorCode));
        // The error text names the device.
        QVERIFY(rig.recorder->errors.first().localizedDescription().contains(QStringLiteral("Living Room")));
        QTRY_COMPARE_WITH_TIMEOUT(rig.receiver.liveConnections(), 0, Watchdog);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!rig.receiver.received("/playback-info").isEmpty(), Watchdog);
        QVERIFY(rig.recorder->errors.isEmpty());
        // With no error, the session is in state 1 after /play.
        QCOMPARE(int(rig.session->state()), 1);
    }
}

void TestAirplaySession::controlRequestsOneAtATime()
{
    Rig rig;
    // A short keep-alive interval makes at least one keep-alive happen while the test runs.
    rig.settings.keepAliveInterval = 0.2;
    // With answers delayed, requests sent without waiting for the previous answer would pile up on
    // the connection.
    rig.receiver.setFault(Fault::DelayedAnswers);
    QVERIFY(rig.connectSession());
    QVERIFY(rig.play());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.receiver.received("/playback-info").isEmpty(), Watchdog);

    // Three changes are queued in quick succession; their order must survive the queue.
    rig.session->updateRate(1);
    rig.session->updateRate(0);
    rig.session->updatePosition(83.5);
    // Queued changes leave the state where it was.
    QCOMPARE(int(rig.session->state()), 1);
    rig.session->stop();
    QTRY_COMPARE_WITH_TIMEOUT(int(rig.session->state()), 4, Watchdog);
    // One stop report, not at the end.
    QCOMPARE(rig.recorder->stops, QList<bool>{false});

    QList<QByteArray> control;
    for (const auto &entry : rig.requestsOn(Role::Control)) {
        if (entry.path() != "/playback-info")
            control << entry.request.method + ' ' + entry.request.target;
    }
    // Rates and positions are written with five decimals, in the order they were asked for, with
    // the stop last.
    QCOMPARE(control,
             (QList<QByteArray>{"POST /rate?value=1.00000", "POST /rate?value=0.00000", "POST /scrub?position=83.50000",
                                "POST /stop"}));
    for (const auto &connection : rig.receiver.connections()) {
        if (connection->role == Role::Control)
            QCOMPARE(connection->maxOutstanding, 1);
    }
    // The keep-alive: GET "/scrub" on the session connection.
    int keepAlives = 0;
    for (const auto &entry : rig.requestsOn(Role::Session))
        keepAlives += entry.request.method == "GET" && entry.path() == "/scrub";
    QVERIFY(keepAlives >= 1);
    QTRY_COMPARE_WITH_TIMEOUT(rig.receiver.liveConnections(), 0, Watchdog);
}

void TestAirplaySession::pollTable_data()
{
    QTest::addColumn<QVariantList>("infos"); // answered in order, the last repeating
    QTest::addColumn<int>("state");
    QTest::addColumn<QList<bool>>("stops");
    QTest::addColumn<double>("position"); // the last one reported; NaN: none

    const double none = std::nan("");
    // Ready at rate 1 gives state 2 (playing) and reports position 3.
    QTest::newRow("rate 1 while loading: playing") << QVariantList{info(true, 3, 100, 1)} << 2 << QList<bool>{} << 3.0;
    QTest::newRow("rate 0 while playing: paused")
        << QVariantList{info(true, 3, 100, 1), info(true, 4, 100, 0)} << 3 << QList<bool>{} << 4.0;
    QTest::newRow("rate 0.5: no change") << QVariantList{info(true, 3, 100, 0.5)} << 1 << QList<bool>{} << 3.0;
    // The first answer leaves 8 - 3 = 5 s. The second lacks a duration but reports 50, and the 5 s
    // are kept, so the final not-ready answer counts as the end, as in the 95-of-100 row.
    QTest::newRow("no rate: position reported, remaining kept")
        << QVariantList{info(true, 3, 8, 1), info(true, 50, std::nullopt, std::nullopt), info(false, {}, {}, {})} << 4
        << QList<bool>{true} << 50.0;
    QTest::newRow("not ready with 5 s left: at the end")
        << QVariantList{info(true, 95, 100, 1), info(false, {}, {}, {})} << 4 << QList<bool>{true} << 95.0;
    // 600 - 0 = 600 s remain, so the stop is not at the end.
    QTest::newRow("not ready with 600 s left: not at the end")
        << QVariantList{info(true, 0, 600, 1), info(false, {}, {}, {})} << 4 << QList<bool>{false} << 0.0;
    QTest::newRow("empty after ready: ended")
        << QVariantList{info(true, 95, 100, 1), QVariantMap()} << 4 << QList<bool>{true} << 95.0;
    // An empty answer before readyToPlay was seen ends nothing; the poll goes on.
    QTest::newRow("empty before ready: poll goes on") << QVariantList{QVariantMap()} << 1 << QList<bool>{} << none;
    QTest::newRow("not a dictionary: poll goes on")
        << QVariantList{TestAirplayReceiver::plist(QVariantList{1, 2})} << 1 << QList<bool>{} << none;
    QTest::newRow("no body: poll goes on") << QVariantList{QVariant()} << 1 << QList<bool>{} << none;
    // A position that is not a number makes the whole answer be ignored.
    QTest::newRow("ready without a numeric position: ignored")
        << QVariantList{QVariantMap{{"readyToPlay", true}, {"position", "x"}, {"rate", 1.0}}} << 1 << QList<bool>{}
        << none;
}

void TestAirplaySession::pollTable()
{
    QFETCH(QVariantList, infos);
    QFETCH(int, state);
    QFETCH(QList<bool>, stops);
    QFETCH(double, position);

    Rig rig;
    rig.receiver.setPlaybackInfos(infos);
    QVERIFY(rig.connectSession());
    QVERIFY(rig.play());
    // Once stopped, the poll count is read and 300 ms are waited to show that no further polls go
    // out.
    if (state == 4) {
        QTRY_COMPARE_WITH_TIMEOUT(int(rig.session->state()), 4, Watchdog);
        const qsizetype polls = rig.receiver.received("/playback-info").size();
        QTest::qWait(300);
        QCOMPARE(rig.receiver.received("/playback-info").size(), polls);
    } else {
        // Waits for three polls beyond the listed answers, so the last one has been repeated
        // before the state is checked.
        QTRY_VERIFY_WITH_TIMEOUT(rig.receiver.received("/playback-info").size() >= infos.size() + 3, Watchdog);
        QCOMPARE(int(rig.session->state()), state);
    }
    QCOMPARE(rig.recorder->stops, stops);
    if (std::isnan(position))
        QVERIFY(rig.recorder->positions.isEmpty());
    else
        QCOMPARE(rig.recorder->positions.last(), position);
    if (state == 2)
        QCOMPARE(rig.session->rate(), 1.0);
}

void TestAirplaySession::events_data()
{
    QTest::addColumn<QList<QByteArray>>("bodies");
    QTest::addColumn<bool>("verified");
    QTest::addColumn<int>("state");
    QTest::addColumn<QList<bool>>("stops");
    QTest::addColumn<QString>("errorDomain"); // empty: no error
    QTest::addColumn<qint64>("errorCode");
    QTest::addColumn<QString>("errorText");

    auto event = [](const QVariantMap &map) { return TestAirplayReceiver::plist(map); };
    // A playing event for session 7 makes the session adopt 7; later events of another id are
    // weighed against it.
    const QByteArray playing7 = event({{"sessionID", 7}, {"state", "playing"}});
    QTest::newRow("paused before loading or playing: no change")
        << QList<QByteArray>{event({{"sessionID", 7}, {"state", "paused"}})} << false << 1 << QList<bool>{} << ""
        << qint64(0) << "";
    QTest::newRow("adopted 7, paused of 3: no change")
        << QList<QByteArray>{playing7, event({{"sessionID", 3}, {"state", "paused"}})} << false << 2 << QList<bool>{}
        << "" << qint64(0) << "";
    // A stop of another session is still reported as a stop that is not at the end, yet the state
    // stays playing.
    QTest::newRow("adopted 7, stopped of 3: stop reported, state kept")
        << QList<QByteArray>{playing7, event({{"sessionID", 3}, {"state", "stopped"}})} << false << 2
        << QList<bool>{false} << "" << qint64(0) << "";
    QTest::newRow("stopped, ended: at the end")
        << QList<QByteArray>{playing7, event({{"sessionID", 7}, {"state", "stopped"}, {"reason", "ended"}})} << false
        << 4 << QList<bool>{true} << "" << qint64(0) << "";
    // Events without a sessionID, on a verified receiver; a stop without a reason is not at the
    // end.
    QTest::newRow("stopped without reason, verified: not at the end")
        << QList<QByteArray>{event({{"state", "loading"}}), event({{"state", "stopped"}})} << true << 4
        << QList<bool>{false} << "" << qint64(0) << "";
    // Backslash-u escapes in the description, upper- or lower-case, come out as the characters:
    // "Café fermé".
    QTest::newRow("error with an escaped é")
        << QList<QByteArray>{event({{"error",
                                     QVariantMap{{"domain", "AVFoundationErrorDomain"},
                                                 {"code", -11800},
                                                 {"NSLocalizedDescription", "Caf\\U00e9 ferm\\u00e9"}}}})}
        << false << 4 << QList<bool>{} << "AVFoundationErrorDomain" << qint64(-11800) << "Café fermé";
    // Without a domain, the receiver error domain is used with code 0.
    QTest::newRow("error without domain or code")
        << QList<QByteArray>{event({{"error", QVariantMap{{"NSLocalizedDescription", "Nope"}}}})} << true << 4
        << QList<bool>{} << QString(KSTAirplayReceiverErrorDomain) << qint64(0) << "Nope";
    QTest::newRow("error of another session: ignored")
        << QList<QByteArray>{playing7, event({{"sessionID", 3}, {"error", QVariantMap{{"code", 1}}}})} << false << 2
        << QList<bool>{} << "" << qint64(0) << "";
    QTest::newRow("unknown state: ignored")
        << QList<QByteArray>{playing7, event({{"sessionID", 7}, {"state", "buffering"}})} << false << 2 << QList<bool>{}
        << "" << qint64(0) << "";
    // A list and a truncated property list are both ignored, and the session stays in state 1.
    QTest::newRow("not a dictionary, not a property list: ignored")
        << QList<QByteArray>{TestAirplayReceiver::plist(QVariantList{"playing"}), QByteArray("<plist><dict><key>")}
        << false << 1 << QList<bool>{} << "" << qint64(0) << "";
}

void TestAirplaySession::events()
{
    QFETCH(QList<QByteArray>, bodies);
    QFETCH(bool, verified);
    QFETCH(int, state);
    QFETCH(QList<bool>, stops);
    QFETCH(QString, errorDomain);
    QFETCH(qint64, errorCode);
    QFETCH(QString, errorText);

    Rig rig(verified ? VerifyingReceiver : PlainReceiver);
    // Pairing first makes the event connection verified, so its answers are sealed.
    if (verified)
        QVERIFY(rig.pairOnce());
    QVERIFY(rig.connectSession());
    QVERIFY(rig.play());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.receiver.received("/reverse").isEmpty(), Watchdog);
    for (const QByteArray &body : bodies) {
        // Each event must be answered before the next is sent, so they are handled in order.
        const qsizetype answered = rig.receiver.eventAnswers().size();
        QVERIFY(rig.receiver.sendEvent(body));
        QTRY_COMPARE_WITH_TIMEOUT(rig.receiver.eventAnswers().size(), answered + 1, Watchdog);
    }
    for (const auto &answer : rig.receiver.eventAnswers()) {
        // Every event is answered 200, sealed exactly when the receiver verifies.
        QCOMPARE(answer.statusCode, 200);
        QCOMPARE(answer.sealed, verified);
    }
    QCOMPARE(int(rig.session->state()), state);
    QCOMPARE(rig.recorder->stops, stops);
    if (errorDomain.isEmpty()) {
        QVERIFY(rig.recorder->errors.isEmpty());
    } else {
        QCOMPARE(rig.recorder->errors.size(), 1);
        QCOMPARE(rig.recorder->errors.first().domain(), errorDomain);
        QCOMPARE(rig.recorder->errors.first().code(), errorCode);
        QCOMPARE(rig.recorder->errors.first().localizedDescription(), errorText);
    }
}

void TestAirplaySession::lowerCaseHeaderNames()
{
    // Header names are matched without regard to case: plist answers and events still count.
    Rig rig;
    rig.receiver.setLowerCaseHeaders(true);
    rig.receiver.setPlaybackInfos({info(true, 3, 100, 1)});
    QVERIFY(rig.connectSession());
    QVERIFY(rig.play());
    QTRY_COMPARE_WITH_TIMEOUT(int(rig.session->state()), 2, Watchdog);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.receiver.received("/reverse").isEmpty(), Watchdog);
    // An error event with only a code ends the session; code 5 must come through.
    QVERIFY(rig.receiver.sendEvent(TestAirplayReceiver::plist(QVariantMap{{"error", QVariantMap{{"code", 5}}}})));
    QTRY_COMPARE_WITH_TIMEOUT(int(rig.session->state()), 4, Watchdog);
    QCOMPARE(rig.recorder->errors.size(), 1);
    QCOMPARE(rig.recorder->errors.first().code(), 5);
}

void TestAirplaySession::controlTimeoutReplacesControlAndEvent()
{
    Rig rig(VerifyingReceiver);
    QVERIFY(rig.pairOnce());
    // Set after pairOnce but before connectSession, which reads the settings when it makes the
    // session.
    rig.settings.controlTimeout = 0.3;
    // The receiver never answers /playback-info, so the first poll runs into the control time-out.
    rig.receiver.setFault(Fault::SilentPlaybackInfo);
    QVERIFY(rig.connectSession());
    QVERIFY(rig.play());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.receiver.received("/reverse").isEmpty(), Watchdog);
    // The unanswered poll replaces both connections; the poll starts again on the new, verified one.
    QTRY_VERIFY_WITH_TIMEOUT(rig.receiver.received("/playback-info").size() >= 2, Watchdog);
    QTRY_VERIFY_WITH_TIMEOUT(rig.receiver.received("/reverse").size() >= 2, Watchdog);
    const auto polls = rig.receiver.received("/playback-info");
    // The second poll goes out on a different connection and is sealed.
    QVERIFY(polls[0].connection != polls[1].connection);
    QVERIFY(polls[1].sealed);
    // Replacing the connections does not end the session.
    QVERIFY(rig.session->isActive());
}

void TestAirplaySession::unsecuredControlConnectionFailsThreeTimes()
{
    Rig rig(VerifyingReceiver);
    QVERIFY(rig.pairOnce());
    rig.newSession();
    // Once the session connection is verified the receiver forgets this computer: no control connection can be.
    rig.recorder->onConnect = [&] { rig.receiver.forgetControllers(); };
    QVERIFY(rig.session->connect());
    QTRY_VERIFY_WITH_TIMEOUT(rig.recorder->connects == 1, Watchdog);
    rig.session->updateRate(1); // waits for a secured control connection, which never comes
    QTRY_COMPARE_WITH_TIMEOUT(int(rig.session->state()), 4, Watchdog);
    QCOMPARE(rig.recorder->errors.size(), 1);
    // Failing to secure a control connection ends the session with code 1, and /rate is never
    // sent.
    QVERIFY(rig.recorder->errors.first().is(KSTAirplaySessionErrorDomain, 1));
    QVERIFY(rig.receiver.received("/rate").isEmpty());
    // The session's own connections: its session connection and three control attempts.
    const auto verifies = rig.receiver.received("/pair-verify");
    // The session id of the last verify selects this session's connections and leaves out those of
    // pairOnce.
    const QByteArray id = verifies.last().request.header("X-Apple-Session-ID");
    QSet<int> connections;
    for (const auto &entry : verifies) {
        if (entry.request.header("X-Apple-Session-ID") == id)
            connections << entry.connection;
    }
    QCOMPARE(connections.size(), 1 + 3);
}

void TestAirplaySession::sleep_data()
{
    QTest::addColumn<bool>("active");

    QTest::newRow("active with a request outstanding: stop written at once") << true;
    QTest::newRow("inactive: stopped only") << false;
}

void TestAirplaySession::sleep()
{
    QFETCH(bool, active);

    Rig rig;
    // An unanswered poll keeps a request outstanding on the control connection when sleep comes.
    rig.receiver.setFault(Fault::SilentPlaybackInfo);
    QVERIFY(rig.connectSession());
    if (active) {
        QVERIFY(rig.play());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.receiver.received("/playback-info").isEmpty(), Watchdog);
        QVERIFY(rig.session->isActive());
    }
    // The sleep signal is emitted directly; the session stops before emit returns.
    emit KSTSystemSleepMonitor::shared().willSleep();
    QCOMPARE(int(rig.session->state()), 4);
    if (active) {
        QTRY_COMPARE_WITH_TIMEOUT(rig.receiver.received("/stop").size(), 1, Watchdog);
        // The stop goes out on the same connection as the unanswered poll without waiting for its
        // answer.
        QCOMPARE(rig.receiver.received("/stop").first().connection,
                 rig.receiver.received("/playback-info").first().connection);
    }
    QTRY_COMPARE_WITH_TIMEOUT(rig.receiver.liveConnections(), 0, Watchdog);
    // An inactive session sends no /stop at all.
    QVERIFY(rig.receiver.received("/stop").size() == (active ? 1 : 0));
}

void TestAirplaySession::sleepDelayHeldUntilTheStopIsWritten()
{
    if (m_busAddress.isEmpty())
        QSKIP("no dbus-daemon for a private bus");
    QDBusConnection logind = QDBusConnection::connectToBus(m_busAddress, QStringLiteral("fake-logind"));
    FakeLogindManager manager;
    // The fake logind is put on the private bus under the name and path the sleep monitor calls.
    QVERIFY(logind.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                                  QDBusConnection::ExportScriptableSlots));
    QVERIFY(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    // The monitor has listened on this bus since initTestCase.
    QVERIFY(KSTSystemSleepMonitor::shared().isListening());

    Rig rig;
    rig.receiver.setFault(Fault::SilentPlaybackInfo);
    QVERIFY(rig.connectSession());
    QCOMPARE(manager.calls, 0); // connected, not yet active
    QVERIFY(rig.play());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.receiver.received("/playback-info").isEmpty(), Watchdog);
    // Once the session is active, the monitor asks for one inhibitor and delays sleep.
    QTRY_COMPARE_WITH_TIMEOUT(manager.calls, 1, Watchdog);
    QTRY_VERIFY_WITH_TIMEOUT(KSTSystemSleepMonitor::shared().isDelayingSleep(), Watchdog);
    // readEndState() reads 0 while the delay is held; it must turn -1 only after /stop.
    QCOMPARE(manager.readEndState(), 0);

    QDBusMessage prepare =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                   QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
    // The argument true marks the system as about to sleep, as logind sends it.
    prepare << true;
    QVERIFY(logind.send(prepare));
    QTRY_COMPARE_WITH_TIMEOUT(int(rig.session->state()), 4, Watchdog);
    QTRY_COMPARE_WITH_TIMEOUT(rig.receiver.received("/stop").size(), 1, Watchdog);
    // Released once the stop has left: the system may sleep.
    QTRY_COMPARE_WITH_TIMEOUT(manager.readEndState(), -1, Watchdog);
    QVERIFY(!KSTSystemSleepMonitor::shared().isDelayingSleep());
    // The fake logind is removed, so later tests see no inhibitor service.
    logind.unregisterService(QStringLiteral("org.freedesktop.login1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
}

void TestAirplaySession::badReceivers_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<Role>("closeAfterPlay"); // Unknown: none
    QTest::addColumn<int>("state");           // the state the session ends in or keeps
    QTest::addColumn<int>("errorCode");       // of KSTAirplaySessionErrorDomain; 0: none
    QTest::addColumn<int>("reverses");        // "/reverse" requests at least

    QTest::newRow("101 to /play") << Fault::Play101 << Role::Unknown << 4 << 0 << 0;
    QTest::newRow("101 to the keep-alive") << Fault::KeepAlive101 << Role::Unknown << 4 << 0 << 0;
    QTest::newRow("garbage to /play") << Fault::GarbageToPlay << Role::Unknown << 4 << 0 << 0;
    QTest::newRow("session connection closed at /play") << Fault::CloseOnPlay << Role::Unknown << 4 << 0 << 0;
    // Control connections closed at every request give up with code 1.
    QTest::newRow("control connections closed at each request")
        << Fault::CloseControlOnRequest << Role::Unknown << 4 << 1 << 0;
    // The event connection is retried three times and then given up, while playback stays in state
    // 1.
    QTest::newRow("event connection closed at /reverse: given up after three")
        << Fault::CloseEventOnReverse << Role::Unknown << 1 << 0 << 3;
    // An event sent in the same chunk as the 101 answer is still read, and moves the session to
    // playing.
    QTest::newRow("an event in the 101's chunk") << Fault::EventInUpgradeChunk << Role::Unknown << 2 << 0 << 1;
    QTest::newRow("delayed answers") << Fault::DelayedAnswers << Role::Unknown << 1 << 0 << 1;
    QTest::newRow("session connection closed") << Fault::None << Role::Session << 4 << 0 << 1;
    QTest::newRow("control connection closed: replaced") << Fault::None << Role::Control << 1 << 0 << 1;
    // A closed event connection is opened again, so two /reverse requests are made.
    QTest::newRow("event connection closed: reconnected") << Fault::None << Role::Event << 1 << 0 << 2;
}

void TestAirplaySession::badReceivers()
{
    QFETCH(Fault, fault);
    QFETCH(Role, closeAfterPlay);
    QFETCH(int, state);
    QFETCH(int, errorCode);
    QFETCH(int, reverses);

    Rig rig;
    // Short keep-alive and retry delays let keep-alives and event retries happen inside the 400 ms
    // wait.
    rig.settings.keepAliveInterval = 0.1;
    rig.settings.eventRetryDelay = 0.1;
    rig.receiver.setFault(fault);
    QVERIFY(rig.connectSession());
    QVERIFY(rig.play());
    // The connection is closed only after both /reverse and a poll were seen, so it exists and has
    // done its work.
    if (closeAfterPlay != Role::Unknown) {
        QTRY_VERIFY_WITH_TIMEOUT(!rig.receiver.received("/reverse").isEmpty(), Watchdog);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.receiver.received("/playback-info").isEmpty(), Watchdog);
        const qsizetype polls = rig.receiver.received("/playback-info").size();
        rig.receiver.closeConnection(closeAfterPlay);
        if (closeAfterPlay == Role::Control) // the next poll goes out on a new connection
            QTRY_VERIFY_WITH_TIMEOUT(rig.receiver.received("/playback-info").size() > polls + 2, Watchdog);
    }
    if (state == 4)
        QTRY_COMPARE_WITH_TIMEOUT(int(rig.session->state()), 4, Watchdog);
    QTRY_VERIFY_WITH_TIMEOUT(rig.receiver.received("/reverse").size() >= reverses, Watchdog);
    QTest::qWait(400); // whatever else the fault brings has time to arrive
    QCOMPARE(int(rig.session->state()), state);
    if (errorCode) {
        QCOMPARE(rig.recorder->errors.size(), 1);
        QVERIFY(rig.recorder->errors.first().is(KSTAirplaySessionErrorDomain, errorCode));
    } else {
        QVERIFY(rig.recorder->errors.isEmpty());
    }
    // A stopped session leaves no connection open.
    if (state == 4)
        QTRY_COMPARE_WITH_TIMEOUT(rig.receiver.liveConnections(), 0, Watchdog);
}

void TestAirplaySession::endToEndFetchesThePlaylist()
{
    Rig rig;
    // The receiver fetches the URL given in /play, as a real one would.
    rig.receiver.setFetchPlaylist(true);
    QVERIFY(rig.connectSession());
    QVERIFY(rig.play(0));
    // A fetched playlist starts with the HLS header #EXTM3U.
    QTRY_VERIFY_WITH_TIMEOUT(rig.receiver.fetchedPlaylist().startsWith("#EXTM3U"), Watchdog);
    // play(0) is sent with a start position of 0.000000.
    QVERIFY(rig.receiver.received("/play").first().request.body.contains("Start-Position: 0.000000\n"));
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestAirplaySession)
#include "airplay_session.moc"
