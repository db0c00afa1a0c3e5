// A playlist played through on a receiver that pulls the real HLS presentation over loopback: the real
// segmenting front-end serves, stock ffmpeg plays.

#include "PlayerTestSupport.h"
#include "PullingReceiverSession.h"
#include "TestDevice.h"
#include "TestWindow.h"
#include "playback/KSTPlaylist.h"

#include <QTest>

using namespace PlayerTestSupport;

namespace {

constexpr int Watchdog = 120000; // ms; turns a hang into a failure, never a measure

// A player, its playlist and window, and a resolved device whose sessions pull.
struct Rig
{
    explicit Rig(KSTUserDefaults &defaults)
        : player(defaults)
        , playlist(defaults)
        , window(player, playlist)
    {
        player.setPlaybackSessionFactory(loopbackSessions(defaults));
        device = TestDevice::create(QStringLiteral("Living Room"), QByteArray("AA:AA"));
        device->makeSession = [](std::shared_ptr<KSTRemoteDevice> device) {
            return KSTRemoteSession::create<PullingReceiverSession>(std::move(device));
        };
        device->resolveNow();
        player.setRemoteDevice(device);
    }

    KSTMoviePlayer player;
    KSTPlaylist playlist;
    TestWindow window;
    std::shared_ptr<TestDevice> device;
};

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void twoMoviesPlayInOrder();
    void releasingMidPlayLeavesNoProcess();

private:
    QTemporaryDir m_folder;
    std::unique_ptr<KSTUserDefaults> m_defaults;
};

void TestEndToEnd::initTestCase()
{
    QVERIFY(m_folder.isValid());
    isolateSettings(m_folder);
    QVERIFY(makeClip(m_folder.filePath(QStringLiteral("first.mkv")), 3));
    QVERIFY(makeClip(m_folder.filePath(QStringLiteral("second.mkv")), 3));
    QVERIFY(makeClip(m_folder.filePath(QStringLiteral("long.mkv")), 20));
    m_defaults = makeDefaults(m_folder.filePath(QStringLiteral("player.ini")));
}

void TestEndToEnd::twoMoviesPlayInOrder()
{
    Rig rig(*m_defaults);
    // The movies as the receiver starts loading them.
    QStringList started;
    rig.playlist.addURLs({QUrl::fromLocalFile(m_folder.filePath(QStringLiteral("first.mkv"))),
                          QUrl::fromLocalFile(m_folder.filePath(QStringLiteral("second.mkv")))},
                         true, nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(rig.playlist.count(), 2, Watchdog);
    QCOMPARE(rig.player.movie(), rig.playlist.items().first());
    QObject::connect(&rig.player, &KSTMoviePlayer::loadingChanged, &rig.player, [&] {
        if (rig.player.isLoading() && rig.player.movie())
            started << rig.player.movie()->title();
    });
    rig.player.setPlaying(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.window.finishedTitles.size(), 2, Watchdog);
    QCOMPARE(rig.window.finishedTitles, (QStringList{"first.mkv", "second.mkv"}));
    started.removeDuplicates();
    QCOMPARE(started, (QStringList{"first.mkv", "second.mkv"}));
    QVERIFY(rig.window.errors.isEmpty());
    QVERIFY(!rig.player.isPlaying());
    QVERIFY(!rig.player.playbackSession());
    QTRY_VERIFY_WITH_TIMEOUT(ffmpegDescendants().isEmpty(), Watchdog);
}

void TestEndToEnd::releasingMidPlayLeavesNoProcess()
{
    {
        Rig rig(*m_defaults);
        rig.playlist.addURLs({QUrl::fromLocalFile(m_folder.filePath(QStringLiteral("long.mkv")))}, true, nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(rig.playlist.count(), 1, Watchdog);
        rig.player.setPlaying(true);
        QTRY_VERIFY_WITH_TIMEOUT(rig.player.hasActiveSession() && rig.player.position() > 0, Watchdog);
        QVERIFY(!ffmpegDescendants().isEmpty()); // the receiver's ffmpeg at least
    }
    QTRY_VERIFY_WITH_TIMEOUT(ffmpegDescendants().isEmpty(), Watchdog);
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
