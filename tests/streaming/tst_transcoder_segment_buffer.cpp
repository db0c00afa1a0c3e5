// Cutting the encoder's output at the separator, however the bytes arrive.
#include "streaming/KSTSegmentBuffer.h"

#include <QTest>

#include <cstring>

class SegmentBufferTest : public QObject
{
    Q_OBJECT

private slots:
    void cutsWhereverTheWritesSplit_data()
    {
        QTest::addColumn<int>("chunkSize");
        for (int size : {1, 2, 13, 26, 27, 28, 100, 100000})
            QTest::addRow("chunks of %d", size) << size;
    }

    void cutsWhereverTheWritesSplit()
    {
        QFETCH(int, chunkSize);
        const QByteArray &separator = KSTSegmentBuffer::separator();
        const QByteArray a(700, 'A'), b(1, 'B'), c(300, 'C');
        // A run of dashes right before a separator must not hide it.
        const QByteArray output = a + separator + "-----" + b + separator + separator + c;
        KSTSegmentBuffer buffer;
        QList<QByteArray> segments;
        for (qsizetype at = 0; at < output.size(); at += chunkSize) {
            buffer.append(output.mid(at, chunkSize));
            while (const auto segment = buffer.takeSegment())
                segments << *segment;
        }
        segments << buffer.takeRemainder();
        QCOMPARE(segments, (QList<QByteArray>{a, "-----" + b, QByteArray(), c}));
        QCOMPARE(buffer.size(), 0);
        QVERIFY(!buffer.takeSegment());
    }

    void cutsTransportPacketsWhereverTheReadsSplit_data()
    {
        QTest::addColumn<int>("chunkSize");
        for (int size : {1, 26, 27, 188, 189, 4096, 256 * 1024})
            QTest::addRow("reads of %d", size) << size;
    }

    void cutsTransportPacketsWhereverTheReadsSplit()
    {
        // The encoder's output as the front-end writes it: whole 188-byte packets, separators between them. The
        // separator's bytes inside a packet's payload are data, not a cut; a stream that stops being whole packets
        // is still cut at every separator after that.
        QFETCH(int, chunkSize);
        const QByteArray &separator = KSTSegmentBuffer::separator();
        const auto packets = [](int count, char fill, QByteArray payload = {}) {
            QByteArray bytes;
            for (int i = 0; i < count; ++i) {
                QByteArray packet = '\x47' + payload.left(187) + QByteArray(187, fill);
                bytes += packet.left(188);
                payload.clear();
            }
            return bytes;
        };
        const QByteArray first = packets(3, 'a', "x" + separator);
        const QByteArray second = packets(1, 'b');
        const QByteArray third = packets(2, 'c') + "misaligned";
        const QByteArray fourth = packets(1, 'd');
        const QByteArray output = first + separator + second + separator + separator + third + separator + fourth;
        KSTSegmentBuffer buffer;
        QList<QByteArray> segments;
        for (qsizetype at = 0; at < output.size(); at += chunkSize) {
            const QByteArray chunk = output.mid(at, chunkSize);
            // A read that fills less than the room it was given.
            std::memcpy(buffer.room(chunkSize), chunk.constData(), size_t(chunk.size()));
            buffer.received(chunk.size());
            while (const auto segment = buffer.takeSegment())
                segments << *segment;
        }
        segments << buffer.takeRemainder();
        QCOMPARE(segments, (QList<QByteArray>{first, second, QByteArray(), third, fourth}));
        QCOMPARE(buffer.size(), 0);
    }

    void remainderJoinsTheSegmentsLeft()
    {
        // The last segment takes in what the encoder cut past it, without the separators.
        const QByteArray &separator = KSTSegmentBuffer::separator();
        KSTSegmentBuffer buffer;
        buffer.append("first" + separator + "last" + separator + separator + "cut past" + separator);
        QCOMPARE(buffer.takeSegment(), QByteArray("first"));
        QCOMPARE(buffer.takeRemainder(), QByteArray("lastcut past"));
        QCOMPARE(buffer.size(), 0);
    }

    void keepsUntakenBytesAcrossManySegments()
    {
        // Many cuts with the storage compacted on the way: every byte comes out once, in order.
        KSTSegmentBuffer buffer;
        QByteArray expected, taken;
        for (int i = 0; i < 200; ++i) {
            const QByteArray segment(100 + i * 37 % 500, char('a' + i % 26));
            expected += segment;
            buffer.append(segment + KSTSegmentBuffer::separator() + "x");
            buffer.append(QByteArray());
            const auto cut = buffer.takeSegment();
            QVERIFY(cut);
            taken += *cut;
            buffer.append("");
            // The "x" starts the next segment.
            expected += "x";
        }
        taken += buffer.takeRemainder();
        QCOMPARE(taken, expected);
    }
};

QTEST_GUILESS_MAIN(SegmentBufferTest)
#include "tst_transcoder_segment_buffer.moc"
