// Loads a folder of 32 generated 5-second clips with KSTMovieLoader::loadFromURLs until the completion and, as the
// reference, runs one plain probe (streams and format, no packets) per clip through the process runner, QThread::idealThreadCount() at a
// time; prints the medians of 5 runs each and their ratio.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <vector>

#include "../BenchDryRun.h"
#include "command/KSTFFMPEGTaskFactory.h"
#include "loading/KSTMovieLoader.h"
#include "media/KSTMediaSettingsKeys.h"
#include "util/KSTProcess.h"
#include "util/KSTUserDefaults.h"

namespace {

// Timed rounds; median() then returns the one at index 2.
constexpr int kRuns = 5;
// Clips in the folder, and the exact count the loader must report.
constexpr int kClips = 32;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Makes a 5-second 320×180 H.264 + AAC clip. It succeeds only when ffmpeg exits normally with
// status 0.
bool makeClip(const QString &path)
{
    const auto process = KSTProcess::create(
        QStringLiteral("/usr/bin/ffmpeg"), {"-nostdin", "-v",      "error",   "-y",
                                            "-f",       "lavfi",   "-i",      "testsrc=size=320x180:rate=25:duration=5",
                                            "-f",       "lavfi",   "-i",      "sine=frequency=440:duration=5",
                                            "-c:v",     "libx264", "-preset", "ultrafast",
                                            "-pix_fmt", "yuv420p", "-c:a",    "aac",
                                            path});
    process->launch();
    const KSTProcessResult result = process->waitUntilFinished();
    return result.ending == KSTProcessResult::Ending::Exited && result.status == 0;
}

// The bare probes, a fixed number at a time, each started as soon as a slot frees.
void runBareProbes(const QList<QUrl> &urls)
{
    // All probe processes are created up front with their output collected, and they wait here
    // until a slot frees.
    std::deque<std::shared_ptr<KSTProcess>> waiting;
    for (const QUrl &url : urls) {
        const auto prober = KSTFFMPEGTaskFactory::probeTaskWithURLReference(KSTURLReference::create(url));
        prober->setStandardOutput(KSTProcess::Output::Collect);
        waiting.push_back(prober);
    }
    // At least one slot, whatever idealThreadCount() returns.
    const int width = std::max(1, QThread::idealThreadCount());
    std::vector<std::shared_ptr<KSTProcess>> running;
    while (!waiting.empty() || !running.empty()) {
        // Fills every free slot before waiting.
        while (int(running.size()) < width && !waiting.empty()) {
            running.push_back(waiting.front());
            waiting.pop_front();
            running.back()->launch();
        }
        // Waits on the earliest started probe, so a slot refills only when that one ends, even if
        // a later one has already finished.
        running.front()->waitUntilFinished();
        running.erase(running.begin());
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Ignored before any child process starts.
    KSTProcess::ignoreSigpipe();
    QTemporaryDir settings;
    // Points the configuration directory at the temporary one before the application is built.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    QGuiApplication app(argc, argv);
    KSTUserDefaults defaults(settings.filePath(QStringLiteral("Kestro.ini")));
    defaults.registerDefaults({{KSTMediaSettingsKeys::AudioTrackSelectionAdditionalLanguageCodes, QVariantList()},
                               {KSTMediaSettingsKeys::SubtitlesTrackSelectionAdditionalLocales, QVariantList()},
                               {KSTMediaSettingsKeys::EnableAutoselectSubtitles, true}});
    QTemporaryDir folder;
    QList<QUrl> urls;
    // Names are zero-padded to two digits, so clip 7 becomes "clip07.mkv".
    for (int index = 0; index < kClips; ++index) {
        const QString path = folder.filePath(QStringLiteral("clip%1.mkv").arg(index, 2, 10, QLatin1Char('0')));
        // Only clip00 is encoded; the other 31 are copies of it.
        if (index == 0 ? !makeClip(path) : !QFile::copy(folder.filePath("clip00.mkv"), path)) {
            std::fprintf(stderr, "could not generate the clips\n");
            return 1;
        }
    }
    // These URLs feed only the reference probes. The loader gets the folder itself and finds the
    // clips on its own.
    for (const QFileInfo &entry : QDir(folder.path()).entryInfoList(QDir::Files, QDir::Unsorted))
        urls << QUrl::fromLocalFile(entry.filePath());
    if (KSTBenchDryRun::requested(argc, argv))
        return 0;

    std::vector<double> loadTimes, referenceTimes;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        bool done = false;
        qsizetype loaded = 0;
        KSTMovieLoader::loadFromURLs({QUrl::fromLocalFile(folder.path())}, defaults,
                                     [&](const QList<KSTMoviePtr> &movies, const QList<KSTError> &) {
                                         loaded = movies.size();
                                         done = true;
                                     });
        // WaitForMoreEvents blocks until events arrive, so the wait does not spin.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        loadTimes.push_back(timer.nsecsElapsed() / 1e6);
        // A short load fails the benchmark rather than skewing the ratio.
        if (loaded != kClips) {
            std::fprintf(stderr, "only %lld of %d movies loaded\n", static_cast<long long>(loaded), kClips);
            return 1;
        }

        timer.restart();
        // Probes the same clips right after the load in each round, so both sides see the same
        // cache state.
        runBareProbes(urls);
        referenceTimes.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double load = median(loadTimes);
    const double bare = median(referenceTimes);
    std::printf("loadFromURLs, %d clips: %.1f ms (median of %d)\n", kClips, load, kRuns);
    std::printf("reference (one plain probe per clip, %d at a time): %.1f ms\n", QThread::idealThreadCount(), bare);
    std::printf("ratio load/reference: %.2f (target <= 1.3)\n", load / bare);
    return 0;
}
