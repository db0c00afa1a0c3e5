/*
 * Checks that a player window takes a logind "sleep:idle" block inhibitor while its remote session
 * is active, and gives it up once no session is active and the linger has run out, or when the
 * window closes. initTestCase starts a private dbus-daemon to serve as the window's system bus. A
 * FakeLogindManager owns org.freedesktop.login1 on a second connection to that daemon; it counts
 * calls, keeps the last arguments and reports a state that the tests expect to be 0 while held and
 * -1 once released. Playing builds a window with a chosen linger, plays the movie on a test device
 * and moves its latest session between states. The manager lives across test functions, so each
 * test compares calls against the count read at its start.
 */
#include "FakeLogindManager.h"
#include "FakeRemoteSession.h"
#include "PlayerWindowTestSupport.h"
#include "TestDevice.h"
#include "ui/KSTKeepAwakeActivity.h"
#include "ui/KSTPlaybackKeepAwake.h"

#include <QDBusConnection>
#include <QProcess>

// A player window keeps the system awake while its receiver session is active, and a while after, against a
// stand-in for logind on a private system bus.
class TestKeepAwake : public QObject
{
    Q_OBJECT

    QProcess m_daemon;
    // The connection handed to each window's environment as its system bus.
    std::optional<QDBusConnection> m_systemBus;
    // A second connection to the same daemon owns the login1 name. It needs a name different from
    // "system", because Qt returns the existing connection when a name is reused.
    std::optional<QDBusConnection> m_logind;
    std::unique_ptr<FakeLogindManager> m_manager;
    QTemporaryDir m_folder;
    QTemporaryDir m_tools;
    std::unique_ptr<KSTUserDefaults> m_defaults;
    // Loaded once in initTestCase and shared by both tests.
    KSTMoviePtr m_movie;

    // A window playing the movie on a test receiver, its session active.
    struct Playing
    {
        Playing(KSTUserDefaults &defaults, const QDBusConnection &systemBus, const KSTMoviePtr &movie,
                std::chrono::milliseconds linger)
            : rig(defaults)
        {
            // The linger and bus are set before the controller is built from the environment.
            rig.environment.keepAwakeLinger = linger;
            rig.environment.systemBus = systemBus;
            rig.controller = std::make_unique<KSTPlayerWindowController>(rig.environment);
            device = TestDevice::create(QStringLiteral("Den"), QByteArray("AA"));
            // Sessions on this device connect without delay, so playback reaches the receiver
            // without waiting.
            device->configureSession = [](FakeRemoteSession &session) { session.connectsAtOnce = true; };
            device->resolveNow();
            rig.controller->playlist().insertItems({movie}, 0);
            rig.controller->playlist().setSelectionIndexes({0});
            rig.controller->player().setRemoteDevice(device);
            rig.controller->player().setPlaying(true);
        }
        bool setState(KSTRemoteSession::State state)
        {
            // The latest session may not exist yet, and may not have received "play". This waits
            // for both and returns false on timeout, so the caller's QVERIFY fails instead of the
            // code dereferencing a null session.
            if (!QTest::qWaitFor([this] { return device->lastSession() && device->lastSession()->count("play"); }))
                return false;
            device->lastSession()->moveTo(state);
            return true;
        }
        WindowRig rig;
        std::shared_ptr<TestDevice> device;
    };

private slots:
    void initTestCase()
    {
        // A dbus-daemon of the test's own stands in for the system bus.
        m_daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        QVERIFY(m_daemon.waitForStarted());
        // The address line arrives asynchronously after the start.
        QTRY_VERIFY(m_daemon.canReadLine());
        const QByteArray address = m_daemon.readLine().trimmed();
        m_systemBus = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("system"));
        QVERIFY(m_systemBus->isConnected());
        m_logind = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("fake-logind"));
        m_manager = std::make_unique<FakeLogindManager>();
        QVERIFY(m_logind->registerObject(QStringLiteral("/org/freedesktop/login1"), m_manager.get(),
                                         QDBusConnection::ExportScriptableSlots));
        QVERIFY(m_logind->registerService(QStringLiteral("org.freedesktop.login1")));
        PlayerTestSupport::isolateSettings(m_folder);
        QVERIFY(PlayerTestSupport::useProbeOnlyTools(m_tools));
        m_defaults = PlayerTestSupport::makeDefaults(m_folder.filePath(QStringLiteral("settings.ini")));
        const QString clip = m_folder.filePath(QStringLiteral("a.mp4"));
        QVERIFY(PlayerTestSupport::makeClip(clip, 2));
        m_movie = PlayerTestSupport::loadedMovie(clip);
        QVERIFY(m_movie);
    }

    void cleanupTestCase()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }

    void oneInhibitorPerActiveSessionUntilTheLingerEnds()
    {
        const int callsBefore = m_manager->calls;
        // With a zero linger, the hold should end as soon as no session is active.
        Playing playing(*m_defaults, *m_systemBus, m_movie, std::chrono::milliseconds(0));
        QVERIFY(playing.setState(KSTRemoteSession::State::Playing));
        QVERIFY(partOf<KSTPlaybackKeepAwake>(*playing.rig.controller).isHolding());
        QTRY_COMPARE(m_manager->calls, callsBefore + 1);
        // The arguments are what, who, why and mode, in the order the window passes them.
        QCOMPARE(m_manager->lastArguments,
                 (QStringList{"sleep:idle", "Kestro", "User requested AirPlay playback", "block"}));
        QTRY_COMPARE(m_manager->readEndState(), 0);
        // Paused still counts as active, so the inhibitor is kept.
        QVERIFY(playing.setState(KSTRemoteSession::State::Paused)); // still active
        QVERIFY(playing.setState(KSTRemoteSession::State::Stopped));
        QTRY_COMPARE(m_manager->readEndState(), -1);
        QVERIFY(!partOf<KSTPlaybackKeepAwake>(*playing.rig.controller).isHolding());
        // The pause and stop took no second inhibitor, so the count is still one above the start.
        QCOMPARE(m_manager->calls, callsBefore + 1);
    }

    void activeAgainWithinTheLingerKeepsTheInhibitorUntilTheWindowCloses()
    {
        const int callsBefore = m_manager->calls;
        // An hour-long linger keeps the inhibitor held for the rest of the test unless something
        // else releases it.
        Playing playing(*m_defaults, *m_systemBus, m_movie, std::chrono::hours(1));
        QVERIFY(playing.setState(KSTRemoteSession::State::Playing));
        QTRY_COMPARE(m_manager->calls, callsBefore + 1);
        QTRY_COMPARE(m_manager->readEndState(), 0);
        QVERIFY(playing.setState(KSTRemoteSession::State::Stopped));
        // Played again on a new session while the first one's linger runs.
        playing.rig.controller->player().setPlaying(true);
        // Playing again opens a second session on the device. setState then acts on this newest
        // session.
        QTRY_COMPARE(int(playing.device->sessions.size()), 2);
        QVERIFY(playing.setState(KSTRemoteSession::State::Playing));
        QVERIFY(playing.rig.controller->player().hasActiveSession());
        QVERIFY(playing.setState(KSTRemoteSession::State::Stopped));
        // Both sessions have stopped, yet the single inhibitor is still held and none was added.
        QCOMPARE(m_manager->readEndState(), 0);
        QCOMPARE(m_manager->calls, callsBefore + 1);
        playing.rig.controller->window()->close();
        // Closing the window releases the inhibitor even though the linger has not run out.
        QTRY_COMPARE(m_manager->readEndState(), -1);
    }
};

QTEST_MAIN(TestKeepAwake)
#include "tst_keep_awake.moc"
