// Stream copy through the front-end: cuts on the grid in decoding order, key frame or not, except that a key picture
// shown on the grid opens its segment.
#include "SegmenterTestSupport.h"

#include <QDebug>
#include <QMap>
#include <QSet>
#include <QTest>

#include <cmath>

using namespace segmenter_test;

namespace {

std::int64_t boundary(int seconds)
{
    return kOrigin + seconds * kTicksPerSecond;
}

std::int64_t decodingTime(const kst::ts::Packet &packet)
{
    return packet.dts ? *packet.dts : packet.pts.value_or(-1);
}

// Decoding times of the segment's pictures, in stream order.
QList<std::int64_t> pictureTimes(const kst::ts::TransportStream &ts)
{
    QList<std::int64_t> times;
    for (const kst::ts::Packet &packet : ts.packets)
        if (ts.videoPid() && packet.pid == *ts.videoPid() && packet.streamId)
            times << decodingTime(packet);
    return times;
}

// Each media stream's packets in order. Across streams the order may differ: sound that came between a key picture
// opening a segment and the cut it would have had goes in front of that cut.
QMap<unsigned, QByteArray> mediaPackets(const kst::ts::TransportStream &ts, const QByteArray &bytes)
{
    QMap<unsigned, QByteArray> streams;
    for (const kst::ts::Packet &packet : ts.packets)
        if (!ts.isPsi(packet.pid))
            streams[packet.pid] += bytes.mid(qsizetype(packet.offset), qsizetype(kst::ts::kPacketSize));
    return streams;
}

// The NAL unit types in front of the first slice of the segment's first picture.
QList<int> leadingNalTypes(const kst::ts::TransportStream &ts, const QByteArray &bytes)
{
    const std::size_t first = ts.firstUnitStart(*ts.videoPid());
    QByteArray pes;
    for (std::size_t i = first; i < ts.packets.size(); ++i) {
        const kst::ts::Packet &packet = ts.packets[i];
        if (packet.pid != *ts.videoPid())
            continue;
        if (i > first && packet.unitStart)
            break;
        pes += bytes.mid(qsizetype(packet.offset + packet.payloadOffset),
                         qsizetype(kst::ts::kPacketSize - packet.payloadOffset));
    }
    QList<int> types;
    for (qsizetype at = pes.indexOf(QByteArray("\0\0\1", 3)); at >= 0 && at + 3 < pes.size();
         at = pes.indexOf(QByteArray("\0\0\1", 3), at + 3)) {
        const int type = pes.at(at + 3) & 0x1f;
        if (type == 1 || type == 5)
            break;
        types << type;
    }
    return types;
}

// The video stream's PES packets, whole: header and elementary stream.
QList<QByteArray> videoUnits(const QByteArray &bytes)
{
    const kst::ts::TransportStream ts = readTs(bytes);
    QList<QByteArray> units;
    for (const kst::ts::Packet &packet : ts.packets) {
        if (!ts.videoPid() || packet.pid != *ts.videoPid() || packet.payloadOffset >= kst::ts::kPacketSize)
            continue;
        if (packet.unitStart)
            units.append(QByteArray());
        if (!units.isEmpty())
            units.last() += bytes.mid(qsizetype(packet.offset + packet.payloadOffset),
                                      qsizetype(kst::ts::kPacketSize - packet.payloadOffset));
    }
    return units;
}

// The sequence and picture parameter sets in front of the unit's first slice, each with a four-byte start code.
QByteArray parameterSetsOf(const QByteArray &unit)
{
    const QByteArray startCode("\0\0\1", 3);
    QByteArray sequenceSets, pictureSets;
    for (qsizetype at = unit.indexOf(startCode); at >= 0 && at + 3 < unit.size();) {
        const qsizetype next = unit.indexOf(startCode, at + 3);
        const int type = unit.at(at + 3) & 0x1f;
        if ((type >= 1 && type <= 5) || next < 0)
            break;
        QByteArray nal = unit.mid(at + 3, next - at - 3);
        while (nal.endsWith('\0'))
            nal.chop(1);
        if (type == 7)
            sequenceSets += QByteArray("\0\0\0\1", 4) + nal;
        else if (type == 8)
            pictureSets += QByteArray("\0\0\0\1", 4) + nal;
        at = next;
    }
    return sequenceSets + pictureSets;
}

// How many of the written pictures differ from stock ffmpeg's, each only by the parameter sets in force put in
// after its delimiter; -1 when any differs otherwise.
int picturesGivenParameterSets(const QList<QByteArray> &written, const QList<QByteArray> &stock)
{
    if (written.size() != stock.size())
        return -1;
    const QByteArray delimiter("\0\0\0\1\x09", 5);
    int given = 0;
    QByteArray inForce;
    for (qsizetype i = 0; i < stock.size(); ++i) {
        if (written[i] != stock[i]) {
            const qsizetype after = stock[i].indexOf(delimiter) + 6;
            QByteArray expected = stock[i];
            expected.insert(after, inForce);
            if (after < 6 || inForce.isEmpty() || written[i] != expected)
                return -1;
            ++given;
        }
        if (const QByteArray sets = parameterSetsOf(stock[i]); !sets.isEmpty())
            inForce = sets;
    }
    return given;
}

// Sound and pictures of a segment: first and last presentation times in seconds of movie time.
struct Span
{
    std::optional<double> firstPicture, lastPicture, firstSound, lastSound;
};

Span spanOf(const QByteArray &segment)
{
    Span span;
    const auto extend = [](std::optional<double> &first, std::optional<double> &last, double t) {
        first = std::min(first.value_or(t), t);
        last = std::max(last.value_or(t), t);
    };
    for (const ProbedPacket &packet : probePackets(segment)) {
        if (!packet.pts)
            continue;
        const double t = *packet.pts - double(kOrigin) / kTicksPerSecond;
        if (packet.codecType == "video")
            extend(span.firstPicture, span.lastPicture, t);
        else
            extend(span.firstSound, span.lastSound, t);
    }
    return span;
}

} // namespace

class TestStreamCopy : public QObject
{
    Q_OBJECT

    QByteArray m_fromStart;

private slots:
    void initTestCase()
    {
        const Finished finished = run(frontEnd(), streamCopyCommand(clip("h264-gop2s-bframes.mkv"), 0));
        QCOMPARE(finished.exitCode, 0);
        m_fromStart = finished.out;
    }

    // Each segment opens with the picture shown first at its boundary: 2 s GOPs with B-frames against a 5 s grid,
    // so that most boundaries fall among reordered pictures, some decoded a frame or two before the boundary.
    void opensWithThePictureShownFirstAtEachBoundary()
    {
        const QList<QByteArray> segments = splitSegments(m_fromStart);
        QCOMPARE(segments.size(), 6);
        bool cutBeforeNonKeyPicture = false;
        std::int64_t previousLast = -1;
        for (int n = 0; n < segments.size(); ++n) {
            const kst::ts::TransportStream ts = readTs(segments[n]);
            QVERIFY2(ts.error.empty(), ts.error.c_str());
            QVERIFY(ts.pmtPid && ts.videoPid());
            const QList<std::int64_t> times = pictureTimes(ts);
            QVERIFY(!times.isEmpty());
            const kst::ts::Packet &picture = ts.packets[ts.firstUnitStart(*ts.videoPid())];
            if (n > 0) {
                const std::int64_t start = boundary(5 * n);
                QVERIFY(picture.pts);
                QVERIFY2(*picture.pts + 90 >= start, qPrintable(QString::number(*picture.pts)));
                for (const kst::ts::Packet &packet : ts.packets)
                    if (packet.pid == *ts.videoPid() && packet.pts && *packet.pts + 90 >= start)
                        QVERIFY2(*packet.pts + 90 >= *picture.pts,
                                 qPrintable(QStringLiteral("segment %1 opens with the picture shown at %2, not %3")
                                                .arg(n)
                                                .arg(*picture.pts)
                                                .arg(*packet.pts)));
                // What the segment before holds is decoded before the boundary.
                QVERIFY2(previousLast + 90 < start, qPrintable(QString::number(previousLast)));
            }
            previousLast = times.last();
            const std::size_t firstPes = ts.firstPesIndex();
            bool pat = false, pmt = false;
            for (std::size_t i = 0; i < firstPes; ++i) {
                QVERIFY(ts.isPsi(ts.packets[i].pid));
                pat = pat || ts.packets[i].pid == 0;
                pmt = pmt || ts.packets[i].pid == *ts.pmtPid;
            }
            QVERIFY2(pat && pmt, qPrintable(QString("segment %1").arg(n)));
            cutBeforeNonKeyPicture = cutBeforeNonKeyPicture || !picture.randomAccess;
        }
        // 2 s GOPs against a 5 s grid: some segments must begin mid-GOP, with tables the cutter added.
        QVERIFY(cutBeforeNonKeyPicture);
    }

    // Key pictures every 10 s, each shown on the grid and decoded before it: the segment that starts there opens with
    // it, in a run from the start and in runs restarted at it, so a player joining there has a picture to start from.
    void keyPictureOnTheGridOpensItsSegment_data()
    {
        QTest::addColumn<int>("offset");
        for (int offset : {0, 10, 20})
            QTest::addRow("from %d s", offset) << offset;
    }

    void keyPictureOnTheGridOpensItsSegment()
    {
        QFETCH(int, offset);
        const Finished finished = run(frontEnd(), streamCopyCommand(clip("h264-gop10s-small.mp4"), offset));
        QCOMPARE(finished.exitCode, 0);
        const QList<QByteArray> segments = splitSegments(finished.out);
        int opened = 0, decodedBefore = 0;
        for (int n = 0; n < segments.size(); ++n) {
            const kst::ts::TransportStream ts = readTs(segments[n]);
            QVERIFY2(ts.error.empty(), ts.error.c_str());
            for (const kst::ts::Packet &packet : ts.packets) {
                if (!ts.videoPid() || packet.pid != *ts.videoPid() || !packet.randomAccess || !packet.pts)
                    continue;
                const double seconds = double(*packet.pts - kOrigin) / kTicksPerSecond;
                const int second = int(std::lround(seconds));
                if (second % 5 != 0 || std::abs(seconds - second) > 0.001)
                    continue;
                // The segment whose start it is holds it first.
                const int segment = (second - offset) / 5;
                QVERIFY2(segment == n, qPrintable(QString("key picture at %1 s in segment %2").arg(seconds).arg(n)));
                QCOMPARE(ts.packets[ts.firstUnitStart(*ts.videoPid())].offset, packet.offset);
                ++opened;
                decodedBefore += packet.dts && *packet.dts < *packet.pts;
            }
        }
        QCOMPARE(opened, (20 - offset) / 10 + 1);
        QVERIFY(decodedBefore > 0);
    }

    // Every segment's first picture carries the parameter sets, so a segment cut mid-GOP (or fetched alone) can be
    // opened by a player that has not seen the key picture before it.
    void everySegmentOpensWithParameterSets_data()
    {
        QTest::addColumn<QString>("movie");
        QTest::addColumn<int>("offset");
        QTest::newRow("10 s GOPs from the start") << "h264-gop10s-small.mp4" << 0;
        QTest::newRow("10 s GOPs from 5 s") << "h264-gop10s-small.mp4" << 5;
        QTest::newRow("2 s GOPs with B-frames") << "h264-gop2s-bframes.mkv" << 0;
    }

    void everySegmentOpensWithParameterSets()
    {
        QFETCH(QString, movie);
        QFETCH(int, offset);
        const Finished finished = run(frontEnd(), streamCopyCommand(clip(movie), offset));
        QCOMPARE(finished.exitCode, 0);
        const QList<QByteArray> segments = splitSegments(finished.out);
        QVERIFY(segments.size() >= 3);
        for (int n = 0; n < segments.size(); ++n) {
            const kst::ts::TransportStream ts = readTs(segments[n]);
            QVERIFY2(ts.error.empty(), ts.error.c_str());
            const QList<int> types = leadingNalTypes(ts, segments[n]);
            QVERIFY2(types.contains(7) && types.contains(8),
                     qPrintable(QString("segment %1: NAL units %2").arg(n).arg(QDebug::toString(types))));
        }
    }

    // Where no picture decoded at the last boundary follows, the pictures shown from it still get their segment, in
    // a run from the start and in one restarted there: pictures one a second, decoded up to 4 s before they are
    // shown. And sound outlasting a key picture at the last boundary goes by its own time.
    void pictureShownAtTheLastBoundaryOpensItsSegment_data()
    {
        QTest::addColumn<QString>("movie");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("segment");    // the one the last boundary opens
        QTest::addColumn<QString>("length"); // of the run (-t), as the server limits it; empty for none
        QTest::newRow("slideshow from the start") << "slideshow-1fps.mp4" << 0 << 4 << QString();
        QTest::newRow("slideshow from the start, length limited") << "slideshow-1fps.mp4" << 0 << 4 << "21.000";
        QTest::newRow("slideshow from 15 s") << "slideshow-1fps.mp4" << 15 << 4 << QString();
        QTest::newRow("slideshow from 20 s") << "slideshow-1fps.mp4" << 20 << 4 << QString();
        QTest::newRow("key picture, sound on, from the start") << "key-at-last-boundary.mp4" << 0 << 2 << QString();
        QTest::newRow("key picture, sound on, from 10 s") << "key-at-last-boundary.mp4" << 10 << 2 << QString();
    }

    void pictureShownAtTheLastBoundaryOpensItsSegment()
    {
        QFETCH(QString, movie);
        QFETCH(int, offset);
        QFETCH(int, segment);
        QFETCH(QString, length);
        QStringList command = streamCopyCommand(clip(movie), offset);
        if (!length.isEmpty()) {
            command.removeLast(); // pipe:1
            command << "-t" << length << "pipe:1";
        }
        const Finished finished = run(frontEnd(), command);
        QCOMPARE(finished.exitCode, 0);
        const QList<QByteArray> segments = splitSegments(finished.out);
        QVERIFY(segments.size() > segment - offset / 5);
        const double boundary = 5.0 * segment;
        const Span opened = spanOf(segments[segment - offset / 5]);
        QVERIFY2(opened.firstPicture && opened.lastPicture && std::abs(*opened.lastPicture - boundary) < 0.001,
                 qPrintable(QString("last picture %1").arg(opened.lastPicture.value_or(-1))));
        // Each segment's sound within its own span, up to one audio frame; the last takes the encoder's tail but
        // nothing from before its start.
        constexpr double kAudioFrame = 1152.0 / 48000;
        for (int n = 0; n < segments.size(); ++n) {
            const Span span = spanOf(segments[n]);
            if (!span.firstSound)
                continue;
            const double start = 5.0 * (n + offset / 5);
            const QString where =
                QString("segment %1: sound %2 to %3").arg(n + offset / 5).arg(*span.firstSound).arg(*span.lastSound);
            const bool last = n + 1 == segments.size();
            QVERIFY2(*span.firstSound > start - kAudioFrame - 0.001 && (last || *span.lastSound < start + 5),
                     qPrintable(where));
        }
    }

    void countersStayContinuousAndMediaPacketsUntouched()
    {
        const QByteArray joined = QByteArray(m_fromStart).replace(kSeparator, QByteArray());
        const kst::ts::TransportStream ts = readTs(joined);
        QVERIFY2(ts.error.empty(), ts.error.c_str());
        QSet<unsigned> pids;
        for (const kst::ts::Packet &packet : ts.packets)
            pids.insert(packet.pid);
        for (unsigned pid : pids)
            QVERIFY2(kst::ts::continuityBreaks(ts.packets, pid) == 0, qPrintable(QString("PID %1").arg(pid)));

        const QStringList command = streamCopyCommand(clip("h264-gop2s-bframes.mkv"), 0);
        const Finished stock = run(stockFfmpeg(), stockEquivalent(command));
        QCOMPARE(stock.exitCode, 0);
        const kst::ts::TransportStream stockTs = readTs(stock.out);
        QMap<unsigned, QByteArray> media = mediaPackets(ts, joined), stockMedia = mediaPackets(stockTs, stock.out);
        QVERIFY(media.remove(*ts.videoPid()) == 1 && stockMedia.remove(*stockTs.videoPid()) == 1);
        QVERIFY(media == stockMedia);
        // Pictures pass as stock ffmpeg wrote them, except that those opening a segment mid-GOP get the parameter
        // sets in force.
        int openedMidGop = 0;
        for (const QByteArray &segment : splitSegments(m_fromStart)) {
            const kst::ts::TransportStream segmentTs = readTs(segment);
            openedMidGop += !segmentTs.packets[segmentTs.firstUnitStart(*segmentTs.videoPid())].randomAccess;
        }
        QVERIFY(openedMidGop > 0);
        QCOMPARE(picturesGivenParameterSets(videoUnits(joined), videoUnits(stock.out)), openedMidGop);
    }

    // Two recordings joined, 12 s at 1280x720 then 13 s at 640x360: every segment opens with the parameter sets in
    // force at its first picture, so those after the join declare the second size, and the segments decode without
    // an error in order, in a run from the start and with each restarted run's segments in place of its own. A
    // restarted run's pictures are those of the run from the start, byte for byte. A transport stream is sought 5 s
    // early, its clock moved back by as much, as the streaming code seeks files without an index.
    void joinedRecordingsKeepTheirParameterSets_data()
    {
        QTest::addColumn<QString>("movie");
        QTest::addColumn<int>("seekLead");
        QTest::newRow("Matroska") << "joined-sizes.mkv" << 0;
        QTest::newRow("transport stream") << "joined-sizes.ts" << 5;
    }

    void joinedRecordingsKeepTheirParameterSets()
    {
        QFETCH(QString, movie);
        QFETCH(int, seekLead);
        const Finished fromStart = run(frontEnd(), streamCopyCommand(clip(movie), 0));
        QCOMPARE(fromStart.exitCode, 0);
        const QList<QByteArray> segments = splitSegments(fromStart.out);
        QCOMPARE(segments.size(), 5);
        const QStringList sizes = {"1280x720", "1280x720", "1280x720", "640x360", "640x360"};
        for (int n = 0; n < segments.size(); ++n)
            QCOMPARE(declaredPictureSize(segments[n]), sizes[n]);
        QCOMPARE(decodingErrors(segments.join()), QByteArray());

        for (int k = 1; k < segments.size(); ++k) {
            QStringList command = streamCopyCommand(clip(movie), 5 * k);
            const qsizetype seek = command.indexOf("-ss");
            command.replace(seek + 1, QString::number(5 * k - seekLead));
            command.insert(seek, "-itsoffset");
            command.insert(seek + 1, QString::number(-seekLead));
            const Finished restarted = run(frontEnd(), command);
            QCOMPARE(restarted.exitCode, 0);
            const QList<QByteArray> cold = splitSegments(restarted.out);
            QCOMPARE(cold.size(), segments.size() - k);
            for (int n = 0; n < cold.size(); ++n) {
                const QString where = QString("run from %1 s, segment %2").arg(5 * k).arg(k + n);
                QVERIFY2(declaredPictureSize(cold[n]) == sizes[k + n], qPrintable(where));
                QVERIFY2(videoUnits(cold[n]) == videoUnits(segments[k + n]), qPrintable(where));
            }
            const QByteArray joined = segments.mid(0, k).join() + cold.join();
            QVERIFY2(decodingErrors(joined).isEmpty(), qPrintable(QString("restarted at %1 s").arg(5 * k)));
        }
    }
};

QTEST_GUILESS_MAIN(TestStreamCopy)
#include "tst_streamcopy.moc"
