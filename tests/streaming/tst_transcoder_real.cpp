// The segment transcoder on the real front-end and Debian's ffmpeg: in-order runs in both modes, jumps, the cache.
#include "TranscoderRequests.h"
#include "TranscoderTestSupport.h"
#include "command/KSTCommandSettingsKeys.h"
#include "streaming/KSTStreamingSettingsKeys.h"

#include "streaming/KSTTranscoder.h"

#include <QTemporaryFile>

using namespace transcoder_test;

namespace {

// One frame at 25 fps, used as the tolerance on timestamps and to step through pictures.
constexpr double kFrame = 0.04; // at 25 fps
constexpr double kOrigin = 1.4; // every run's timestamps are movie time + 1.4 s

// Codec names and the container duration ffprobe reports for a transport stream.
struct Probed
{
    // Filled from "codec_name=" lines, with each name kept once.
    QStringList codecs;
    // In seconds, as ffprobe's format duration; it stays 0 if no duration line appears.
    double duration = 0;
};

// What ffprobe says of a transport stream with these options.
QByteArray ffprobeOutput(const QByteArray &transportStream, QStringList options)
{
    // The XXXXXX is replaced by QTemporaryFile with a unique part. The file is deleted when `file`
    // goes out of scope, which is after ffprobe has run, since run() returns its output first.
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("transcoder-XXXXXX.ts")));
    file.open();
    file.write(transportStream);
    file.flush();
    // The file path goes last, after all options.
    options << file.fileName();
    return segmenter_test::run("/usr/bin/ffprobe", options).out;
}

// With default=nw=1 ffprobe prints bare key=value lines. The prefixes cut off are 11 and 9
// characters long, so "codec_name=h264" gives "h264" and "duration=30.000" gives 30.0.
Probed probe(const QByteArray &transportStream)
{
    const QByteArray probed = ffprobeOutput(
        transportStream, {"-v", "error", "-show_entries", "stream=codec_name:format=duration", "-of", "default=nw=1"});
    Probed result;
    for (const QByteArray &line : probed.split('\n')) {
        if (line.startsWith("codec_name="))
            result.codecs << QString::fromLatin1(line.mid(11));
        else if (line.startsWith("duration="))
            result.duration = line.mid(9).toDouble();
    }
    // Each stream is listed once more under its program.
    result.codecs.removeDuplicates();
    return result;
}

// The first video PES of a segment: its packet, with the random-access bit and timestamps.
std::optional<kst::ts::Packet> firstVideoPes(const QByteArray &segment)
{
    // Returns nullopt when the stream does not parse, has no video PID, or has no unit start on
    // that PID (firstUnitStart then gives an index at or past the end).
    const auto ts = segmenter_test::readTs(segment);
    const auto video = ts.videoPid();
    if (!ts.error.empty() || !video)
        return std::nullopt;
    const std::size_t at = ts.firstUnitStart(*video);
    if (at >= ts.packets.size())
        return std::nullopt;
    return ts.packets[at];
}

// The H.264 profile of a transport stream's pictures, as ffprobe names it.
QString videoProfile(const QByteArray &transportStream)
{
    const QByteArray probed = ffprobeOutput(
        transportStream, {"-v", "error", "-select_streams", "v", "-show_entries", "stream=profile", "-of", "csv=p=0"});
    // csv=p=0 prints the bare value, so the first line, trimmed, is the profile name, or empty
    // when there is no video stream.
    return QString::fromLatin1(probed.split('\n').value(0).trimmed());
}

// MPEG-TS timestamps count a 90 kHz clock: 576000 ticks give 6.4 s, which is the start of segment
// 1 (5 s plus the 1.4 s origin).
double seconds(std::int64_t ticks)
{
    return double(ticks) / 90000;
}

} // namespace

// Runs the real tools; the Launch records still let the tests check the arguments and count the
// runs.
class TranscoderRealTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_clip = load(clip("clip-30s.mp4"));
        QVERIFY(m_clip.video && m_clip.audio);
    }

    // Turns passthrough off before each test, so that copy-mode tests, which turn it on, do not
    // carry it over to the next test.
    void init() { transcoder_test::settings().setValue(KSTCommandSettingsKeys::TranscodeAllowH264Passthrough, false); }

    // The 30 s clip in 5 s segments gives indexes 0 to 5, and index 6 lies past the end. All of
    // them must come from one run.
    void inOrderTranscodeCachesAndReencodesForAnotherCodec()
    {
        RecordingTools tools;
        KSTTranscoder transcoder(sessionSettings());
        configure(transcoder, m_clip);
        transcoder.startAtSegment(0);
        QByteArray whole;
        for (unsigned index = 0; index <= 6; ++index) {
            Answer answer;
            KST_REQUEST_SEGMENT(transcoder, index, answer);
            // Past the end the movie holds nothing: a failure, never empty data.
            if (index == 6) {
                QVERIFY(!answer.data);
                QCOMPARE(answer.shortfall, KSTHLSData::Shortfall::Failed);
                break;
            }
            QVERIFY(answer.data);
            const QByteArray &segment = *answer.data;
            if (index == 6) {
                QVERIFY2(segment.isEmpty(), "past the end: empty data");
                break;
            }
            QVERIFY(!segment.isEmpty());
            // A transport stream is made of 188-byte packets, so each segment must be a whole
            // number of them.
            QCOMPARE(segment.size() % 188, 0);
            const auto ts = segmenter_test::readTs(segment);
            QVERIFY2(ts.error.empty(), ts.error.c_str());
            // Tables first: PAT and PMT come before the first PES.
            const std::size_t firstPes = ts.firstPesIndex();
            QVERIFY(ts.pmtPid);
            bool hasPat = false, hasPmt = false;
            for (std::size_t i = 0; i < firstPes; ++i) {
                hasPat |= ts.packets[i].pid == 0;
                hasPmt |= ts.packets[i].pid == *ts.pmtPid;
            }
            QVERIFY(hasPat && hasPmt);
            const auto picture = firstVideoPes(segment);
            QVERIFY(picture && picture->pts);
            QVERIFY2(picture->randomAccess, "each segment starts with a key frame");
            // Segment 2, for example, must start between 11.4 s and 11.44 s: its boundary plus at
            // most one frame, for a key frame landing on the next picture.
            const double expected = 5.0 * index + kOrigin;
            QVERIFY2(seconds(*picture->pts) >= expected - 0.001 && seconds(*picture->pts) <= expected + kFrame + 0.001,
                     qPrintable(QString::number(seconds(*picture->pts))));
            whole += segment;
        }
        QCOMPARE(tools.launches().size(), 1);
        const Probed probed = probe(whole);
        QCOMPARE(probed.codecs, (QStringList{"h264", "mp3"}));
        // The concatenated segments must play as one stream as long as the movie, within 0.1 s.
        QVERIFY2(qAbs(probed.duration - 30) <= 0.1, qPrintable(QString::number(probed.duration)));

        // Delivered segments come from the cache, before the call returns.
        Answer cached;
        // calls is 1 right after the call, so the answer was given synchronously, and no launch is
        // added.
        transcoder.getDataForSegmentAtIndex(1, cached.completion());
        QCOMPARE(cached.calls, 1);
        QVERIFY(cached.data && !cached.data->isEmpty());
        QCOMPARE(tools.launches().size(), 1);

        // Another audio codec: the cache holds the old one's segments only, so the segment is made again.
        transcoder.setAudioCodec(KSTTranscoderAudioCodec::AC3);
        transcoder.stop();
        Answer ac3;
        KST_REQUEST_SEGMENT(transcoder, 1, ac3);
        QCOMPARE(tools.launches().size(), 2);
        QVERIFY(ac3.data && !ac3.data->isEmpty());
        QCOMPARE(probe(*ac3.data).codecs, (QStringList{"h264", "ac3"}));
    }

    // Jumps from segment 1 to 4. The first run must end, and a new one must start at 4 × 5 = 20 s,
    // both by seeking and by its segment offset.
    void jumpRestartsAtTheRequestedSegment()
    {
        RecordingTools tools;
        KSTTranscoder transcoder(sessionSettings());
        configure(transcoder, m_clip);
        transcoder.startAtSegment(0);
        for (unsigned index : {0u, 1u}) {
            Answer answer;
            KST_REQUEST_SEGMENT(transcoder, index, answer);
            QVERIFY(answer.data && !answer.data->isEmpty());
        }
        const qint64 firstRun = tools.launches().value(0).pid;
        Answer jumped;
        KST_REQUEST_SEGMENT(transcoder, 4, jumped);
        QTRY_VERIFY_WITH_TIMEOUT(!isAlive(firstRun), 10000);
        const auto launches = tools.launches();
        QCOMPARE(launches.size(), 2);
        QVERIFY(launches[1].has({"--segment-offset", "20"}));
        QVERIFY(launches[1].has({"-ss", "20"}));
        QVERIFY(jumped.data && !jumped.data->isEmpty());
        const auto picture = firstVideoPes(*jumped.data);
        QVERIFY(picture && picture->pts && picture->randomAccess);
        // The first picture must fall within one frame of 21.4 s, which is 20 s of movie time plus
        // the origin.
        QVERIFY2(qAbs(seconds(*picture->pts) - (20 + kOrigin)) <= kFrame + 0.001,
                 qPrintable(QString::number(seconds(*picture->pts))));
    }

    void copyModeCutsOnTheGrid()
    {
        // With passthrough on, the video is copied and cut where the packets fall rather than on
        // key frames only.
        transcoder_test::settings().setValue(KSTCommandSettingsKeys::TranscodeAllowH264Passthrough, true);
        RecordingTools tools;
        KSTTranscoder transcoder(sessionSettings());
        configure(transcoder, m_clip);
        transcoder.startAtSegment(0);
        QByteArray whole;
        std::optional<std::int64_t> previousLastDts;
        for (unsigned index = 0;; ++index) {
            Answer answer;
            KST_REQUEST_SEGMENT(transcoder, index, answer);
            // Requests go on until the first Failed answer; the index < 7 check bounds the loop if
            // that answer never comes.
            if (!answer.data && answer.shortfall == KSTHLSData::Shortfall::Failed)
                break; // past the end
            QVERIFY(answer.data);
            QVERIFY(index < 7);
            const auto ts = segmenter_test::readTs(*answer.data);
            QVERIFY2(ts.error.empty(), ts.error.c_str());
            const auto videoPid = ts.videoPid();
            QVERIFY(videoPid);
            std::optional<std::int64_t> firstDts, lastDts;
            for (const auto &packet : ts.packets) {
                if (packet.pid != *videoPid || !packet.unitStart || !(packet.dts || packet.pts))
                    continue;
                // A PES without DTS carries only a PTS, which then also gives its decoding time.
                const std::int64_t dts = packet.dts ? *packet.dts : *packet.pts;
                if (!firstDts)
                    firstDts = dts;
                lastDts = dts;
            }
            QVERIFY(firstDts);
            if (index >= 1) {
                // The first video packet at or past the boundary begins the segment.
                const double boundary = 5.0 * index + kOrigin;
                QVERIFY2(seconds(*firstDts) >= boundary - 0.001, qPrintable(QString::number(seconds(*firstDts))));
                // The previous segment's last video packet must lie before this boundary, so no
                // packet is delivered in two segments.
                QVERIFY(previousLastDts && seconds(*previousLastDts) < boundary);
            }
            previousLastDts = lastDts;
            whole += *answer.data;
        }
        const auto launches = tools.launches();
        QCOMPARE(launches.size(), 1);
        QVERIFY(launches[0].has({"--segment-iframe-only", "0", "-c:v", "copy"}));
        const Probed probed = probe(whole);
        QVERIFY2(qAbs(probed.duration - 30) <= 0.1, qPrintable(QString::number(probed.duration)));
    }

    // Copied pictures that end 1.5 s before the sound: the segments before the one the last picture falls in are
    // copied (the source's High profile), that one is encoded with black pictures after the last to the sound's end,
    // by a run that starts as the copying one delivers its last segment. Each picture comes once, at its time, but
    // where a GOP runs across that boundary: there the copy cuts by decoding order, the encoder by presentation, and a
    // picture reordered across it by B-frames may come twice or not at all.
    void copiedPicturesEndingFirstAreEncodedFromTheirLastSegment()
    {
        // The outro clip's pictures end 1.5 s before its sound. The movie is declared 13.5 s long,
        // so there are segments 0 to 2, and the second run starts at 2 × 5 = 10 s.
        transcoder_test::settings().setValue(KSTCommandSettingsKeys::TranscodeAllowH264Passthrough, true);
        const Tracks outro = load(clip("outro.mp4"));
        QVERIFY(outro.video && outro.audio);
        RecordingTools tools;
        KSTTranscoder transcoder(sessionSettings());
        configure(transcoder, outro);
        transcoder.setMovieDuration(13.5);
        transcoder.startAtSegment(0);
        QByteArray whole;
        for (unsigned index = 0; index <= 2; ++index) {
            Answer answer;
            KST_REQUEST_SEGMENT(transcoder, index, answer);
            QVERIFY(answer.data && !answer.data->isEmpty());
            QCOMPARE(videoProfile(*answer.data),
                     index < 2 ? QStringLiteral("High") : QStringLiteral("Constrained Baseline"));
            whole += *answer.data;
        }
        const auto launches = tools.launches();
        QCOMPARE(launches.size(), 2);
        QVERIFY(launches[0].has({"-c:v", "copy"}));
        QVERIFY(launches[1].has({"--segment-offset", "10"}) && launches[1].has({"-c:v", "libx264"}));

        // Removing kOrigin gives movie time, so the picture at index n should sit at n × 0.04 s.
        QList<double> shown;
        for (const auto &packet : segmenter_test::probePackets(whole))
            if (packet.codecType == "video" && packet.pts)
                shown << *packet.pts - kOrigin;
        std::sort(shown.begin(), shown.end());
        QVERIFY(!shown.isEmpty());
        // The black pictures reach to within two frames of the sound's end at 13.5 s.
        QVERIFY2(shown.last() >= 13.5 - 2 * kFrame, qPrintable(QString::number(shown.last())));
        // 300 pictures cover 0 s to 11.96 s. Pictures within four frames of 10 s, around index
        // 250, are skipped, since B-frame reordering across the copy/encode boundary may repeat or
        // drop them.
        for (int picture = 0; picture < 300; ++picture) {
            if (std::abs(picture * kFrame - 10) < 4 * kFrame)
                continue;
            const auto count = std::count_if(shown.begin(), shown.end(),
                                             [&](double t) { return std::abs(t - picture * kFrame) < 0.002; });
            QVERIFY2(count == 1,
                     qPrintable(QString("the picture at %1 s is served %2 times").arg(picture * kFrame).arg(count)));
        }
    }

    void cacheStaysWithinItsLimit()
    {
        // A setting of 1 is checked below as a 1 MiB limit. The setting is removed right after
        // construction, so the limit must already be fixed by the constructor.
        transcoder_test::settings().setValue(KSTStreamingSettingsKeys::TranscodeCacheSize, 1);
        const Tracks longer = load(clip("clip-60s.mp4"));
        KSTTranscoder transcoder(sessionSettings());
        transcoder_test::settings().remove(KSTStreamingSettingsKeys::TranscodeCacheSize);
        configure(transcoder, longer);
        transcoder.startAtSegment(0);
        qint64 served = 0;
        // 12 segments of the 60 s clip; the served total above 2 MiB shows that more than the
        // limit passed through the cache.
        for (unsigned index = 0; index < 12; ++index) {
            Answer answer;
            KST_REQUEST_SEGMENT(transcoder, index, answer);
            QVERIFY(answer.data && !answer.data->isEmpty());
            served += answer.data->size();
            QVERIFY(transcoder.cachedByteCount() <= 1024 * 1024);
        }
        QVERIFY2(served > 2 * 1024 * 1024, "the limit was put to the test");
    }

    void chainHoldsTheBufferDuration_data()
    {
        // Expected chain sizes: 0 s and one segment give 2 operations, while negative, non-numeric
        // and 30 s values give 6.
        QTest::addColumn<QVariant>("bufferDuration");
        QTest::addColumn<int>("operations");
        QTest::newRow("0 s") << QVariant(0) << 2;
        QTest::newRow("one segment") << QVariant(5) << 2;
        QTest::newRow("negative") << QVariant(-3) << 6;
        QTest::newRow("not a number") << QVariant("abc") << 6;
        QTest::newRow("30 s") << QVariant(30) << 6;
    }

    void chainHoldsTheBufferDuration()
    {
        QFETCH(QVariant, bufferDuration);
        QFETCH(int, operations);
        transcoder_test::settings().setValue(KSTStreamingSettingsKeys::TranscodeBufferDuration, bufferDuration);
        KSTTranscoder transcoder(sessionSettings());
        configure(transcoder, m_clip);
        transcoder.startAtSegment(0);
        // The count is set when the transcoder starts and must stay the same as each segment is
        // requested.
        QCOMPARE(int(transcoder.segmentOperationCount()), operations);
        for (unsigned index = 0; index <= 6; ++index) {
            Answer answer;
            KST_REQUEST_SEGMENT(transcoder, index, answer);
            QCOMPARE(bool(answer.data), index != 6);
            QCOMPARE(int(transcoder.segmentOperationCount()), operations);
        }
        transcoder_test::settings().remove(KSTStreamingSettingsKeys::TranscodeBufferDuration);
    }

    void soundOnlyEndsAfterTheSound()
    {
        // 8 s of sound gives segments 0 and 1, and index 2 lies past the end. The concatenated
        // stream must last between 8 and 9 s.
        const Tracks sound = load(clip("sound-only-8s.m4a"));
        QVERIFY(sound.audio && !sound.video);
        KSTTranscoder transcoder(sessionSettings());
        configure(transcoder, sound);
        transcoder.startAtSegment(0);
        QByteArray whole;
        for (unsigned index = 0; index <= 2; ++index) {
            Answer answer;
            KST_REQUEST_SEGMENT(transcoder, index, answer);
            QCOMPARE(bool(answer.data), index != 2); // past the end: a failure, never empty data
            whole += answer.data.value_or(QByteArray());
        }
        const Probed probed = probe(whole);
        QVERIFY2(probed.duration >= 8 && probed.duration <= 9, qPrintable(QString::number(probed.duration)));
    }

private:
    // Either track may be unset, as for the sound-only file.
    static void configure(KSTTranscoder &transcoder, const Tracks &tracks)
    {
        transcoder.setAudioTrack(tracks.audio);
        transcoder.setVideoTrack(tracks.video);
    }

    // Loaded once per test run and shared by every test that uses the 30 s clip.
    Tracks m_clip;
};

KST_TRANSCODER_TEST_MAIN(TranscoderRealTest)
#include "tst_transcoder_real.moc"
