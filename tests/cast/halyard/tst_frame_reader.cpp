/*
 * Tests the length-prefixed frame reader. Each frame is a four-byte big-endian length followed by
 * that many body bytes. Bytes go in through append() in arbitrary pieces, and frames come out one
 * at a time from next(). The helper framesOf drains next() after every piece, so the data rows
 * check frames split across pieces and packed within them. The other tests check the 64 KiB limit,
 * that Oversize persists once reported, and isAwaitingBody() between the prefix and the body.
 */
#include "cast/halyard/HYFrameReader.h"

#include <QTest>
#include <QtEndian>

namespace {

// Prepends the body length as four big-endian bytes; for example "ok" becomes 00 00 00 02 followed
// by the two letters.
QByteArray frame(const QByteArray &body)
{
    // Left uninitialized because qToBigEndian overwrites all four bytes.
    QByteArray prefix(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(body.size()), prefix.data());
    return prefix + body;
}

// Feeds the pieces one after another and collects every frame; stops at the first fatal error.
QList<QByteArray> framesOf(HYFrameReader &reader, const QList<QByteArray> &pieces, bool *failed = nullptr)
{
    QList<QByteArray> frames;
    for (const QByteArray &piece : pieces) {
        reader.append(piece);
        // One piece can complete several frames, so next() is called until it asks for more before
        // the next piece is appended.
        for (;;) {
            HYFrameReader::Result result = reader.next();
            if (result.status == HYFrameReader::Status::Oversize) {
                if (failed)
                    *failed = true;
                return frames;
            }
            // NeedMore means no complete frame is buffered, so the next piece is needed.
            if (result.status == HYFrameReader::Status::NeedMore)
                break;
            frames.append(result.body);
        }
    }
    return frames;
}

} // namespace

class TestFrameReader : public QObject
{
    Q_OBJECT

private slots:
    void splitting_data();
    void splitting();
    void oversizeIsRefusedBeforeTheBody();
    void awaitingBody();
};

void TestFrameReader::splitting_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QList<QByteArray>>("expected");
    const QByteArray big(300, 'x');
    const QByteArray whole = frame(big);
    // The 304-byte frame is cut after 2 bytes, which is inside the prefix, and again after 152, so
    // the body arrives in parts of 148 and 152 bytes.
    QTest::newRow("300 bytes in three pieces")
        << QList<QByteArray>{whole.left(2), whole.mid(2, 150), whole.mid(152)} << QList<QByteArray>{big};
    QTest::newRow("two frames at once") << QList<QByteArray>{frame("first") + frame("second")}
                                        << QList<QByteArray>{"first", "second"};
    // An empty body must come out as a frame of its own rather than be read as needing more bytes,
    // or the frame after it would never appear.
    QTest::newRow("zero-length frame does not stall")
        << QList<QByteArray>{frame({}) + frame("after")} << QList<QByteArray>{QByteArray(), "after"};
    QList<QByteArray> bytes;
    for (char byte : frame("one") + frame("two"))
        bytes.append(QByteArray(1, byte));
    QTest::newRow("byte by byte") << bytes << QList<QByteArray>{"one", "two"};
    // Exactly 65536 bytes is accepted here, while oversizeIsRefusedBeforeTheBody shows 65537 is
    // refused.
    QTest::newRow("largest allowed") << QList<QByteArray>{frame(QByteArray(64 * 1024, 'y'))}
                                     << QList<QByteArray>{QByteArray(64 * 1024, 'y')};
}

void TestFrameReader::splitting()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<QByteArray>, expected);
    HYFrameReader reader;
    bool failed = false;
    QCOMPARE(framesOf(reader, pieces, &failed), expected);
    QVERIFY(!failed);
    QVERIFY(!reader.isAwaitingBody());
}

void TestFrameReader::oversizeIsRefusedBeforeTheBody()
{
    HYFrameReader reader;
    bool failed = false;
    // A prefix announcing 4 GiB: refused from the prefix alone, and sticky after.
    const QList<QByteArray> frames = framesOf(reader, {frame("ok"), QByteArray::fromHex("ffffffff") + "tail"}, &failed);
    QCOMPARE(frames, QList<QByteArray>{"ok"});
    QVERIFY(failed);
    // Even a well-formed frame appended after the refusal still gets Oversize.
    reader.append(frame("later"));
    QCOMPARE(reader.next().status, HYFrameReader::Status::Oversize);
    failed = false;
    HYFrameReader justAbove;
    framesOf(justAbove, {frame(QByteArray(64 * 1024 + 1, 'z'))}, &failed);
    QVERIFY(failed);
}

void TestFrameReader::awaitingBody()
{
    HYFrameReader reader;
    // Three of the four prefix bytes: the length is not known yet, so the reader is not awaiting a
    // body.
    reader.append(QByteArray::fromHex("000000"));
    QCOMPARE(reader.next().status, HYFrameReader::Status::NeedMore);
    QVERIFY(!reader.isAwaitingBody());
    // The fourth byte completes a length of 5, and only 3 body bytes follow, so the reader now
    // waits inside the body.
    reader.append(QByteArray::fromHex("05") + "abc");
    QCOMPARE(reader.next().status, HYFrameReader::Status::NeedMore);
    QVERIFY(reader.isAwaitingBody());
    reader.append("de");
    // The remaining 2 bytes complete the 5-byte body, which is joined across both appends.
    QCOMPARE(reader.next().body, QByteArray("abcde"));
    QVERIFY(!reader.isAwaitingBody());
}

QTEST_GUILESS_MAIN(TestFrameReader)
#include "tst_frame_reader.moc"
