// The application launched in this process plays what the command line opened on a receiver that pulls the real
// HLS presentation over loopback: the real segmenting front-end serves, stock ffmpeg plays.

#include "FakeDiscoveryManager.h"
#include "PlayerTestSupport.h"
#include "PullingReceiverSession.h"
#include "TestDevice.h"
#include "app/KSTAppDelegate.h"
#include "app/KSTWindowManager.h"
#include "media/KSTMovieUserInfoLibrary.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "playback/KSTPlaylist.h"
#include "playback/KSTPlaylistHistory.h"
#include "streaming/KSTPlaybackSession.h"
#include "ui/KSTPlayerWindowController.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using namespace PlayerTestSupport;

namespace {

constexpr int Watchdog = 120000; // ms; turns a hang into a failure, never a measure

} // namespace

class TestPlayThrough : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;

private slots:
    // Settings and the user data folder live in the temporary folder, so the movie user info
    // library writes there; then two short clips, one MP4 and one Matroska.
    void initTestCase()
    {
        isolateSettings(m_folder);
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_folder.filePath(QStringLiteral("data"))));
        QVERIFY(makeClip(m_folder.filePath(QStringLiteral("a.mp4")), 2));
        QVERIFY(makeClip(m_folder.filePath(QStringLiteral("b.mkv")), 2));
    }

    // Drives the delegate through launch, opens both files, checks resume, the chosen receiver and
    // the served playlist, then plays both to their end and closes the window.
    void playsWhatTheCommandLineOpened()
    {
        auto defaults = makeDefaults(m_folder.filePath(QStringLiteral("kestro.ini")));
        // Finished movies go to the history, which so records each end of a movie.
        defaults->setValue(KSTPlaybackSettingsKeys::MoveWatchedMoviesToHistory, true);
        const QUrl a = QUrl::fromLocalFile(m_folder.filePath(QStringLiteral("a.mp4")));
        const QUrl b = QUrl::fromLocalFile(m_folder.filePath(QStringLiteral("b.mkv")));

        FakeDiscoveryManager airplay;
        FakeDiscoveryManager chromecast;
        const auto device = TestDevice::create(QStringLiteral("Living Room"), QByteArray("AA:AA"));
        // Sessions on this device pull the served presentation over loopback, as a real receiver
        // would.
        device->makeSession = [](std::shared_ptr<KSTRemoteDevice> device) {
            return KSTRemoteSession::create<PullingReceiverSession>(std::move(device));
        };
        device->resolveNow();
        // Only the first discovery manager lists the device; the second stays empty.
        airplay.setDevices({device});

        KSTAppDelegate::LaunchSteps steps;
        steps.prepareUserInfoFolder = [] { QVERIFY(KSTMovieUserInfoLibrary::shared().prepareStandardFolder()); };
        KSTPlayerWindowEnvironment environment;
        environment.defaults = defaults.get();
        environment.playbackSessions = loopbackSessions(*defaults);
        KSTAppDelegate delegate(std::move(steps), environment);
        QSignalSpy terminating(&delegate, &KSTAppDelegate::willTerminate);

        // After the first launch step the user info folder is ready, so a's stored progress can be
        // set before anything is opened.
        delegate.applicationWillFinishLaunching();
        {
            // Where a was left last time.
            const KSTMoviePtr earlier = loadedMovie(a.toLocalFile());
            QVERIFY(earlier);
            earlier->setProgress(0.5);
            // Written out now, so loading a reads 0.5 back and the player starts there.
            KSTMovieUserInfoLibrary::shared().flushWrites();
        }
        delegate.setDiscoveryManagers(&airplay, &chromecast);
        delegate.applicationDidFinishLaunching();
        airplay.setSearching(false);
        chromecast.setSearching(false);
        // Both files go into one window, in the order given.
        delegate.openURLs({a, b});

        KSTWindowManager &windows = delegate.windowManager();
        QCOMPARE(windows.windowControllers().size(), 1);
        KSTPlayerWindowController &window = *windows.currentPlayerWindowController();
        KSTPlaylist &playlist = window.playlist();
        KSTMoviePlayer &player = window.player();
        QTRY_COMPARE_WITH_TIMEOUT(playlist.count(), 2, Watchdog);
        QCOMPARE(playlist.items().at(0)->title(), QStringLiteral("a.mp4"));
        QCOMPARE(playlist.items().at(1)->title(), QStringLiteral("b.mkv"));
        QCOMPARE(player.movie(), playlist.items().at(0));
        QCOMPARE(player.position(), 0.5);
        // Nothing here picks the device; the test only waits for the player to choose it.
        QTRY_COMPARE_WITH_TIMEOUT(player.remoteDevice(), std::shared_ptr<KSTRemoteDevice>(device), Watchdog);

        QVERIFY(player.playbackSession());
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(
            QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(player.playbackSession()->serverPort())))));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), Watchdog);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QVERIFY(reply->readAll().startsWith("#EXTM3U"));

        // The movies as the receiver starts loading them.
        QStringList started;
        // Records a title each time the player starts loading a movie; duplicates are removed
        // later because loading can change more than once per movie.
        connect(&player, &KSTMoviePlayer::loadingChanged, this, [&] {
            if (player.isLoading() && player.movie())
                started << player.movie()->title();
        });
        window.playPauseAction()->trigger();
        // Each finished movie moves to the history, so two history items mean both movies played
        // to their end.
        QTRY_COMPARE_WITH_TIMEOUT(window.playlist().playlistHistory()->items().size(), 2, Watchdog);
        started.removeDuplicates();
        QCOMPARE(started, (QStringList{"a.mp4", "b.mkv"}));
        QVERIFY(!player.isPlaying());

        // Closing the only window ends the session and the application: willTerminate is emitted
        // exactly once and every ffmpeg child process must exit.
        window.window()->close();
        QVERIFY(!player.playbackSession());
        QCOMPARE(terminating.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(ffmpegDescendants().isEmpty(), Watchdog);
    }
};

QTEST_MAIN(TestPlayThrough)
#include "tst_play_through.moc"
