// A run restarted at a segment makes that segment as a run from the start does: the same pictures, and audio
// within one audio frame, for copied and for transcoded video, whatever the key-frame spacing.
#include "SegmenterTestSupport.h"

#include <QTest>

#include <cmath>

using namespace segmenter_test;

namespace {

// Restarts begin at offset 5 * k, so each segment spans 5 s, and a run from 0 must produce exactly
// this many.
constexpr int kSegments = 6;                   // 30 s clips
// This is the tolerance on the first and last audio times: 1152 / 48000 = 0.024 s.
constexpr double kAudioFrame = 1152.0 / 48000; // an MP3 frame at 48 kHz
// One tick of the 90 kHz clock is added to the audio tolerance, so rounding timestamps to ticks
// cannot fail a difference of exactly one frame.
constexpr double kTick = 1.0 / 90000;

// Holds presentation times in seconds as probePackets reports them, split by codec type; stream
// order is kept so the lists can be compared element by element.
struct Timestamps
{
    QList<double> pictures; // presentation times, in stream order
    QList<double> audio;
};

// Packets without a presentation time are skipped, and any packet whose codec type is not "video"
// is filed as audio.
Timestamps timestampsOf(const QByteArray &segment)
{
    Timestamps found;
    for (const ProbedPacket &packet : probePackets(segment)) {
        if (!packet.pts)
            continue;
        (packet.codecType == "video" ? found.pictures : found.audio) << *packet.pts;
    }
    return found;
}

QString describe(const QList<double> &times)
{
    return times.isEmpty() ? QString("none")
                           : QString("%1 from %2 to %3").arg(times.size()).arg(times.first()).arg(times.last());
}

} // namespace

class TestRestarts : public QObject
{
    Q_OBJECT

private slots:
    // Each clip runs once with copied video and once with transcoded video, so every key-frame
    // spacing is tried both ways.
    void coldSegmentMatchesSequentialRun_data()
    {
        QTest::addColumn<QString>("movie");
        QTest::addColumn<bool>("copy");
        for (const char *movie :
             {"h264-gop2s-bframes.mkv", "h264-gop5s.mkv", "h264-gop10s.mkv", "h264-irregular-keys.mkv"}) {
            QTest::addRow("%s copied", movie) << QString(movie) << true;
            QTest::addRow("%s transcoded", movie) << QString(movie) << false;
        }
    }

    // Runs the clip from 0 once as the reference, then restarts it at 5 * k for k = 1 to 5 and
    // checks the restarted run's first segment against reference segment k.
    void coldSegmentMatchesSequentialRun()
    {
        QFETCH(QString, movie);
        QFETCH(bool, copy);
        const auto command = [&](int offset) {
            return copy ? streamCopyCommand(clip(movie), offset) : transcodeCommand(clip(movie), offset);
        };
        const Finished sequential = run(frontEnd(), command(0));
        QCOMPARE(sequential.exitCode, 0);
        const QList<QByteArray> reference = splitSegments(sequential.out);
        QCOMPARE(reference.size(), kSegments);
        for (int k = 1; k < kSegments; ++k) {
            // Offset 5 * k opens at segment k, so a restart at 15 s (k = 3) must emit the three
            // segments 3, 4 and 5.
            const Finished restarted = run(frontEnd(), command(5 * k));
            QCOMPARE(restarted.exitCode, 0);
            const QList<QByteArray> segments = splitSegments(restarted.out);
            QCOMPARE(segments.size(), kSegments - k);
            const Timestamps expected = timestampsOf(reference[k]);
            const Timestamps cold = timestampsOf(segments[0]);
            const QString where = QString("segment %1: pictures %2 against %3, audio %4 against %5")
                                      .arg(k)
                                      .arg(describe(cold.pictures), describe(expected.pictures), describe(cold.audio),
                                           describe(expected.audio));
            // Pictures must match exactly and in order; the non-empty check stops two empty lists
            // from passing.
            QVERIFY2(!expected.pictures.isEmpty() && cold.pictures == expected.pictures, qPrintable(where));
            QVERIFY2(!cold.audio.isEmpty() && !expected.audio.isEmpty(), qPrintable(where));
            // Audio only has to agree at its first and last times, within one frame plus a tick.
            QVERIFY2(std::abs(cold.audio.first() - expected.audio.first()) <= kAudioFrame + kTick, qPrintable(where));
            QVERIFY2(std::abs(cold.audio.last() - expected.audio.last()) <= kAudioFrame + kTick, qPrintable(where));
            // The run goes on on the same grid.
            if (segments.size() > 1)
                QVERIFY2(timestampsOf(segments[1]).pictures == timestampsOf(reference[k + 1]).pictures,
                         qPrintable(QString("segment %1 after a restart at %2").arg(k + 1).arg(k)));
        }
    }
};

QTEST_GUILESS_MAIN(TestRestarts)
#include "tst_restarts.moc"
