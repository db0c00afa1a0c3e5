// Stream copy through the front-end: cuts on the grid in decoding order, key frame or not.
#include "SegmenterTestSupport.h"

#include <QSet>
#include <QTest>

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

QByteArray withoutTables(const kst::ts::TransportStream &ts, const QByteArray &bytes)
{
    QByteArray rest;
    for (const kst::ts::Packet &packet : ts.packets)
        if (!ts.isPsi(packet.pid))
            rest += bytes.mid(qsizetype(packet.offset), qsizetype(kst::ts::kPacketSize));
    return rest;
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
            if (n > 0) {
                QVERIFY2(times.first() + 90 >= boundary(5 * n), qPrintable(QString::number(times.first())));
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
            const kst::ts::Packet &picture = ts.packets[ts.firstUnitStart(*ts.videoPid())];
            cutBeforeNonKeyPicture = cutBeforeNonKeyPicture || !picture.randomAccess;
        }
        // 2 s GOPs against a 5 s grid: some segments must begin mid-GOP, with tables the cutter added.
        QVERIFY(cutBeforeNonKeyPicture);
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
        QVERIFY(withoutTables(ts, joined) == withoutTables(stockTs, stock.out));
    }
};

QTEST_GUILESS_MAIN(TestStreamCopy)
#include "tst_streamcopy.moc"
