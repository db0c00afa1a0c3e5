#include "../ui/PlayerWindowParts.h"
#include "LogCapture.h"
#include "PlayerTestSupport.h"
#include "app/KSTAppDelegate.h"
#include "app/KSTAppSettingsKeys.h"
#include "app/KSTWindowManager.h"
#include "media/KSTSnapshotImage.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "playback/KSTPlaylist.h"
#include "ui/KSTMovieViewController.h"
#include "ui/KSTPlayerViewController.h"
#include "ui/KSTPlayerWindowController.h"
#include "ui/drawer/KSTPlaylistDrawerViewController.h"
#include "ui/window/KSTPlayerWindowStateFile.h"
#include "util/KSTUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace PlayerTestSupport;

namespace {

unsigned modeOf(const QString &path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

} // namespace

// Each player window's state file: written after changes and at quit, removed when the user closes the
// window, read back at launch as the restoration switch says.
class TestWindowRestoration : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    QTemporaryDir m_tools;
    std::unique_ptr<KSTUserDefaults> m_defaults;
    KSTPlayerWindowEnvironment m_environment;
    QString m_clip;
    QString m_states; // the state folder of the current test

    std::unique_ptr<KSTWindowManager> makeManager()
    {
        auto manager =
            std::make_unique<KSTWindowManager>([this] { return new KSTPlayerWindowController(m_environment); });
        manager->setStateFolder(m_states);
        return manager;
    }

    QStringList stateFiles() const { return QDir(m_states).entryList(QDir::Files | QDir::Hidden); }

    // A window of the manager playing nothing with the clip selected at `position`, its state written.
    KSTPlayerWindowController *windowWithClip(KSTWindowManager &manager, double position)
    {
        KSTPlayerWindowController *window = manager.newWindow();
        QSignalSpy written(manager.stateFile(window), &KSTPlayerWindowStateFile::written);
        window->playlist().insertItems({loadedMovie(m_clip)}, 0);
        window->playlist().setSelectionIndexes({0});
        window->player().setPosition(position);
        if (!written.wait(10000))
            qFatal("the window state was not written");
        return window;
    }

private slots:
    void initTestCase()
    {
        isolateSettings(m_folder);
        QVERIFY(useProbeOnlyTools(m_tools));
        m_clip = m_folder.filePath(QStringLiteral("a.mp4"));
        QVERIFY(makeClip(m_clip, 30));
        m_defaults = makeDefaults(m_folder.filePath(QStringLiteral("settings.ini")));
        m_defaults->setValue(KSTPlaybackSettingsKeys::EnableConnectOnLoad, false);
        m_environment.defaults = m_defaults.get();
        m_environment.playbackSessions = loopbackSessions(*m_defaults);
    }

    void init()
    {
        // A folder per test row: a row that fails leaves nothing behind for the next.
        m_states = m_folder.filePath(
            QStringLiteral("state-%1-%2/kestro/windows")
                .arg(QString::fromLatin1(QTest::currentTestFunction()), QString::fromLatin1(QTest::currentDataTag())));
        m_defaults->setValue(KSTAppSettingsKeys::ApplePersistenceIgnoreState, false);
    }

    // A burst of changes gives one write, of a file and folder the user alone can read.
    void burstOfChangesWritesOnce()
    {
        auto manager = makeManager();
        KSTPlayerWindowController *window = windowWithClip(*manager, 1);
        KSTPlayerWindowStateFile *stateFile = manager->stateFile(window);
        QSignalSpy written(stateFile, &KSTPlayerWindowStateFile::written);
        for (int i = 1; i <= 20; ++i)
            window->player().setPosition(i);
        QVERIFY(written.wait(10000));
        QVERIFY(!stateFile->isWritePending());
        QCOMPARE(written.size(), 1);
        // Atomic replacement leaves no temporary file behind.
        QCOMPARE(stateFiles(), QStringList{QFileInfo(stateFile->path()).fileName()});
        QCOMPARE(modeOf(stateFile->path()), 0600u);
        QCOMPARE(modeOf(m_states), 0700u);

        QFile file(stateFile->path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        KSTPlayerWindowController restored(m_environment);
        QVERIFY(restored.restoreState(file.readAll()));
        QCOMPARE(restored.player().position(), 20.0);
    }

    // The playlist drawer's height is kept whether it is shown or not: the window resized with the drawer shown,
    // the drawer hidden, the application quit and started again, showing the drawer gives back that height.
    void drawerHeightSurvivesARelaunch()
    {
        // Within the offscreen screen's 800 × 600.
        const QSize resized(700, 560);
        {
            auto manager = makeManager();
            KSTPlayerWindowController *window = windowWithClip(*manager, 1);
            KSTPlaylistDrawerViewController &drawer = window->playlistViewController();
            drawer.sizing().setAnimationDuration(0);
            QVERIFY(QTest::qWaitForWindowExposed(window->window()));
            window->togglePlaylistVisibility();
            // Opened, and following the window's height again.
            QTRY_VERIFY(!drawer.view()->isHidden() && drawer.view()->maximumHeight() == QWIDGETSIZE_MAX);
            // The window's own bounds follow once its layout has taken the drawer's in.
            QTRY_VERIFY(window->window()->maximumHeight() >= resized.height());
            window->window()->resize(resized);
            QTRY_COMPARE(window->window()->size(), resized);
            QTRY_COMPARE(drawer.view()->height(), resized.height() - partOf<KSTPlayerViewController>(*window).height());
            QVERIFY(drawer.view()->height() != drawer.sizing().initialHeight());
            window->togglePlaylistVisibility();
            QTRY_VERIFY(drawer.view()->isHidden());
            QTRY_COMPARE(window->window()->height(), partOf<KSTPlayerViewController>(*window).height());
            manager->saveWindowStatesForQuit();
            window->window()->close();
        }
        auto relaunched = makeManager();
        QCOMPARE(relaunched->restorePlayerWindows(), 1);
        KSTPlayerWindowController *window = relaunched->currentPlayerWindowController();
        QVERIFY(window);
        KSTPlaylistDrawerViewController &drawer = window->playlistViewController();
        drawer.sizing().setAnimationDuration(0);
        QVERIFY(QTest::qWaitForWindowExposed(window->window()));
        QVERIFY(!drawer.isVisible());
        QTRY_COMPARE(window->window()->height(), partOf<KSTPlayerViewController>(*window).height());
        window->togglePlaylistVisibility();
        QTRY_COMPARE(window->window()->size(), resized);
        QCOMPARE(drawer.view()->height(), resized.height() - partOf<KSTPlayerViewController>(*window).height());
    }

    void closingAndQuitting_data()
    {
        QTest::addColumn<bool>("quitting");
        QTest::newRow("the user closes the window") << false;
        QTest::newRow("quitting closes it") << true;
    }

    void closingAndQuitting()
    {
        QFETCH(bool, quitting);
        {
            auto manager = makeManager();
            KSTPlayerWindowController *window = windowWithClip(*manager, 7);
            const QString path = manager->stateFile(window)->path();
            // A change just before quitting still reaches the file.
            window->player().setPosition(12);
            if (quitting)
                manager->saveWindowStatesForQuit();
            window->window()->close();
            QCOMPARE(QFile::exists(path), quitting);
        }
        auto relaunched = makeManager();
        QCOMPARE(relaunched->restorePlayerWindows(), quitting ? 1 : 0);
        QCOMPARE(relaunched->windowControllers().size(), quitting ? 1 : 0);
        if (!quitting)
            return;
        KSTPlayerWindowController *window = relaunched->currentPlayerWindowController();
        QVERIFY(window);
        QVERIFY(window->window()->isVisible());
        QCOMPARE(window->playlist().count(), 1);
        QCOMPARE(window->player().position(), 12.0);
        QVERIFY(!window->player().isPlaying());
        // The restored window keeps its state in one file, its own.
        QCOMPARE(stateFiles(), QStringList{QFileInfo(relaunched->stateFile(window)->path()).fileName()});
    }

    // A file that is no window state: one warning, the file moved aside, its window empty; the others restored.
    void unreadableFileAtLaunch_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not CBOR") << QByteArray("\xff\xfe garbage", 10);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("a list") << QByteArray("\x83\x01\x02\x03", 4);
        QTest::newRow("unknown format") << QByteArray("\xa1\x66"
                                                      "format\x18\x63",
                                                      10);
    }

    void unreadableFileAtLaunch()
    {
        QFETCH(QByteArray, bytes);
        {
            auto manager = makeManager();
            windowWithClip(*manager, 3);
            manager->saveWindowStatesForQuit();
        }
        const QString bad = QDir(m_states).filePath(QStringLiteral("bad.cbor"));
        QVERIFY(KSTGeneratedClips::writeFile(bad, bytes));

        LogCapture log;
        auto manager = makeManager();
        QCOMPARE(manager->restorePlayerWindows(), 2);
        QCOMPARE(log.texts(KSTLogFlagWarning).filter(QStringLiteral("bad.cbor")).size(), 1);
        QVERIFY(!QFile::exists(bad));
        QCOMPARE(QDir(m_states).entryList({QStringLiteral("bad.cbor.bad-*")}).size(), 1);
        QList<qsizetype> counts;
        for (KSTPlayerWindowController *window : manager->windowControllers())
            counts << window->playlist().count();
        std::sort(counts.begin(), counts.end());
        QCOMPARE(counts, (QList<qsizetype>{0, 1}));
        QDir(m_states).removeRecursively();
    }

    // A restored movie whose file is still there keeps the facts it was saved with: no probe, its artwork in colour
    // and its playback session made as the window comes back. One whose file went away is drawn grey, has no
    // session, and is loaded again when played.
    void restoredMovieFindsItsFile_data()
    {
        QTest::addColumn<bool>("fileRemoved");
        QTest::newRow("file in place") << false;
        QTest::newRow("file removed") << true;
    }

    void restoredMovieFindsItsFile()
    {
        QFETCH(bool, fileRemoved);
        const QString clip = m_folder.filePath(QStringLiteral("%1.mp4").arg(QTest::currentDataTag()));
        const QString frame = clip + QStringLiteral(".png");
        QVERIFY(makeClip(clip, 10));
        QVERIFY(KSTGeneratedClips::ffmpeg({"-i", clip, "-frames:v", "1", frame}));
        QFile frameFile(frame);
        QVERIFY(frameFile.open(QIODevice::ReadOnly));
        const KSTSnapshotImagePtr snapshot = KSTSnapshotImage::fromData(frameFile.readAll());
        QVERIFY(snapshot && !snapshot->image().allGray());
        {
            auto manager = makeManager();
            KSTPlayerWindowController *window = manager->newWindow();
            const KSTMoviePtr movie = loadedMovie(clip);
            QVERIFY(movie);
            window->playlist().insertItems({movie}, 0);
            window->playlist().setSelectionIndexes({0});
            // This test's ffmpeg makes no snapshots: the window's own attempt ends before the real frame is set.
            QTRY_VERIFY_WITH_TIMEOUT(movie->snapshotOperation()->isFinished(), 30000);
            movie->setSnapshotImage(snapshot);
            QVERIFY(window->player().playbackSession());
            manager->saveWindowStatesForQuit();
            window->window()->close();
        }
        if (fileRemoved)
            QVERIFY(QFile::remove(clip));

        LogCapture log;
        auto relaunched = makeManager();
        QCOMPARE(relaunched->restorePlayerWindows(), 1);
        KSTPlayerWindowController *window = relaunched->currentPlayerWindowController();
        QVERIFY(window);
        const KSTMoviePtr movie = window->player().movie();
        QVERIFY(movie);
        QCOMPARE(movie->needsReload(), fileRemoved);
        QCOMPARE(window->player().playbackSession() != nullptr, !fileRemoved);
        const QImage artwork = partOf<KSTPlayerViewController>(*window).movieViewController()->currentImage();
        QVERIFY(!artwork.isNull());
        QCOMPARE(artwork.allGray(), fileRemoved);
        QCOMPARE(log.texts(KSTLogFlagInfo).filter(QStringLiteral("Could not resolve bookmark")).size(),
                 fileRemoved ? 1 : 0);
        QDir(m_states).removeRecursively();
    }

    // The application restores the windows at launch unless the restoration switch is off.
    void restorationSwitch_data()
    {
        QTest::addColumn<bool>("ignoreState");
        QTest::newRow("restoring") << false;
        QTest::newRow("switched off") << true;
    }

    void restorationSwitch()
    {
        QFETCH(bool, ignoreState);
        {
            auto manager = makeManager();
            windowWithClip(*manager, 3);
            manager->saveWindowStatesForQuit();
        }
        m_defaults->setValue(KSTAppSettingsKeys::ApplePersistenceIgnoreState, ignoreState);
        KSTAppDelegate delegate({}, m_environment);
        delegate.windowManager().setStateFolder(m_states);
        delegate.applicationWillFinishLaunching();
        delegate.applicationDidFinishLaunching();
        QCOMPARE(delegate.windowManager().windowControllers().size(), 1);
        QCOMPARE(delegate.windowManager().windowControllers().first()->playlist().count(), ignoreState ? 0 : 1);
        QDir(m_states).removeRecursively();
    }
};

QTEST_MAIN(TestWindowRestoration)
#include "tst_window_restoration.moc"
