// How soon a receiver gets its first segment after a movie is opened in a running player window: from
// openURLs([clip]) on the window manager (connect-on-load on, the playlist replaced, one resolved receiver
// listed) to the first byte of segment 0 fetched by the receiver's session; against the engine's own steps for
// the same clip and receiver (KSTPlaylist::addURLs, then setMovie and setPlaying(true) on a bare player). The
// figure is the median of 20 alternating rounds. Target <= 1.1.
// Measure a build configured with -DKST_SANITIZE=OFF.

#include "../BenchClip.h"
#include "../BenchDryRun.h"
#include "../BenchReceiver.h"
#include "FakeDiscoveryManager.h"
#include "PlayerTestSupport.h"
#include "TestDevice.h"
#include "app/KSTWindowManager.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "playback/KSTPlaylist.h"
#include "ui/KSTPlayerWindowController.h"
#include "ui/common/KSTUISettingsKeys.h"

#include <QApplication>

#include <cstdio>

namespace {

constexpr int kRounds = 20;

std::shared_ptr<TestDevice> fetchingDevice(SegmentClient &client)
{
    const auto device = TestDevice::create(QStringLiteral("Bench"), QByteArray("BE:NC:H0"));
    device->makeSession = [&client](std::shared_ptr<KSTRemoteDevice> device) {
        return std::make_shared<FetchingSession>(std::move(device), client);
    };
    device->resolveNow();
    return device;
}

double throughWindow(KSTWindowManager &windows, const QUrl &clip, SegmentClient &client)
{
    const Clock::time_point start = Clock::now();
    windows.openURLs({clip});
    const Clock::time_point arrived = client.waitForFirstByte();
    // Stopped between rounds, so that each round connects afresh.
    windows.currentPlayerWindowController()->player().stop();
    return std::chrono::duration<double>(arrived - start).count();
}

double throughEngine(KSTUserDefaults &defaults, const std::shared_ptr<TestDevice> &device, const QUrl &clip,
                     SegmentClient &client)
{
    KSTMoviePlayer player(defaults);
    player.setPlaybackSessionFactory(PlayerTestSupport::loopbackSessions(defaults));
    player.setRemoteDevice(device);
    KSTPlaylist playlist(defaults);
    playlist.setPlayer(&player);
    const Clock::time_point start = Clock::now();
    playlist.addURLs({clip}, false, [&](const QList<KSTMoviePtr> &, const QList<KSTError> &, const QList<QUrl> &) {
        player.setMovie(playlist.selectedMovie());
        player.setPlaying(true);
    });
    const Clock::time_point arrived = client.waitForFirstByte();
    player.stop();
    return std::chrono::duration<double>(arrived - start).count();
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    qputenv("KESTRO_TOOLS_DIR", KST_TOOLS_DIR);
    QTemporaryDir settings;
    PlayerTestSupport::isolateSettings(settings);
    const auto defaults = PlayerTestSupport::makeDefaults(settings.filePath(QStringLiteral("bench.ini")));
    defaults->setValue(KSTPlaybackSettingsKeys::EnableConnectOnLoad, true);
    defaults->setValue(KSTUISettingsKeys::EnableConnectAndPauseOnLoad, false);
    defaults->setValue(KSTUISettingsKeys::ReplacePlaylistWhenOpeningFiles, true);
    const QUrl clip = QUrl::fromLocalFile(makeBenchClip(QStringLiteral(KST_BENCH_DATA_DIR), 30));

    SegmentClient client;
    const auto device = fetchingDevice(client);
    FakeDiscoveryManager airplay;
    airplay.setDevices({device});
    KSTPlayerWindowEnvironment environment;
    environment.defaults = defaults.get();
    environment.airplayManager = &airplay;
    environment.playbackSessions = PlayerTestSupport::loopbackSessions(*defaults);
    KSTWindowManager windows([&environment] { return new KSTPlayerWindowController(environment); });
    windows.newWindow();
    // The window's automatic choice hands the listed receiver to its player on a later turn.
    while (!windows.currentPlayer()->remoteDevice())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (KSTBenchDryRun::requested(argc, argv))
        return 0;

    std::vector<double> window, engine;
    for (int round = 0; round < kRounds; ++round) {
        window.push_back(throughWindow(windows, clip, client));
        engine.push_back(throughEngine(*defaults, device, clip, client));
    }
    std::printf("%-34s %10s %10s %8s\n", "figure", "window s", "engine s", "ratio");
    std::printf("%-34s %10.3f %10.3f %8.2f\n", "open to first byte of segment 0", median(window), median(engine),
                median(window) / median(engine));
    return 0;
}
