// Transcoding runs through the front-end: segments on the grid, restarts that agree, gaps, and single pictures.
#include "SegmenterTestSupport.h"

#include <QMap>
#include <QTest>
#include <algorithm>

using namespace segmenter_test;

namespace {

// 90000 / 25 = 3600 ticks; this is the tolerance for where a segment's first picture may fall
// relative to its boundary.
constexpr std::int64_t kFrame25 = 3600;    // one frame at 25 fps, in 90 kHz ticks
// 90000 * 1001 / 24000 = 3753.75 ticks, rounded up so that a whole frame of drift still fits.
constexpr std::int64_t kFrame23976 = 3754; // one frame at 24000/1001, rounded up

// The grid point in 90 kHz stream time, counted from kOrigin; e.g. boundary(15) = kOrigin + 15 *
// kTicksPerSecond.
std::int64_t boundary(int seconds)
{
    return kOrigin + seconds * kTicksPerSecond;
}

// The first video PES of a segment.
std::optional<kst::ts::Packet> firstPicture(const kst::ts::TransportStream &ts)
{
    const std::optional<unsigned> video = ts.videoPid();
    if (!video)
        return std::nullopt;
    // An index not below packets.size() means no PES starts on that PID, and it becomes nullopt.
    const std::size_t at = ts.firstUnitStart(*video);
    return at < ts.packets.size() ? std::optional(ts.packets[at]) : std::nullopt;
}

// Returns nullopt when there is no audio PID, no audio unit start, or no PTS on the packet that
// starts the first audio PES.
std::optional<std::int64_t> firstAudioPts(const kst::ts::TransportStream &ts)
{
    const std::optional<unsigned> audio = ts.audioPid();
    if (!audio)
        return std::nullopt;
    const std::size_t at = ts.firstUnitStart(*audio);
    return at < ts.packets.size() ? ts.packets[at].pts : std::nullopt;
}

} // namespace

// The transcoding checks; runs from offset 0 are cached per movie in m_fromStart, so the
// comparison test can reuse them.
class TestSegments : public QObject
{
    Q_OBJECT

    // Runs from offset 0, made once and shared by the checks that compare against them.
    QMap<QString, QByteArray> m_fromStart;

    // Runs the movie from 0 on first use and caches the output even if the run failed, logging a
    // warning; later calls return the cached bytes without running again.
    QByteArray fromStart(const QString &movie)
    {
        if (!m_fromStart.contains(movie)) {
            const Finished finished = run(frontEnd(), transcodeCommand(clip(movie), 0));
            if (finished.exitCode != 0 || finished.crashed)
                qWarning() << "run from 0 failed:" << finished.err;
            m_fromStart.insert(movie, finished.out);
        }
        return m_fromStart.value(movie);
    }

private slots:
    // Checks all six segments of a run from 0: only tables come before the first PES, PAT and PMT
    // are among them, and the first picture is a random-access point within one frame of 5 * n
    // seconds that the probe reports as a key frame.
    void segmentsStartOnTheGridWithTables()
    {
        const Finished finished = run(frontEnd(), transcodeCommand(clip("picture-25fps.mkv"), 0));
        QCOMPARE(finished.exitCode, 0);
        QVERIFY(!finished.crashed);
        // Filling the cache lets restartAgreesWithRunFromStart reuse this run for the same movie,
        // because QtTest runs the slots in declaration order.
        m_fromStart.insert("picture-25fps.mkv", finished.out);
        const QList<QByteArray> segments = splitSegments(finished.out);
        QCOMPARE(segments.size(), 6);
        for (int n = 0; n < segments.size(); ++n) {
            const kst::ts::TransportStream ts = readTs(segments[n]);
            QVERIFY2(ts.error.empty(), ts.error.c_str());
            QVERIFY(ts.pmtPid && ts.videoPid());
            // Only the first segment must begin with SDT (PID 0x11), then PAT (PID 0), then PMT;
            // later segments only need PAT and PMT somewhere before their first PES.
            if (n == 0) {
                QCOMPARE(ts.packets[0].pid, 0x11u);
                QCOMPARE(ts.packets[1].pid, 0x00u);
                QCOMPARE(ts.packets[2].pid, *ts.pmtPid);
            }
            const std::size_t firstPes = ts.firstPesIndex();
            bool pat = false, pmt = false;
            // Every packet before the first PES must be a table, so that a segment fetched alone
            // has PAT and PMT before any media.
            for (std::size_t i = 0; i < firstPes; ++i) {
                QVERIFY(ts.isPsi(ts.packets[i].pid));
                pat = pat || ts.packets[i].pid == 0;
                pmt = pmt || ts.packets[i].pid == *ts.pmtPid;
            }
            QVERIFY(pat && pmt);
            const std::optional<kst::ts::Packet> picture = firstPicture(ts);
            QVERIFY(picture && picture->pts);
            QVERIFY(picture->randomAccess);
            // For example, segment 2 must open within 3600 ticks of boundary(10).
            QVERIFY2(std::abs(*picture->pts - boundary(5 * n)) <= kFrame25,
                     qPrintable(QString("segment %1 starts at %2").arg(n).arg(*picture->pts)));
            const QList<ProbedPacket> probed = probePackets(segments[n]);
            const auto video = std::find_if(probed.begin(), probed.end(),
                                            [](const ProbedPacket &p) { return p.codecType == "video"; });
            QVERIFY(video != probed.end());
            QVERIFY(video->key);
        }
    }

    // The second rate's frame length, 3753.75 ticks, is not a whole number of ticks, so it tests
    // how the grid handles rounding.
    void restartAgreesWithRunFromStart_data()
    {
        QTest::addColumn<QString>("movie");
        QTest::addColumn<qint64>("frame");
        QTest::newRow("25 fps") << "picture-25fps.mkv" << qint64(kFrame25);
        QTest::newRow("24000/1001 fps") << "picture-23.976fps.mkv" << qint64(kFrame23976);
    }

    // A restart at 15 s must reproduce segments 3 to 5 of the run from 0: each first picture must
    // be a random-access point within one frame of the original's.
    void restartAgreesWithRunFromStart()
    {
        QFETCH(QString, movie);
        QFETCH(qint64, frame);
        const QList<QByteArray> reference = splitSegments(fromStart(movie));
        QCOMPARE(reference.size(), 6);
        const Finished restart = run(frontEnd(), transcodeCommand(clip(movie), 15));
        QCOMPARE(restart.exitCode, 0);
        const QList<QByteArray> segments = splitSegments(restart.out);
        QCOMPARE(segments.size(), 3); // segments 3, 4 and 5
        for (int i = 0; i < segments.size(); ++i) {
            const std::optional<kst::ts::Packet> restarted = firstPicture(readTs(segments[i]));
            // Restarted segment i corresponds to reference segment 3 + i, because 15 s / 5 s = 3.
            const std::optional<kst::ts::Packet> original = firstPicture(readTs(reference[3 + i]));
            QVERIFY(restarted && original && restarted->pts && original->pts);
            QVERIFY(restarted->randomAccess);
            QVERIFY2(
                std::abs(*restarted->pts - *original->pts) <= frame,
                qPrintable(QString("segment %1: %2 against %3").arg(3 + i).arg(*restarted->pts).arg(*original->pts)));
        }
        // Sound starts where it does in the run from 0, within one MP3 frame (1152 samples at 48 kHz).
        const std::optional<std::int64_t> audio = firstAudioPts(readTs(segments[0]));
        const std::optional<std::int64_t> originalAudio = firstAudioPts(readTs(reference[3]));
        QVERIFY(audio && originalAudio);
        // 1152 * 90000 / 48000 = 2160 ticks exactly in integer arithmetic, and one tick is added
        // for rounding.
        QVERIFY2(std::abs(*audio - *originalAudio) <= 1152 * 90000 / 48000 + 1,
                 qPrintable(QString("%1 against %2").arg(*audio).arg(*originalAudio)));
    }

    void timestampGapKeepsTheGrid()
    {
        // Pictures 0–6 s, then 18–32 s: the jump crosses the boundaries at 10 and 15 s.
        const Finished finished = run(frontEnd(), transcodeCommand(clip("video-gap-12s.mkv"), 0, {}, false));
        QCOMPARE(finished.exitCode, 0);
        const QList<QByteArray> segments = splitSegments(finished.out);
        // A grid from 0 to 35 s gives seven 5 s slots; the slot from 10 to 15 s holds no pictures,
        // so its segment is empty but is still emitted.
        QCOMPARE(segments.size(), 7);
        QVERIFY(segments[2].isEmpty());
        // -1 marks the empty segment; segment 3 opens at 18 s, where the pictures resume, not at
        // its 15 s boundary.
        const QList<int> expectedStart = {0, 5, -1, 18, 20, 25, 30};
        for (int n = 0; n < segments.size(); ++n) {
            if (expectedStart[n] < 0)
                continue;
            const std::optional<kst::ts::Packet> picture = firstPicture(readTs(segments[n]));
            QVERIFY(picture && picture->pts && picture->randomAccess);
            QVERIFY2(std::abs(*picture->pts - boundary(expectedStart[n])) <= kFrame25,
                     qPrintable(QString("segment %1 starts at %2").arg(n).arg(*picture->pts)));
        }
    }

    // Only the sound comes from the clip; the video is encoded from a generated black color
    // source, so the run has to end with the 12 s of sound.
    void movieWithoutVideoEndsWithItsSound()
    {
        QStringList command = commonArguments();
        command << "--segment-length"
                << "5"
                << "--segment-offset"
                << "0"
                << "-i"
                << "file:" + clip("sound-only-12s.mkv") << "-f"
                << "lavfi"
                << "-i"
                << "color=color=black"
                << "-f"
                << "mpegts"
                << "-c:v"
                << "libx264"
                << "-preset"
                << "ultrafast"
                << "-crf"
                << "20"
                << "-force_key_frames"
                << "expr:gte(t,n_forced*5)"
                << "-forced-idr"
                << "1"
                << "-pix_fmt"
                << "yuv420p"
                << "-map"
                << "1:v"
                << "-s"
                << "1920x1080"
                << "-c:a"
                << "libmp3lame"
                << "-ac"
                << "2"
                << "-aq"
                << "4"
                << "-matrix_encoding"
                << "dplii"
                << "-ar"
                << "48000"
                << "-async"
                << "1"
                << "-map"
                << "0:0"
                << "pipe:1";
        const Finished finished = run(frontEnd(), command);
        QVERIFY(!finished.timedOut);
        QCOMPARE(finished.exitCode, 0);
        // 12 s of sound on a 5 s grid gives segments 0–5, 5–10 and 10–12 s.
        QCOMPARE(splitSegments(finished.out).size(), 3);
        double lastVideo = 0;
        // Separators are removed so the whole run is probed as one stream to find its latest
        // picture time.
        for (const ProbedPacket &packet : probePackets(QByteArray(finished.out).replace(kSeparator, QByteArray())))
            if (packet.codecType == "video" && packet.pts)
                lastVideo = std::max(lastVideo, *packet.pts);
        // The last picture must lie between 11.5 and 13.5 s past 1.4, which brackets the 12 s of
        // sound.
        QVERIFY2(lastVideo > 1.4 + 11.5 && lastVideo < 1.4 + 13.5, qPrintable(QString::number(lastVideo)));
    }

    // Silence, as the server makes it up for a movie without sound, encodes to AAC frames so small that ffmpeg's muxer
    // gathers up to 0.35 s of them into one PES: each segment's sound still starts at its boundary with its pictures,
    // and the sound's continuity counters run on without a break across the whole run.
    void madeUpSilenceStartsAtEachBoundary()
    {
        // One string split on single spaces; -t 12 limits the run to three 5 s segments, and key
        // frames are forced at 5 and 10 s to match the grid.
        const QStringList command = commonArguments()
            + QStringLiteral(
                  "--segment-length 5 --segment-offset 0 -i file:%1 -f lavfi -i "
                  "anullsrc=channel_layout=stereo:sample_rate=48000 -f mpegts -c:v libx264 -preset ultrafast "
                  "-force_key_frames 5,10 -forced-idr 1 -pix_fmt yuv420p -map 0:0 -s 320x180 -c:a aac "
                  "-b:a 240k -ar 48000 -map 1:a -t 12 pipe:1")
                  .arg(clip("picture-25fps.mkv"))
                  .split(u' ');
        const Finished finished = run(frontEnd(), command);
        QCOMPARE(finished.exitCode, 0);
        const QList<QByteArray> segments = splitSegments(finished.out);
        QCOMPARE(segments.size(), 3);
        // 1024 * 90000 / 48000 = 1920 ticks, used as the tolerance for each segment's first sound.
        constexpr std::int64_t kSoundFrame = 1920; // 1024 samples at 48 kHz; the encoder primes with one more
        for (int n = 0; n < segments.size(); ++n) {
            const kst::ts::TransportStream ts = readTs(segments[n]);
            QVERIFY2(ts.error.empty(), ts.error.c_str());
            const std::optional<std::int64_t> sound = firstAudioPts(ts);
            QVERIFY(sound);
            QVERIFY2(std::abs(*sound - boundary(5 * n)) <= kSoundFrame,
                     qPrintable(QString("segment %1's sound starts at %2").arg(n).arg(*sound)));
        }
        // Separators are removed so the continuity counters and the decoding are checked across
        // the segment joins.
        const kst::ts::TransportStream whole = readTs(QByteArray(finished.out).replace(kSeparator, QByteArray()));
        QVERIFY(whole.audioPid());
        QCOMPARE(kst::ts::continuityBreaks(whole.packets, *whole.audioPid()), std::size_t(0));
        QVERIFY2(decodingErrors(QByteArray(finished.out).replace(kSeparator, QByteArray())).isEmpty(),
                 "the joined segments do not decode cleanly");
    }

    void singlePicture_data()
    {
        QTest::addColumn<int>("position");
        QTest::newRow("at 0") << 0;
        QTest::newRow("at 6") << 6;
    }

    // A single-picture request must give one stream with no separator, identical byte for byte to
    // stock ffmpeg's output for the equivalent command, and its first picture must lie within one
    // frame of the requested position.
    void singlePicture()
    {
        QFETCH(int, position);
        const QStringList command = iframeCommand(clip("picture-25fps.mkv"), position);
        const Finished finished = run(frontEnd(), command);
        QCOMPARE(finished.exitCode, 0);
        QVERIFY(!finished.out.contains(kSeparator));
        // Nothing to cut: the stream is stock ffmpeg's, so the tables in its first 564 bytes are too.
        const Finished stock = run(stockFfmpeg(), stockEquivalent(command));
        QCOMPARE(stock.exitCode, 0);
        QCOMPARE(finished.out, stock.out);
        const kst::ts::TransportStream ts = readTs(finished.out);
        QVERIFY2(ts.error.empty(), ts.error.c_str());
        QVERIFY(ts.packets.size() > 3 && ts.pmtPid && ts.videoPid());
        QCOMPARE(ts.packets[0].pid, 0x11u);
        QCOMPARE(ts.packets[1].pid, 0x00u);
        QCOMPARE(ts.packets[2].pid, *ts.pmtPid);
        const kst::ts::Packet &picture = ts.packets[3];
        // Three 188-byte table packets come first, so the picture starts at 3 * 188 = 564.
        QCOMPARE(picture.offset, std::size_t(564));
        QCOMPARE(picture.pid, *ts.videoPid());
        QVERIFY(picture.pts);
        // For "at 6" the PTS must lie within 3600 ticks of boundary(6).
        QVERIFY2(std::abs(*picture.pts - boundary(position)) <= kFrame25, qPrintable(QString::number(*picture.pts)));
    }
};

QTEST_GUILESS_MAIN(TestSegments)
#include "tst_segments.moc"
