// Probes a generated 60-second MKV with KSTMediaProperties and, as the reference, runs the same ffprobe command (the
// probe that also reads the packets near the end) through the process runner with its output discarded; prints the
// medians of 20 runs each, their ratio, and what the read of the packets adds to a plain probe.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "../BenchDryRun.h"
#include "command/KSTFFMPEGTaskFactory.h"
#include "loading/KSTMediaProperties.h"
#include "util/KSTError.h"
#include "util/KSTProcess.h"

namespace {

constexpr int kRuns = 20;

// Takes the samples by value so sorting leaves the caller's vector in run order, then returns the
// element at size/2. For an even count such as 20, that is the upper of the two middle values, not
// their mean. Callers must pass at least one value, and each caller here passes kRuns.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Generates the probed movie with ffmpeg from two lavfi sources: 60 s of a 320x180 test pattern at
// 25 fps encoded as H.264, and a 440 Hz sine encoded as AAC with the language tag ger. The probe
// therefore has one video and one audio track to find.
bool makeMovie(const QString &path)
{
    const auto process = KSTProcess::create(QStringLiteral("/usr/bin/ffmpeg"),
                                            {"-nostdin",
                                             "-v",
                                             "error",
                                             "-y",
                                             "-f",
                                             "lavfi",
                                             "-i",
                                             "testsrc=size=320x180:rate=25:duration=60",
                                             "-f",
                                             "lavfi",
                                             "-i",
                                             "sine=frequency=440:duration=60",
                                             "-c:v",
                                             "libx264",
                                             "-preset",
                                             "ultrafast",
                                             "-pix_fmt",
                                             "yuv420p",
                                             "-c:a",
                                             "aac",
                                             "-metadata:s:a:0",
                                             "language=ger",
                                             path});
    process->launch();
    const KSTProcessResult result = process->waitUntilFinished();
    // Success means ffmpeg exited on its own with status 0; a signal or any other ending counts as
    // failure.
    return result.ending == KSTProcessResult::Ending::Exited && result.status == 0;
}

} // namespace

int main(int argc, char **argv)
{
    KSTProcess::ignoreSigpipe();
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("sixty.mkv"));
    if (!makeMovie(path)) {
        std::fprintf(stderr, "could not generate the movie\n");
        return 1;
    }
    // One reference to the local file is shared by all three measurements of every run, so each of
    // them reads the same URL.
    const KSTURLReferencePtr reference = KSTURLReference::create(QUrl::fromLocalFile(path));
    // A dry run returns after the movie is generated, which checks the setup without timing
    // anything.
    if (KSTBenchDryRun::requested(argc, argv))
        return 0;

    std::vector<double> probeTimes, referenceTimes, plainTimes;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        KSTError error;
        const auto properties = KSTMediaProperties::create(reference, &error);
        // A run counts only when properties exist and hold at least one audio and one video track.
        // Otherwise the bench stops with the error's debug text, because a failed probe's time
        // would not compare with the reference.
        if (!properties || properties->audioTracks().isEmpty() || properties->videoTracks().isEmpty()) {
            std::fprintf(stderr, "probe failed: %s\n", qPrintable(error.debugDescription()));
            return 1;
        }
        // nsecsElapsed over 1e6 gives milliseconds, so 45,000,000 ns is recorded as 45.0.
        probeTimes.push_back(timer.nsecsElapsed() / 1e6);

        timer.restart();
        // The reference is given the same end-read window and packet limit that KSTMediaProperties
        // declares. The probe/reference ratio then measures what the class adds over launching
        // that one ffprobe command.
        const auto prober = KSTFFMPEGTaskFactory::probeWithEndPacketsTaskWithURLReference(
            reference, KSTMediaProperties::EndReadSeconds, KSTMediaProperties::EndReadPacketLimit);
        prober->setStandardOutput(KSTProcess::Output::Discard);
        prober->launch();
        prober->waitUntilFinished();
        referenceTimes.push_back(timer.nsecsElapsed() / 1e6);

        timer.restart();
        // The plain probe skips the packets near the end; the printed reference/plain ratio is the
        // cost of that read.
        const auto plain = KSTFFMPEGTaskFactory::probeTaskWithURLReference(reference);
        plain->setStandardOutput(KSTProcess::Output::Discard);
        plain->launch();
        plain->waitUntilFinished();
        plainTimes.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double probe = median(probeTimes);
    const double bare = median(referenceTimes);
    std::printf("KSTMediaProperties: %.1f ms (median of %d)\n", probe, kRuns);
    std::printf("reference (same ffprobe command, output discarded): %.1f ms\n", bare);
    std::printf("ratio probe/reference: %.2f (target <= 1.15)\n", probe / bare);
    std::printf("plain probe without the packets near the end: %.1f ms (ratio reference/plain %.2f)\n",
                median(plainTimes), bare / median(plainTimes));
    return 0;
}
