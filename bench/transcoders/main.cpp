// Compares the segment and i-frame transcoders with the front-end commands they run, run directly in the same
// process run, on a 60-s 1280x720 H.264 + AAC clip. Each figure is the median of three alternating rounds:
//   1. in-order delivery (transcode and copy mode): startAtSegment(0) until the last segment is delivered, each
//      request sent when the previous answer arrived, against the same command with its output read to the end
//      (target <= 1.10);
//   2. seek: a request for segment 8 while a run from 0 is at segment 2, until its data, against a fresh run at
//      offset 8 until its first separator (target <= 1.20);
//   3. scrub: 12 i-frame entries at stride 1, each asked for when the previous answer arrived, against the same
//      12 commands run one after another (target <= 0.80);
//   4. sound that ends early: the first segment's command, run until its first separator, on 30 s of pictures with
//      5 s of sound, against the same on 30 s of pictures with 30 s of sound (target <= 1.30).
// Measure a build configured with -DKST_SANITIZE=OFF. An argument picks the figures whose name contains it.

#include "../BenchClip.h"
#include "../BenchDryRun.h"
#include "command/KSTCommandSettingsKeys.h"
#include "command/KSTFFMPEGTaskFactory.h"
#include "loading/KSTMediaProperties.h"
#include "media/KSTURLReference.h"
#include "streaming/KSTHLSData.h"
#include "streaming/KSTIFrameTranscoder.h"
#include "streaming/KSTPlaybackSessionSettings.h"
#include "streaming/KSTSegmentBuffer.h"
#include "streaming/KSTTranscoder.h"
#include "util/KSTError.h"
#include "util/KSTOperationQueue.h"
#include "util/KSTProcess.h"
#include "util/KSTUserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// The run's settings, in the application's file; made on first use and kept until the process ends.
KSTUserDefaults &settings()
{
    static KSTUserDefaults *const defaults = new KSTUserDefaults(KSTUserDefaults::standardFileName());
    return *defaults;
}

constexpr int kRounds = 3;
constexpr unsigned kScrubEntries = 12;

// Every answer arrives as a main-thread event, so waiting for the next one is enough. (processEvents() with a time
// limit never waits: it spins, and the spinning core was taken from the encoder being measured.)
void spinUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Seconds until the process has ended, its output read and dropped; or, with `untilSeparator`, until the first
// separator has arrived (the process is then ended).
double runDirectly(const std::shared_ptr<KSTProcess> &process, bool untilSeparator = false)
{
    std::atomic<bool> separatorSeen{false};
    auto tail = std::make_shared<QByteArray>();
    QElapsedTimer timer;
    if (untilSeparator) {
        process->setStandardOutputHandler([&separatorSeen, tail](const QByteArray &bytes) {
            *tail += bytes;
            if (tail->contains(KSTSegmentBuffer::separator()))
                separatorSeen = true;
            *tail = tail->right(KSTSegmentBuffer::separator().size());
        });
    } else {
        // Read through the pipe, as the transcoder reads it, and dropped.
        process->setStandardOutputHandler([](const QByteArray &) {});
    }
    timer.start();
    process->launch();
    if (!untilSeparator) {
        process->waitUntilFinished();
        return timer.nsecsElapsed() / 1e9;
    }
    while (!separatorSeen && !process->hasFinished())
        QThread::usleep(200);
    const double seconds = timer.nsecsElapsed() / 1e9;
    process->terminate();
    process->waitUntilFinished();
    return seconds;
}

// `end`: where the run ends, as a session asks; NaN, where the input does.
std::shared_ptr<KSTProcess> segmentCommand(const KSTAudioTrackPtr &audio, const KSTVideoTrackPtr &video,
                                           unsigned offset, double end = std::nan(""))
{
    return KSTFFMPEGTaskFactory::transcoderTask({5, offset, audio, 1, KSTTranscoderAudioCodec::MP3, video, {}, end},
                                                KSTTranscodeSettings::fromUserDefaults(settings()));
}

// The first track of each kind of a clip, probed; fatal when one is missing.
std::pair<KSTAudioTrackPtr, KSTVideoTrackPtr> probedTracks(const QString &clip)
{
    KSTError error;
    const auto properties = KSTMediaProperties::create(KSTURLReference::create(QUrl::fromLocalFile(clip)), &error);
    if (!properties || properties->videoTracks().isEmpty() || properties->audioTracks().isEmpty())
        qFatal("probing the clip failed: %s", qPrintable(error.debugDescription()));
    return {properties->audioTracks().first(), properties->videoTracks().first()};
}

double inOrder(const KSTAudioTrackPtr &audio, const KSTVideoTrackPtr &video)
{
    KSTTranscoder transcoder(KSTPlaybackSessionSettings::fromUserDefaults(settings()));
    transcoder.setAudioTrack(audio);
    transcoder.setVideoTrack(video);
    QElapsedTimer timer;
    timer.start();
    transcoder.startAtSegment(0);
    double lastDelivery = 0;
    bool ended = false;
    std::function<void(unsigned)> request = [&](unsigned index) {
        transcoder.getDataForSegmentAtIndex(index, [&, index](const KSTHLSData &data) {
            if (!data.hasBytes() || data.bytes().isEmpty()) {
                ended = true;
                return;
            }
            lastDelivery = timer.nsecsElapsed() / 1e9;
            request(index + 1);
        });
    };
    request(0);
    spinUntil([&] { return ended; });
    return lastDelivery;
}

double seek(const KSTAudioTrackPtr &audio, const KSTVideoTrackPtr &video)
{
    KSTTranscoder transcoder(KSTPlaybackSessionSettings::fromUserDefaults(settings()));
    transcoder.setAudioTrack(audio);
    transcoder.setVideoTrack(video);
    transcoder.startAtSegment(0);
    for (unsigned index = 0; index <= 2; ++index) {
        bool answered = false;
        transcoder.getDataForSegmentAtIndex(index, [&](const KSTHLSData &) { answered = true; });
        spinUntil([&] { return answered; });
    }
    QElapsedTimer timer;
    timer.start();
    bool answered = false;
    transcoder.getDataForSegmentAtIndex(8, [&](const KSTHLSData &) { answered = true; });
    spinUntil([&] { return answered; });
    return timer.nsecsElapsed() / 1e9;
}

double scrub(const KSTVideoTrackPtr &video)
{
    KSTIFrameTranscoder transcoder;
    transcoder.setVideoTrack(video);
    QElapsedTimer timer;
    timer.start();
    for (unsigned entry = 0; entry < kScrubEntries; ++entry) {
        bool answered = false;
        transcoder.getSegmentDataForIFrameAtIndex(entry, [&](const KSTHLSData &) { answered = true; });
        spinUntil([&] { return answered; });
    }
    return timer.nsecsElapsed() / 1e9;
}

double scrubDirectly(const KSTVideoTrackPtr &video)
{
    QElapsedTimer timer;
    timer.start();
    for (unsigned entry = 0; entry < kScrubEntries; ++entry)
        runDirectly(KSTFFMPEGTaskFactory::IFrameTaskWithVideoTrack(video, {}, entry * 3.0));
    return timer.nsecsElapsed() / 1e9;
}

void report(const char *name, const std::vector<double> &measured, const std::vector<double> &reference, double target)
{
    const double ratio = median(measured) / median(reference);
    std::printf("%-28s %8.3f s  reference %8.3f s  ratio %5.2f  (target <= %.2f)\n", name, median(measured),
                median(reference), ratio, target);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    if (qEnvironmentVariableIsEmpty("KESTRO_TOOLS_DIR"))
        qputenv("KESTRO_TOOLS_DIR", KST_TOOLS_DIR);
    QCoreApplication app(argc, argv);
    KSTProcess::ignoreSigpipe();
    KSTUserDefaults &defaults = settings();
    defaults.registerDefaults({{KSTCommandSettingsKeys::TranscodeWithHDSettingsPixelThreshold, 2073600},
                               {KSTCommandSettingsKeys::TranscodeUseHardwareAcceleratedEncoding, false}});

    const QString folder = QStringLiteral(KST_BENCH_DATA_DIR);
    const auto [audio, video] = probedTracks(makeBenchClip(folder));
    const auto [wholeSound, wholeSoundVideo] = probedTracks(makeBenchClip(folder, 30));
    const auto [shortSound, shortSoundVideo] = probedTracks(makeBenchClip(folder, 30, 5));
    if (KSTBenchDryRun::requested(argc, argv))
        return 0;

    // The first encode of a process run is faster than the ones after it (measured: 5-10 % for the 4-s transcode),
    // which favoured whichever side went first in the first round. One encode is made and dropped first.
    runDirectly(segmentCommand(audio, video, 0));

    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const auto wanted = [&only](const char *name) { return QString::fromLatin1(name).contains(only); };
    for (const bool copy : {false, true}) {
        if (!wanted(copy ? "in order, copy" : "in order, transcode"))
            continue;
        defaults.setValue(KSTCommandSettingsKeys::TranscodeAllowH264Passthrough, copy);
        std::vector<double> measured, direct;
        for (int round = 0; round < kRounds; ++round) {
            direct.push_back(runDirectly(segmentCommand(audio, video, 0)));
            measured.push_back(inOrder(audio, video));
        }
        report(copy ? "in order, copy" : "in order, transcode", measured, direct, 1.10);
    }
    defaults.setValue(KSTCommandSettingsKeys::TranscodeAllowH264Passthrough, false);
    if (wanted("seek to segment 8")) {
        std::vector<double> measured, direct;
        for (int round = 0; round < kRounds; ++round) {
            direct.push_back(runDirectly(segmentCommand(audio, video, 8), true));
            measured.push_back(seek(audio, video));
        }
        report("seek to segment 8", measured, direct, 1.20);
    }
    if (wanted("scrub 12 i-frames")) {
        std::vector<double> measured, direct;
        for (int round = 0; round < kRounds; ++round) {
            direct.push_back(scrubDirectly(video));
            measured.push_back(scrub(video));
        }
        report("scrub 12 i-frames", measured, direct, 0.80);
    }
    if (wanted("sound that ends early")) {
        // As a session asks: the run ends where the pictures do.
        std::vector<double> measured, direct;
        for (int round = 0; round < kRounds; ++round) {
            direct.push_back(runDirectly(segmentCommand(wholeSound, wholeSoundVideo, 0, 30), true));
            measured.push_back(runDirectly(segmentCommand(shortSound, shortSoundVideo, 0, 30), true));
        }
        report("sound that ends early", measured, direct, 1.30);
    }
    return 0;
}
