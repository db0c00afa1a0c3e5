// Stream copy through the front-end: cuts on the grid in decoding order, key frame or not, except that a key picture
// shown on the grid opens its segment.
#include "SegmenterTestSupport.h"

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

    void cutsInFrontOfTheFirstPictureReachingEachBoundary()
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
                // A key picture shown at the boundary opens the segment though decoded a frame or two before it.
                const bool keyShownAtBoundary =
                    picture.randomAccess && picture.pts && *picture.pts + 90 >= boundary(5 * n);
                QVERIFY2(times.first() + 90 >= boundary(5 * n) || keyShownAtBoundary,
                         qPrintable(QString::number(times.first())));
                QVERIFY2(previousLast + 90 < boundary(5 * n), qPrintable(QString::number(previousLast)));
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
        QVERIFY(mediaPackets(ts, joined) == mediaPackets(stockTs, stock.out));
    }
};

QTEST_GUILESS_MAIN(TestStreamCopy)
#include "tst_streamcopy.moc"
