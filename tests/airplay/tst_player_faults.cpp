// The movie player with real AirPlay sessions against the test AirPlay receiver, under faults a user meets: a
// receiver that stops answering its playback-information poll, one that goes away and comes back, and one that asks
// for a password. What the user asked last reaches the receiver, every failure reaches the window once, the password
// is asked for once, and a press of Play is never left showing the pause button with nothing under way.

#include "airplay/KSTAirplayDevice.h"
#include "airplay/KSTAirplaySession.h"
#include "airplay/KSTFairplayController.h"
#include "airplay/keychain/KSTMemoryKeyStore.h"
#include "playback/KSTMoviePlayer.h"

#include "FakeNetService.h"
#include "PlayerTestSupport.h"
#include "RecordingPlayerDelegate.h"
#include "TestDevice.h"
#include "support/test_airplay_receiver.h"

#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int Watchdog = 20000; // ms; turns a hang into a failure, never a measure

using Fault = TestAirplayReceiver::Fault;

const QHostAddress ReceiverHost(QStringLiteral("127.0.0.1"));

// An AirPlay receiver whose sessions wait only a moment for an answer on the control connection.
class QuickAirplayDevice final : public KSTAirplayDevice
{
public:
    QuickAirplayDevice(std::unique_ptr<KSTNetService> service, KSTKeyStore &keys, KSTFairplayController &fairplay)
        : KSTAirplayDevice(std::move(service), keys, fairplay)
        , m_fairplay(fairplay)
    {
    }

    std::shared_ptr<KSTRemoteSession> newRemoteSession(const KSTUserDefaults &) override
    {
        KSTAirplaySessionSettings settings;
        settings.pollInterval = 0.05;
        settings.controlTimeout = 0.5;
        return KSTRemoteSession::create<KSTAirplaySession>(
            std::static_pointer_cast<KSTAirplayDevice>(shared_from_this()), m_fairplay, settings);
    }

private:
    KSTFairplayController &m_fairplay;
};

QTemporaryDir &scratch()
{
    static QTemporaryDir folder;
    return folder;
}

KSTUserDefaults &testDefaults()
{
    static std::unique_ptr<KSTUserDefaults> defaults =
        PlayerTestSupport::makeDefaults(scratch().filePath(QStringLiteral("Kestro.ini")));
    return *defaults;
}

KSTMoviePtr clip()
{
    static KSTMoviePtr movie;
    if (!movie) {
        const QString path = scratch().filePath(QStringLiteral("clip.mp4"));
        if (!PlayerTestSupport::makeClip(path, 10))
            qFatal("cannot make the clip");
        movie = PlayerTestSupport::loadedMovie(path);
    }
    return movie;
}

// The player of one window on a receiver announced at one address, with a resolver that answers every resolution
// with that address, as a receiver that is still announced is resolved.
struct Rig
{
    Rig()
        : receiver({ReceiverHost})
        , player(testDefaults())
    {
        auto service = std::make_unique<FakeNetService>(QStringLiteral("Living Room"));
        FakeNetService *raw = service.get();
        device = std::make_shared<QuickAirplayDevice>(std::move(service), deviceKeys, fairplay);
        raw->reportTXTRecord(TestDevice::txtRecord(
            {{"deviceid", "AA:BB:CC:DD:EE:FF"}, {"model", "AppleTV3,2"}, {"features", "0x5A7FFFF7"}}));
        const quint16 port = receiver.port();
        raw->onResolve = [raw, port] {
            QTimer::singleShot(0, raw, [raw, port] {
                raw->resolvedAddresses.clear();
                raw->reportAddress(QStringLiteral("receiver.local."), port, ReceiverHost);
            });
        };
        device->resolve();
        player.setPlaybackSessionFactory(PlayerTestSupport::loopbackSessions(testDefaults()));
        player.setDelegate(&delegate);
        player.setSelectionController(&delegate);
        player.setRemoteDevice(device);
        player.setMovie(clip());
    }

    std::shared_ptr<KSTAirplaySession> session() const
    {
        return std::dynamic_pointer_cast<KSTAirplaySession>(player.remoteSession());
    }
    // The play button shows "pause" only while the receiver plays or is being found and connected.
    bool pauseButtonMeansSomething() const
    {
        const auto current = session();
        return !player.isPlaying() || device->isResolving()
            || (current
                && (current->state() == KSTRemoteSession::State::Connecting
                    || current->state() == KSTRemoteSession::State::Loading
                    || current->state() == KSTRemoteSession::State::Playing));
    }

    // Plays until the receiver took "/play" and reported playing.
    bool playUntilPlaying()
    {
        receiver.setPlaybackInfos(
            {QVariantMap{{"readyToPlay", true}, {"position", 1.0}, {"duration", 10.0}, {"rate", 1.0}}});
        player.setPlaying(true);
        return QTest::qWaitFor([&] { return session() && session()->state() == KSTRemoteSession::State::Playing; },
                               Watchdog);
    }

    // The control requests the receiver took, in order, with the poll left out; with `accepted`, only those it did
    // not answer 401.
    QStringList userRequests(bool accepted = false) const
    {
        QStringList requests;
        for (const auto &entry : receiver.received()) {
            const QByteArray path = entry.path();
            if ((path == "/rate" || path == "/stop" || (path == "/scrub" && entry.request.method == "POST"))
                && !(accepted && entry.challenged))
                requests << QString::fromUtf8(entry.request.target);
        }
        return requests;
    }

    TestAirplayReceiver receiver;
    KSTMemoryKeyStore identityKeys;
    KSTFairplayController fairplay{identityKeys};
    KSTMemoryKeyStore deviceKeys;
    std::shared_ptr<QuickAirplayDevice> device;
    RecordingPlayerDelegate delegate;
    KSTMoviePlayer player;
};

enum class Press { Pause, Seek, Stop };

} // namespace

Q_DECLARE_METATYPE(QList<Press>)

class TestPlayerFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void pressesBehindAStalledPollReachTheReceiver_data();
    void pressesBehindAStalledPollReachTheReceiver();
    void receiverAwayThenBack();
    void passwordAskedOnceThenEveryPressReachesTheReceiver();
};

void TestPlayerFaults::initTestCase()
{
    PlayerTestSupport::isolateSettings(scratch());
    testDefaults();
    QVERIFY(clip());
}

void TestPlayerFaults::pressesBehindAStalledPollReachTheReceiver_data()
{
    QTest::addColumn<QList<Press>>("presses");
    QTest::addColumn<QStringList>("sent");

    QTest::newRow("pause") << QList<Press>{Press::Pause} << QStringList{"/rate?value=0.00000"};
    QTest::newRow("pause, then seek: both, the seek first")
        << QList<Press>{Press::Pause, Press::Seek} << QStringList{"/scrub?position=4.00000", "/rate?value=0.00000"};
    QTest::newRow("pause, then stop: the stop alone")
        << QList<Press>{Press::Pause, Press::Stop} << QStringList{"/stop"};
}

void TestPlayerFaults::pressesBehindAStalledPollReachTheReceiver()
{
    QFETCH(QList<Press>, presses);
    QFETCH(QStringList, sent);

    Rig rig;
    QVERIFY(rig.playUntilPlaying());
    // From now on the receiver takes each poll and never answers it.
    rig.receiver.setFault(Fault::SilentPlaybackInfo);
    const qsizetype polls = rig.receiver.received("/playback-info").size();
    QTRY_VERIFY_WITH_TIMEOUT(rig.receiver.received("/playback-info").size() > polls, Watchdog);
    const qsizetype stalledConnection = rig.receiver.received("/playback-info").constLast().connection;

    for (const Press press : presses) {
        if (press == Press::Pause)
            rig.player.setPlaying(false);
        else if (press == Press::Seek)
            rig.player.setPosition(4);
        else
            rig.player.stop();
        QVERIFY(rig.pauseButtonMeansSomething());
    }

    // The presses waited behind the stalled poll; the replacement connection carries the newest state first.
    QTRY_COMPARE_WITH_TIMEOUT(rig.userRequests(), sent, Watchdog);
    const auto received = rig.receiver.received();
    const auto first = std::find_if(received.cbegin(), received.cend(), [&](const auto &entry) {
        return QString::fromUtf8(entry.request.target) == sent.constFirst();
    });
    QVERIFY(first->connection != stalledConnection);
    const auto onThatConnection = std::find_if(received.cbegin(), received.cend(), [&](const auto &entry) {
        return entry.connection == first->connection && entry.path() != "/pair-verify";
    });
    QCOMPARE(QString::fromUtf8(onThatConnection->request.target), sent.constFirst());

    if (presses.contains(Press::Stop)) {
        // The receiver answered the stop: the session ended, the window shows stopped, and no error.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.player.hasActiveSession(), Watchdog);
    } else {
        QVERIFY(rig.player.hasActiveSession());
    }
    QVERIFY(!rig.player.isPlaying());
    QVERIFY(rig.pauseButtonMeansSomething());
    QVERIFY(rig.delegate.errors.isEmpty());
}

void TestPlayerFaults::receiverAwayThenBack()
{
    Rig rig;
    QTRY_VERIFY_WITH_TIMEOUT(rig.device->hasResolution(), Watchdog);
    rig.receiver.refuseConnections(ReceiverHost);

    // Play while the receiver is away: its address is tried, the device resolved again and tried once more; then
    // one alert, and the button back to play.
    rig.player.setPlaying(true);
    QVERIFY(rig.pauseButtonMeansSomething());
    QTRY_COMPARE_WITH_TIMEOUT(rig.delegate.errors.size(), 1, Watchdog);
    QVERIFY(rig.delegate.errors.constFirst().is(KSTMoviePlayerError, 1));
    QVERIFY(!rig.player.isPlaying());
    QVERIFY(!rig.player.hasActiveSession());
    QTest::qWait(200);
    QCOMPARE(rig.delegate.errors.size(), 1);

    // Back on the same address, still announced: the next press connects and plays.
    QVERIFY(rig.receiver.acceptConnections(ReceiverHost));
    QVERIFY(rig.playUntilPlaying());
    QCOMPARE(rig.receiver.received("/play").size(), 1);
    QVERIFY(rig.player.isPlaying());
    QVERIFY(rig.pauseButtonMeansSomething());

    // Away again while playing, and back: the session ends with the receiver, and a press plays again.
    rig.receiver.refuseConnections(ReceiverHost);
    rig.receiver.closeConnections();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.player.isPlaying(), Watchdog);
    QVERIFY(rig.pauseButtonMeansSomething());
    QVERIFY(rig.receiver.acceptConnections(ReceiverHost));
    QVERIFY(rig.playUntilPlaying());
    QCOMPARE(rig.receiver.received("/play").size(), 2);
    QVERIFY(rig.pauseButtonMeansSomething());
    QCOMPARE(rig.delegate.errors.size(), 1);
}

void TestPlayerFaults::passwordAskedOnceThenEveryPressReachesTheReceiver()
{
    Rig rig;
    rig.receiver.requireDigest("secret");

    // No password known yet: the window asks for it, once, and shows no error.
    rig.player.setPlaying(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.delegate.authentications.size(), size_t(1), Watchdog);
    QVERIFY(rig.delegate.errors.isEmpty());

    // The user types the right password, and the sheet presses Play again.
    rig.device->setPassword(QStringLiteral("secret"), false);
    QVERIFY(rig.playUntilPlaying());

    // A stalled poll makes the session open a new control connection, whose first requests (the seek, the pause and
    // the poll) are all made before the receiver's first 401 on it comes back.
    rig.receiver.setFault(Fault::SilentPlaybackInfo);
    const qsizetype polls = rig.receiver.received("/playback-info").size();
    QTRY_VERIFY_WITH_TIMEOUT(rig.receiver.received("/playback-info").size() > polls, Watchdog);
    rig.player.setPlaying(false);
    rig.player.setPosition(4);

    // Each is taken once the password goes with it; none counts as a refused password. (A slow answer may have a
    // request carried to yet another connection and taken twice.)
    const auto accepted = [&rig] {
        const QStringList requests = rig.userRequests(true);
        return QSet<QString>(requests.cbegin(), requests.cend());
    };
    QTRY_COMPARE_WITH_TIMEOUT(accepted(), (QSet<QString>{"/scrub?position=4.00000", "/rate?value=0.00000"}), Watchdog);
    QVERIFY(rig.player.hasActiveSession());
    QVERIFY(!rig.player.isPlaying());
    QCOMPARE(rig.delegate.authentications.size(), size_t(1));
    QVERIFY(rig.delegate.errors.isEmpty());
}

QTEST_GUILESS_MAIN(TestPlayerFaults)
#include "tst_player_faults.moc"
