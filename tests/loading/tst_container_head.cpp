// What a file's first bytes say, on hand-made starts of the shapes that leave its length open or are malformed.

#include <QTest>

#include "loading/KSTContainerHead.h"

// Table-driven: facts_data builds one row per start of a file and facts reads each row three ways,
// so a new shape needs only a new row. The expected length is the end of the file that its first
// bytes imply, and -1 means none can be found.
class ContainerHeadTest : public QObject
{
    Q_OBJECT

private slots:
    void facts_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<qint64>("length"); // -1: none
        QTest::addColumn<bool>("mediaFirst");
        QTest::addColumn<bool>("beforeMedia"); // more of it would tell more
        // The EBML header, of a 4-byte body; the segment follows at 9.
        const QByteArray ebml = QByteArray::fromHex("1a45dfa3 84 42828477");
        // The expected length adds the segment's offset 9, its 4 ID bytes and 2 size bytes, and
        // the 256 body bytes its size declares. The 8-byte-size row adds 12 and 4096 in the same
        // way.
        QTest::newRow("matroska") << ebml + QByteArray::fromHex("18538067 4100") << qint64(9 + 6 + 256) << false
                                  << false;
        QTest::newRow("matroska of 8-byte size")
            << ebml + QByteArray::fromHex("18538067 0100000000001000") << qint64(9 + 12 + 4096) << false << false;
        // An unknown segment size, as live streams write, gives no length rather than a huge one.
        QTest::newRow("matroska of unknown size (live)")
            << ebml + QByteArray::fromHex("18538067 01ffffffffffffff") << qint64(-1) << false << false;
        QTest::newRow("matroska without its segment in the head") << ebml << qint64(-1) << false << false;
        QTest::newRow("matroska with a size of no length")
            << ebml + QByteArray::fromHex("18538067 00") << qint64(-1) << false << false;
        // Each of these boxes is 16 bytes, so the media box in the rows below starts at 32 after
        // both, or at 16 after the file type box alone. Its declared size is added to that offset.
        const QByteArray ftyp = QByteArray::fromHex("00000010") + "ftypisom" + QByteArray(4, 0);
        const QByteArray moov = QByteArray::fromHex("00000010") + "moov" + QByteArray(8, 0);
        QTest::newRow("mp4, index first")
            << ftyp + moov + QByteArray::fromHex("00100000") + "mdat" << qint64(32 + 0x100000) << false << false;
        // In ISO media files a 32-bit size of 1 means a 64-bit size follows the type. That size is
        // counted from the box's start at 16.
        QTest::newRow("mp4, media first, 64-bit size")
            << ftyp + QByteArray::fromHex("00000001") + "mdat" + QByteArray::fromHex("0000000100000000")
            << qint64(16 + 0x100000000) << true << false;
        // A size of 0 runs the box to the file's end, so no length is known, though the media
        // still comes first.
        QTest::newRow("mp4, media to the file's end")
            << ftyp + QByteArray::fromHex("00000000") + "mdat" << qint64(-1) << true << false;
        QTest::newRow("mp4, a box shorter than its header")
            << ftyp + QByteArray::fromHex("00000004") + "mdat" << qint64(-1) << false << false;
        // A box header cut off in the head keeps the length known so far (16) and marks that more
        // bytes would tell more.
        QTest::newRow("mp4, a header cut in the head")
            << ftyp + QByteArray::fromHex("0000") << qint64(16) << false << true;
        QTest::newRow("mp4, its index without its media yet") << ftyp + moov << qint64(32) << false << true;
        // Without a leading file type box the start is not read as mp4, even though a media box is
        // there.
        QTest::newRow("QuickTime without a file type box")
            << QByteArray::fromHex("00001000") + "mdat" + moov << qint64(-1) << false << false;
        QTest::newRow("MPEG-TS") << QByteArray::fromHex("474000100000b00d0001c100") << qint64(-1) << false << false;
        QTest::newRow("empty") << QByteArray() << qint64(-1) << false << false;
    }

    void facts()
    {
        QFETCH(QByteArray, head);
        QFETCH(qint64, length);
        QFETCH(bool, mediaFirst);
        QFETCH(bool, beforeMedia);
        // value_or(-1) turns an absent length into the table's -1, so one column covers both
        // cases.
        QCOMPARE(KSTContainerHead::declaredLength(head).value_or(-1), length);
        QCOMPARE(KSTContainerHead::mediaBeforeIndex(head), mediaFirst);
        QCOMPARE(KSTContainerHead::endsBeforeMedia(head), beforeMedia);
    }
};

QTEST_GUILESS_MAIN(ContainerHeadTest)
#include "tst_container_head.moc"
