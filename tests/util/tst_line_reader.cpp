/*
 * Checks the line splitter two ways: readLines sends whole byte arrays through a real read-only
 * descriptor, and the chunking test pushes the same bytes through append in two pieces, cut at
 * every offset, before finish. Each row pairs raw bytes with the lines the callback must report,
 * in order. By these rows, LF, CR, CR LF, U+2028 and U+2029 end a line, while U+0085, VT and FF
 * stay inside it. The end of input always reports one last line, even an empty one, and bad UTF-8
 * becomes U+FFFD without losing the text around it.
 */
#include "util/NVLineSplitter.h"

#include <QTemporaryFile>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

// The line reader on real file descriptors, fed the bytes the encoder's SRT output may hold.
class LineReaderTest : public QObject
{
    Q_OBJECT

private:
    // Writes the bytes to a temporary file and reads them back through a second descriptor opened
    // on its name, collecting each line the callback reports; the file is removed when it goes out
    // of scope.
    static QStringList readLines(const QByteArray &bytes)
    {
        QTemporaryFile file;
        // The flush is needed because the second descriptor sees only what has reached the file;
        // unflushed bytes would read as a shorter input.
        if (!file.open() || file.write(bytes) != bytes.size() || !file.flush())
            qFatal("cannot write the temporary file");
        const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_CLOEXEC);
        QStringList lines;
        const bool ok =
            NVLineSplitter::nv_readToEndOfFileEnumeratingLines(fd, [&](const QString &line) { lines << line; });
        ::close(fd);
        if (!ok)
            qFatal("read failed");
        return lines;
    }

    static QByteArray padding(qsizetype n) { return QByteArray(n, 'x'); }

private slots:
    void lines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        const QString x511 = QString(511, u'x');

        QTest::newRow("empty handle") << QByteArray() << QStringList{""};
        QTest::newRow("no final line end") << QByteArray("a\nb") << QStringList{"a", "b"};
        QTest::newRow("final line end") << QByteArray("a\nb\n") << QStringList{"a", "b", ""};
        QTest::newRow("two line ends in a row") << QByteArray("a\n\nb") << QStringList{"a", "", "b"};
        QTest::newRow("CR LF inside a chunk") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b", ""};
        QTest::newRow("lone CR") << QByteArray("a\rb") << QStringList{"a", "b"};
        QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << QStringList{"a", "", "b"};
        QTest::newRow("U+2028 and U+2029") << QByteArray("a\u2028b\u2029c") << QStringList{"a", "b", "c"};
        QTest::newRow("U+0085 stays inside") << QByteArray("a\u0085b\nc") << QStringList{"a\u0085b", "c"};
        QTest::newRow("VT and FF stay inside") << QByteArray("a\vb\fc\nd\v") << QStringList{"a\vb\fc", "d\v"};
        // 511 bytes of padding put the letter's first byte at offset 511 and its second at 512, so
        // a boundary at 512 falls inside the letter, which must still decode whole.
        QTest::newRow("two-byte letter split at 512")
            << (padding(511) + "\xc3\xa9" + "\nz") << QStringList{x511 + u'é', "z"};
        QTest::newRow("four-byte letter split at 512")
            << (padding(510) + "\xf0\x9f\x98\x80" + "\n")
            << QStringList{QString(510, u'x') + QString::fromUcs4(U"\U0001F600"), ""};
        // CR sits at 511 and LF at 512, so the pair must end a single line, with no empty line
        // between the padding and z.
        QTest::newRow("CR LF split at 512") << (padding(511) + "\r\nz") << QStringList{x511, "z"};
        QTest::newRow("CR at 512 then text") << (padding(511) + "\rz") << QStringList{x511, "z"};
        QTest::newRow("line longer than a chunk") << (padding(2000) + "\nz") << QStringList{QString(2000, u'x'), "z"};
        QTest::newRow("truncated last sequence")
            << QByteArray("a\nb\xe2\x82") << QStringList{"a", QStringLiteral("b\uFFFD")};
        QTest::newRow("invalid byte before a chunk end")
            << (QByteArray("ok\xff") + padding(600)) << QStringList{QStringLiteral("ok\uFFFD") + QString(600, u'x')};
        // A three-byte lead at offset 511 is followed by plain letters: only the lead becomes
        // U+FFFD, and A and B are kept.
        QTest::newRow("broken lead byte at a chunk end")
            << (padding(511) + "\xe2" + "AB\n") << QStringList{x511 + QStringLiteral("\uFFFDAB"), ""};
    }

    void lines()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        QCOMPARE(readLines(bytes), lines);
    }

    // Twenty cues with CR LF ends. In cue 10 one byte is not valid UTF-8, so only that character
    // becomes U+FFFD and the valid two-byte letter after it still decodes; the last CR LF leaves
    // the extra empty line added at the end.
    void invalidByteAmongCuesLosesOnlyThatCharacter()
    {
        QByteArray srt;
        QStringList expected;
        for (int cue = 1; cue <= 20; ++cue) {
            const QByteArray text = cue == 10 ? QByteArray("Caf\xe9 ol\xc3\xa9")
                                              : "Cue number " + QByteArray::number(cue) + " \xc3\xa9t\xc3\xa9";
            srt += QByteArray::number(cue) + "\r\n00:00:01,000 --> 00:00:02,000\r\n" + text + "\r\n\r\n";
            expected << QString::number(cue) << "00:00:01,000 --> 00:00:02,000"
                     << (cue == 10 ? QStringLiteral("Caf\uFFFD olé") : QStringLiteral("Cue number %1 été").arg(cue))
                     << "";
        }
        expected << "";
        QCOMPARE(readLines(srt), expected);
    }

    void everyChunkingGivesTheSameLines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        // Traced: é ends at CR LF, ab ends at the three-byte separator, the four-byte letter ends
        // at CR, and cd ends at LF. The invalid byte becomes U+FFFD before e, and the closing CR
        // leaves an empty last line at finish.
        QTest::newRow("line ends and letters")
            << QByteArray("é\r\nab\xe2\x80\xa8\xf0\x9f\x98\x80\rcd\n\xff"
                          "e\r")
            << QStringList{"é", "ab", QString::fromUcs4(U"\U0001F600"), "cd", QStringLiteral("\uFFFDe"), ""};
        // Only the first one is a byte-order mark; the others are text wherever a chunk starts.
        const QByteArray bom("\xef\xbb\xbf");
        // At cut 0 the first append is empty, so the mark must still be recognised when the first
        // bytes arrive in the second call.
        QTest::newRow("U+FEFF at the start and inside")
            << (bom + "1" + bom + "\n" + bom + "2")
            << QStringList{QStringLiteral("1\uFEFF"), QStringLiteral("\uFEFF2")};
    }

    void everyChunkingGivesTheSameLines()
    {
        // The same text cut at every position: no boundary may change a line.
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        // cut runs from 0 to the full size, so one pass appends an empty view first and another
        // appends an empty view last; neither may add or lose a line.
        for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
            QStringList read;
            NVLineSplitter splitter([&](const QString &line) { read << line; });
            splitter.append(QByteArrayView(bytes).first(cut));
            splitter.append(QByteArrayView(bytes).sliced(cut));
            splitter.finish();
            QVERIFY2(read == lines, qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(read.join(u'|'))));
        }
    }
};

QTEST_GUILESS_MAIN(LineReaderTest)
#include "tst_line_reader.moc"
