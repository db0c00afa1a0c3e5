// Time from play() on a connected KSTChromecastSession to the LOAD arriving at the in-process test receiver (the
// media receiver already running, so the session joins it), against a reference in the same run: a connected
// HYDeviceManager joining the application and its HYMediaControlChannel sending LOAD with the address known. The
// session adds the address lookup, run beside the join. Median of 200 runs of each, interleaved; target ratio 1.2.

#include "../BenchDryRun.h"
#include "PlayerTestSupport.h"
#include "cast/KSTChromecastDevice.h"
#include "cast/KSTChromecastSession.h"
#include "cast/halyard/HYCastNamespaces.h"
#include "cast/halyard/HYDevice.h"

#include "../../tests/cast/support/fake_net_service.h"
#include "../../tests/cast/support/test_cast_receiver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace PlayerTestSupport;

namespace {

// With 200 runs, median() picks the 101st smallest time (index 100), the upper of the two middle
// values.
constexpr int kRuns = 200;

// Nanoseconds from `start` until the receiver has a LOAD; -1 when none came.
template <class Start>
qint64 timeToLoad(TestCastReceiver &receiver, Start start)
{
    // -1 marks "no LOAD yet". The `elapsed < 0` test below keeps only the first media LOAD. If
    // none arrives within the 10 s wait, -1 is returned.
    qint64 elapsed = -1;
    QElapsedTimer clock;
    // Connected before the clock starts, so a LOAD delivered while start() is still running is
    // caught too.
    const QMetaObject::Connection connection =
        QObject::connect(&receiver, &TestCastReceiver::messageReceived, [&](const ReceivedCastMessage &message) {
            if (elapsed < 0 && message.protocolNamespace == HYCastNamespace::media && message.type() == u"LOAD")
                elapsed = clock.nsecsElapsed();
        });
    clock.start();
    start();
    // Runs the event loop so the receiver can read its socket. It gives up after 10 000 ms.
    QTest::qWaitFor([&] { return elapsed >= 0; }, 10000);
    // The slot captures `elapsed` and `clock` by reference. It must not fire after this function
    // returns, when both are gone.
    QObject::disconnect(connection);
    return elapsed;
}

// Takes the vector by value, so the caller's order is kept. The callers always pass kRuns values,
// so the index is in range.
qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const bool dryRun = KSTBenchDryRun::requested(argc, argv);
    // Only filled when unset, so a tools folder given in the environment wins.
    if (qEnvironmentVariableIsEmpty("KESTRO_TOOLS_DIR"))
        qputenv("KESTRO_TOOLS_DIR", KST_TOOLS_DIR);
    QTemporaryDir folder;
    QTemporaryDir tools;
    isolateSettings(folder);
    const QString clip = folder.filePath(QStringLiteral("bench.mkv"));
    if (!useProbeOnlyTools(tools) || !makeClip(clip, 10))
        return 1;
    const KSTMoviePtr movie = loadedMovie(clip);
    const std::unique_ptr<KSTUserDefaults> defaults = makeDefaults(folder.filePath(QStringLiteral("bench.ini")));
    KSTError error;
    const std::shared_ptr<KSTPlaybackSession> playback(
        movie ? KSTPlaybackSession::initWithMovie(movie, KSTPlaybackSessionSettings::fromUserDefaults(*defaults),
                                                  &error, {QHostAddress::LocalHost, 0})
              : nullptr);
    if (!playback)
        return 1;

    TestCastReceiver receiver;
    // The media receiver is already running, so both the session and the reference join it instead
    // of launching it.
    receiver.addApplication(HYDefaultMediaReceiverApplicationID);
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(playback->serverPort());

    std::vector<qint64> sessionTimes;
    std::vector<qint64> referenceTimes;
    // Each run times the session and then the reference, so a change in machine load falls on both
    // series alike.
    for (int run = 0; run < kRuns; ++run) {
        {
            auto service = std::make_unique<FakeNetService>();
            // The fake service reports itself resolved to the receiver's port on localhost.
            service->resolved = true;
            service->resolvedHostName = QStringLiteral("receiver.local.");
            service->resolvedPort = receiver.port();
            service->resolvedAddresses = {QHostAddress::LocalHost};
            const auto device = std::make_shared<KSTChromecastDevice>(std::move(service));
            // Scoped to this block, so each run builds and connects a new device and session.
            KSTChromecastSession session(device, KSTChromecastSessionSettings::fromDefaults(*defaults));
            session.connect();
            if (!QTest::qWaitFor([&] { return session.isConnected() && receiver.isConnected(); }, 10000))
                return 1;
            // A dry run ends once the first session is connected, before anything is timed.
            if (dryRun)
                return 0;
            receiver.clearRecords();
            sessionTimes.push_back(timeToLoad(receiver, [&] { session.playStartInterval(playback, 0); }));
        }
        {
            HYDeviceManager manager(std::make_shared<HYDevice>("127.0.0.1", receiver.port()));
            manager.connect();
            if (!QTest::qWaitFor([&] { return manager.isConnected() && receiver.isConnected(); }, 10000))
                return 1;
            receiver.clearRecords();
            // Held outside the callback, so the channel passed to addChannel outlives the callback
            // that makes it.
            std::unique_ptr<HYMediaControlChannel> channel;
            referenceTimes.push_back(timeToLoad(receiver, [&] {
                manager.launchApplication(HYDefaultMediaReceiverApplicationID,
                                          [&](const std::optional<HYApplication> &joined, const HYOptionalError &) {
                                              // A failed join sends no LOAD. timeToLoad then
                                              // returns -1, and the check after both parts ends
                                              // the run.
                                              if (!joined)
                                                  return;
                                              channel = std::make_unique<HYMediaControlChannel>(*joined);
                                              manager.addChannel(channel.get());
                                              channel->loadMediaItem(
                                                  HYMediaItem(url, HYMediaItem::StreamLive,
                                                              QStringLiteral("application/vnd.apple.mpegurl"),
                                                              HYMediaItemMetadata(movie->title()), {}, std::nullopt),
                                                  true, 0.0);
                                          });
            }));
        }
        // Checked after both parts, so a missing LOAD from either one stops the benchmark with
        // exit code 1.
        if (sessionTimes.back() < 0 || referenceTimes.back() < 0) {
            std::fprintf(stderr, "run %d: no LOAD arrived\n", run);
            return 1;
        }
    }

    const qint64 sessionMedian = median(sessionTimes);
    const qint64 referenceMedian = median(referenceTimes);
    // For example, a 12 ms session median against a 10 ms reference gives 1.20, which still meets
    // the target.
    const double ratio = double(sessionMedian) / double(referenceMedian);
    std::printf("cast_session_bench: play() to LOAD at the receiver, median of %d runs each (a join)\n", kRuns);
    std::printf("  reference (manager join + media channel LOAD): %8.3f ms\n", referenceMedian / 1e6);
    std::printf("  KSTChromecastSession (join + address lookup):  %8.3f ms\n", sessionMedian / 1e6);
    std::printf("  ratio %.2f (target <= 1.2)%s\n", ratio, ratio <= 1.2 ? "" : "  ABOVE TARGET");
    return 0;
}
