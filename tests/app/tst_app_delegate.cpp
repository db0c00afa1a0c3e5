/*
 * Drives the application delegate in this process through launch, version history, quit and the
 * Dock menu. Each test builds a fresh delegate with makeDelegate, which can put logging lambdas
 * into the launch steps and points the player-window environment at the current test's defaults.
 * initTestCase runs once: it keeps settings in a temporary folder, installs probe-only tools and
 * writes one clip. init then gives every test function and data row its own settings file. Launch
 * tests call applicationWillFinishLaunching and then applicationDidFinishLaunching, in that order,
 * and launchOrder checks the order in which steps and discovery managers reach one shared log.
 */
#include "AlertTestSupport.h"
#include "FakeRemoteSession.h"
#include "PlayerTestSupport.h"
#include "TestDevice.h"
#include "app/KSTAppDelegate.h"
#include "app/KSTVersionHistory.h"
#include "app/KSTWindowManager.h"
#include "command/KSTCommandSettingsKeys.h"
#include "command/KSTHardwareEncoderProbe.h"
#include "playback/KSTDiscoveryManager.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "playback/KSTPlaylist.h"
#include "ui/KSTPlayerWindowController.h"
#include "util/KSTUserDefaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace PlayerTestSupport;

using namespace AlertTestSupport;

namespace {

// A discovery manager that only notes that it was started.
class RecordingDiscoveryManager final : public KSTDiscoveryManager
{
public:
    // Keeps a reference to the caller's log, so the log must outlive this manager. The name is
    // what startScanning appends.
    RecordingDiscoveryManager(QStringList &log, QString name)
        : m_log(log)
        , m_name(std::move(name))
    {
    }
    // Scanning is replaced by one append, so the log's order shows when launch starts each
    // discovery manager relative to the other steps.
    void startScanning() override { m_log << m_name; }

private:
    QStringList &m_log;
    QString m_name;
};

// A quit guard whose upload state the test sets directly. uploadWindow hands out the guard's own
// widget, so a test can check which window the quit alert is parented to. closeForQuit answers
// true at once.
class FakeQuitGuard final : public QObject, public KSTQuitGuard
{
public:
    bool uploading = false;
    QWidget window;
    bool isUploadInProgress() const override { return uploading; }
    QWidget *uploadWindow() const override { return const_cast<QWidget *>(&window); }
    void closeForQuit(std::function<void(bool)> answer) override { answer(true); }
};

} // namespace

// The application's launch order, version history, quit path and Dock menu, launched in this process.
class TestAppDelegate : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    QTemporaryDir m_tools;
    // Recreated by init for each test function and data row, so no case sees settings written by
    // another.
    std::unique_ptr<KSTUserDefaults> m_defaults;
    // Path of the clip written once in initTestCase and loaded by the launch and Dock menu tests.
    QString m_clip;

    // With a log, every launch step only appends its name to it; without one, the steps are left
    // default-constructed. The discovery managers and the probe may be null, as the quit and Dock
    // tests pass none. The environment holds a raw pointer into m_defaults, which init replaces,
    // so the delegate must not outlive the current test.
    std::unique_ptr<KSTAppDelegate> makeDelegate(QStringList *log = nullptr, KSTDiscoveryManager *airplay = nullptr,
                                                 KSTDiscoveryManager *chromecast = nullptr,
                                                 KSTHardwareEncoderProbe *hardwareEncoderProbe = nullptr)
    {
        KSTAppDelegate::LaunchSteps steps;
        if (log) {
            steps.setupLogging = [log] { *log << "logging"; };
            steps.registerDefaults = [log] { *log << "Defaults"; };
            steps.prepareUserInfoFolder = [log] { *log << "user data"; };
            steps.checkForUpdates = [log] { *log << "update check"; };
            steps.checkFirewallStatus = [log] { *log << "firewall check"; };
        }
        KSTPlayerWindowEnvironment environment;
        environment.defaults = m_defaults.get();
        environment.playbackSessions = loopbackSessions(*m_defaults);
        environment.hardwareEncoderProbe = hardwareEncoderProbe;
        auto delegate = std::make_unique<KSTAppDelegate>(std::move(steps), environment);
        // Set before either launch call, since launchOrder expects scanning to start during
        // launch.
        delegate->setDiscoveryManagers(airplay, chromecast);
        return delegate;
    }

private slots:
    void initTestCase()
    {
        // Both must hold before any delegate exists, because delegates read settings and tools
        // from the moment they are made.
        isolateSettings(m_folder);
        QVERIFY(useProbeOnlyTools(m_tools));
        m_clip = m_folder.filePath(QStringLiteral("a.mp4"));
        QVERIFY(makeClip(m_clip, 2));
    }

    void init()
    {
        // The file is named after the test function and data tag. For example,
        // hardwareEncoderSearch's "on at launch" row gets "hardwareEncoderSearch-on at
        // launch.ini", and a test without data gets "launchOrder-.ini", so rows of one data-driven
        // test never share settings.
        m_defaults = makeDefaults(m_folder.filePath(
            QStringLiteral("%1-%2.ini")
                .arg(QString::fromLatin1(QTest::currentTestFunction()), QString::fromLatin1(QTest::currentDataTag()))));
        // Turned off in every test before any delegate reads the defaults.
        m_defaults->setValue(KSTPlaybackSettingsKeys::EnableConnectOnLoad, false);
    }

    void launchOrder()
    {
        QStringList log;
        RecordingDiscoveryManager airplay(log, QStringLiteral("AirPlay"));
        RecordingDiscoveryManager chromecast(log, QStringLiteral("Chromecast"));
        auto delegate = makeDelegate(&log, &airplay, &chromecast);
        // "window" is logged when the window manager's current player changes, which places the
        // first window's creation within the launch order.
        connect(&delegate->windowManager(), &KSTCurrentPlayerSource::currentPlayerChanged, this,
                [&log] { log << "window"; });
        delegate->applicationWillFinishLaunching();
        // Between the two launch calls the delegate reports that it is still finishing launching,
        // and it stops reporting this once the second call returns.
        QVERIFY(delegate->isFinishingLaunching());
        delegate->applicationDidFinishLaunching();
        QVERIFY(!delegate->isFinishingLaunching());
        // Expected order: logging, defaults and the user data folder come before the first window,
        // discovery comes after it, and the update and firewall checks come last.
        QCOMPARE(log,
                 (QStringList{"logging", "Defaults", "user data", "window", "AirPlay", "Chromecast", "update check",
                              "firewall check"}));

        // The command line's items go to the window made at launch.
        delegate->openURLs({QUrl::fromLocalFile(m_clip)});
        // Opening the URL reuses the launch window instead of making a second one.
        QCOMPARE(delegate->windowManager().windowControllers().size(), 1);
        // The item may reach the playlist after openURLs returns, so the count is polled for up to
        // 60 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(delegate->windowManager().currentPlayerWindowController()->playlist().count(), 1,
                                  60000);
        // A single launch leaves exactly one entry in the version history.
        QCOMPARE(KSTVersionHistory::history(*m_defaults).size(), 1);
    }

    // With hardware encoding on, the search for the encoder starts at launch, before any window asks; with it off,
    // when the user turns it on. The folder's one node opens, and this test's ffmpeg answers yes to its trial.
    void hardwareEncoderSearch_data()
    {
        QTest::addColumn<bool>("settingOn");
        QTest::newRow("on at launch") << true;
        QTest::newRow("off at launch") << false;
    }

    void hardwareEncoderSearch()
    {
        QFETCH(bool, settingOn);
        QTemporaryDir nodes;
        const QString node = nodes.filePath(QStringLiteral("renderD128"));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), node));
        // The probe is given the temporary folder, whose only entry is the /dev/null symlink made
        // above, so a finished search can only report that node.
        KSTHardwareEncoderProbe probe(nodes.path());
        m_defaults->setValue(KSTCommandSettingsKeys::TranscodeUseHardwareAcceleratedEncoding, settingOn);
        auto delegate = makeDelegate(nullptr, nullptr, nullptr, &probe);
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
        QCOMPARE(delegate->windowManager().windowControllers().size(), 1);
        if (settingOn) {
            // The search completes after launch has returned, so the test polls for it with a
            // 30-second limit.
            QTRY_VERIFY_WITH_TIMEOUT(probe.hasSearched(), 30000);
            QCOMPARE(probe.device(), node);
            return;
        }
        // With the setting off, launch alone must not have searched.
        QVERIFY(!probe.hasSearched());
        // Written straight to the delegate's defaults with no window call, so the search must
        // follow from the setting change alone.
        m_defaults->setValue(KSTCommandSettingsKeys::TranscodeUseHardwareAcceleratedEncoding, true);
        QTRY_VERIFY_WITH_TIMEOUT(probe.hasSearched(), 30000);
        QCOMPARE(probe.device(), node);
    }

    // Each row lists the builds launched in order and the history expected. A repeated build adds
    // nothing, while going back to an earlier build adds a fresh record instead of reusing the old
    // one.
    void versionHistory_data()
    {
        QTest::addColumn<QStringList>("launches");
        QTest::addColumn<QStringList>("recorded");

        QTest::newRow("first launch") << QStringList{"A"} << QStringList{"A"};
        QTest::newRow("same build again") << QStringList{"A", "A"} << QStringList{"A"};
        QTest::newRow("new build") << QStringList{"A", "B"} << QStringList{"A", "B"};
        QTest::newRow("back to an earlier build") << QStringList{"A", "B", "A"} << QStringList{"A", "B", "A"};
    }

    void versionHistory()
    {
        QFETCH(QStringList, launches);
        QFETCH(QStringList, recorded);
        // A fixed start time. Launch i is dated i days after it, so the date expected on any
        // record can be computed.
        const QDateTime start = QDateTime::fromSecsSinceEpoch(1700000000);
        for (qsizetype i = 0; i < launches.size(); ++i)
            KSTVersionHistory::recordRunningVersion(*m_defaults, launches[i], launches[i] + ".0", start.addDays(i));
        // Flushed to the file so that the reread below sees what a new process would see.
        m_defaults->sync();
        // Read back from the file, as the next launch would.
        KSTUserDefaults reread(m_defaults->fileName());
        const QVariantList history = KSTVersionHistory::history(reread);
        QCOMPARE(history.size(), recorded.size());
        for (qsizetype i = 0; i < history.size(); ++i) {
            const QVariantMap record = history[i].toMap();
            // Each record has exactly these three keys. QVariantMap::keys() returns keys in sorted
            // order, which fixes the order compared here.
            QCOMPARE(record.keys(), (QStringList{"BundleVersion", "Date", "ShortBundleVersion"}));
            QCOMPARE(record.value("BundleVersion").toString(), recorded[i]);
            QCOMPARE(record.value("ShortBundleVersion").toString(), recorded[i] + ".0");
        }
        // The last record is dated by the launch that changed the build last.
        qsizetype changed = 0;
        // Finds the last launch whose build differs from the previous one. For example, A, B, A
        // gives 2, and A, A gives 0, because a repeated build keeps the earlier record and its
        // date.
        for (qsizetype i = 1; i < launches.size(); ++i)
            if (launches[i] != launches[i - 1])
                changed = i;
        QCOMPARE(history.last().toMap().value("Date").toDateTime(), start.addDays(changed));
    }

    // While the guard reports an upload, a quit request asks first. Continue Upload keeps both
    // windows open, and Quit Anyway terminates and closes them without a further question.
    void quitWhileAReportUploads()
    {
        auto delegate = makeDelegate();
        FakeQuitGuard guard;
        guard.uploading = true;
        guard.window.show();
        delegate->setQuitGuard(&guard);
        delegate->applicationDidFinishLaunching();
        // A second window, so the later count of 2 shows that cancelling the quit closed none of
        // them.
        delegate->windowManager().newWindow();
        QSignalSpy terminating(delegate.get(), &KSTAppDelegate::willTerminate);

        delegate->requestQuit();
        QTRY_VERIFY(activeAlert());
        QMessageBox *alert = activeAlert();
        QCOMPARE(alert->parentWidget(), &guard.window);
        QCOMPARE(alert->text(), QStringLiteral("Are you sure you want to quit?"));
        QCOMPARE(alert->informativeText(),
                 QStringLiteral("Kestro is still uploading your problem report.\nDo you want to stop the upload?"));
        // A repeat request while the alert is open neither quits nor opens a second alert. The
        // alert that is answered next is still the first one.
        delegate->requestQuit(); // asked already
        clickButton(alert, QStringLiteral("Continue Upload"));
        QTRY_VERIFY(!activeAlert());
        QCOMPARE(terminating.size(), 0);
        QCOMPARE(delegate->windowManager().windowControllers().size(), 2);

        delegate->requestQuit();
        QTRY_VERIFY(activeAlert());
        clickButton(activeAlert(), QStringLiteral("Quit Anyway"));
        // willTerminate fires exactly once, and only after Quit Anyway.
        QTRY_COMPARE(terminating.size(), 1);
        // Closing the windows while quitting asked nothing more.
        QTRY_VERIFY(delegate->windowManager().windowControllers().isEmpty());
        QVERIFY(!activeAlert());
        QVERIFY(delegate->isTerminating());
    }

    // With no upload in progress, closing the only window quits at once. willTerminate is emitted
    // before close() returns, since it is counted without waiting, and no alert appears.
    void quitWhenIdleAsksNothing()
    {
        auto delegate = makeDelegate();
        FakeQuitGuard guard;
        delegate->setQuitGuard(&guard);
        delegate->applicationDidFinishLaunching();
        QSignalSpy terminating(delegate.get(), &KSTAppDelegate::willTerminate);
        // The last window closing is a quit request.
        delegate->windowManager().currentPlayerWindowController()->window()->close();
        QCOMPARE(terminating.size(), 1);
        QVERIFY(!activeAlert());
    }

    // The Dock menu as the current window's state allows, and the same items by name.
    void dockMenu_data()
    {
        // enabled is listed in menu order: Play/Pause, Stop, Previous, Next. Stopped with the
        // first of two items selected, Previous is off and Next is on; with the last item selected
        // the two are reversed. Only a playing session enables Stop and changes the first title to
        // Pause.
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("firstTitle");
        QTest::addColumn<QList<bool>>("enabled");

        QTest::newRow("no window") << "no window"
                                   << "Play" << QList<bool>{false, false, false, false};
        QTest::newRow("empty window") << "empty"
                                      << "Play" << QList<bool>{false, false, false, false};
        QTest::newRow("stopped, first of two") << "first"
                                               << "Play" << QList<bool>{true, false, false, true};
        QTest::newRow("stopped, last of two") << "last"
                                              << "Play" << QList<bool>{true, false, true, false};
        QTest::newRow("playing on a receiver") << "playing"
                                               << "Pause" << QList<bool>{true, true, false, true};
    }

    void dockMenu()
    {
        QFETCH(QString, state);
        QFETCH(QString, firstTitle);
        QFETCH(QList<bool>, enabled);
        auto delegate = makeDelegate();
        // Declared outside the branch so the device outlives the menu checks below.
        std::shared_ptr<TestDevice> device;
        if (state != QLatin1String("no window")) {
            KSTPlayerWindowController *window = delegate->windowManager().newWindow();
            if (state != QLatin1String("empty")) {
                window->playlist().insertItems({loadedMovie(m_clip), loadedMovie(m_clip)}, 0);
                // The selection decides which of Previous and Next the menu enables.
                window->playlist().setSelectionIndexes({state == QLatin1String("last") ? 1 : 0});
            }
            if (state == QLatin1String("playing")) {
                device = TestDevice::create(QStringLiteral("Den"), QByteArray("AA"));
                // Sessions made for this device connect at once, so playback can reach the session
                // without waiting for a connection.
                device->configureSession = [](FakeRemoteSession &session) { session.connectsAtOnce = true; };
                device->resolveNow();
                window->player().setRemoteDevice(device);
                window->player().setPlaying(true);
                // Waits until the session has received exactly one play command, then moves it to
                // Playing so that the player reports an active session.
                QTRY_VERIFY(device->lastSession() && device->lastSession()->count("play") == 1);
                device->lastSession()->moveTo(KSTRemoteSession::State::Playing);
                QVERIFY(window->player().hasActiveSession());
            }
        }
        // The test takes ownership of the returned menu, and the unique_ptr deletes it when the
        // test ends.
        std::unique_ptr<QMenu> menu(delegate->applicationDockMenu());
        const QList<QAction *> actions = menu->actions();
        QCOMPARE(actions.size(), 4);
        QCOMPARE(actions[0]->text(), firstTitle);
        QCOMPARE(actions[1]->text(), QStringLiteral("Stop"));
        QCOMPARE(actions[2]->text(), QStringLiteral("Previous"));
        QCOMPARE(actions[3]->text(), QStringLiteral("Next"));
        // The menu always has the same four items in the same order. Only their enabled flags and
        // the first title change with the state.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(actions[i]->isEnabled(), enabled[i]);
        // By name, as `kestro --action` asks: a disabled item does nothing.
        for (int i = 0; i < 4; ++i)
            if (!enabled[i])
                QVERIFY(!delegate->activateDockAction(KSTAppDelegate::DockActionNames[i]));
        // An unknown name is refused in every state.
        QVERIFY(!delegate->activateDockAction(QStringLiteral("rewind")));
        if (state == QLatin1String("first")) {
            // In the "first" state, play-pause starts playback and next moves the selection from 0
            // to 1. Each call reports success.
            QVERIFY(delegate->activateDockAction(QStringLiteral("play-pause")));
            QVERIFY(delegate->activateDockAction(QStringLiteral("next")));
            KSTPlayerWindowController *window = delegate->windowManager().currentPlayerWindowController();
            QVERIFY(window->player().isPlaying());
            QCOMPARE(window->playlist().selectionIndex(), 1);
        }
    }
};

QTEST_MAIN(TestAppDelegate)
#include "tst_app_delegate.moc"
