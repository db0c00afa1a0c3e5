// How soon a receiver gets its first segment through the movie player, on a 90-s 1280x720 H.264 + AAC clip:
// from setMovie + setPlaying(true) on a resolved device whose session connects at once, to the last byte of
// segment 0 (and, from position 60, of segment 12) fetched by that session; against a playback session made
// directly for the same loaded movie, the same segment fetched by the same client. Each figure is the median of
// three alternating rounds. Target <= 1.1.
// Measure a build configured with -DKST_SANITIZE=OFF.

#include "../BenchClip.h"
#include "../BenchReceiver.h"
#include "PlayerTestSupport.h"
#include "TestDevice.h"
#include "playback/KSTMoviePlayer.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>

namespace {

constexpr int kRounds = 3;

double throughPlayer(KSTUserDefaults &defaults, const KSTMoviePtr &movie, double position, SegmentClient &client)
{
    movie->setProgress(position);
    KSTMoviePlayer player(defaults);
    player.setPlaybackSessionFactory(PlayerTestSupport::loopbackSessions(defaults));
    const auto device = TestDevice::create(QStringLiteral("Bench"), QByteArray("BE:NC:H0"));
    device->makeSession = [&client](std::shared_ptr<KSTRemoteDevice> device) {
        return std::make_shared<FetchingSession>(std::move(device), client);
    };
    device->resolveNow();
    player.setRemoteDevice(device);
    const Clock::time_point start = Clock::now();
    player.setMovie(movie);
    player.setPlaying(true);
    const Clock::time_point arrived = client.wait();
    return std::chrono::duration<double>(arrived - start).count();
}

double direct(KSTUserDefaults &defaults, const KSTMoviePtr &movie, double position, SegmentClient &client)
{
    const Clock::time_point start = Clock::now();
    KSTError error;
    const auto session = PlayerTestSupport::loopbackSessions(defaults)(movie, &error);
    if (!session)
        qFatal("no session: %s", qUtf8Printable(error.localizedDescription()));
    client.fetch(session->serverPort(), qint64(position) / 5);
    const Clock::time_point arrived = client.wait();
    return std::chrono::duration<double>(arrived - start).count();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    qputenv("KESTRO_TOOLS_DIR", KST_TOOLS_DIR);
    QTemporaryDir settings;
    PlayerTestSupport::isolateSettings(settings);
    const auto defaults = PlayerTestSupport::makeDefaults(settings.filePath(QStringLiteral("bench.ini")));
    const KSTMoviePtr movie = PlayerTestSupport::loadedMovie(makeBenchClip(QStringLiteral(KST_BENCH_DATA_DIR), 90));
    if (!movie)
        qFatal("cannot load the clip");
    SegmentClient client;
    std::printf("%-28s %10s %10s %8s\n", "figure", "player s", "direct s", "ratio");
    for (const double position : {0.0, 60.0}) {
        std::vector<double> player, reference;
        for (int round = 0; round < kRounds; ++round) {
            player.push_back(throughPlayer(*defaults, movie, position, client));
            reference.push_back(direct(*defaults, movie, position, client));
        }
        const QString name = QStringLiteral("last byte of segment %1").arg(qint64(position) / 5);
        std::printf("%-28s %10.3f %10.3f %8.2f\n", qPrintable(name), median(player), median(reference),
                    median(player) / median(reference));
    }
    return 0;
}
