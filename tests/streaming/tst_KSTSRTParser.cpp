/*
 * Data-driven tests for KSTSRTParser, which takes raw SubRip bytes in pieces through appendData,
 * splits them into lines, decodes them as UTF-8 and calls its callback with each cue's text, index
 * and start and end in seconds. finish delivers the last cue. The cue rows mirror the line
 * reader's rows, written as bytes, with extra rows for CR LF line ends and invalid UTF-8.
 * readsCues feeds every row one byte at a time; parsesTimestamps checks the static parseTimestamp.
 */
#include "streaming/KSTSRTParser.h"

#include <QTest>

#include <cmath>

namespace {

// The defaulted == compares text, index and both times exactly.
struct Cue
{
    QString text;
    qint64 index;
    double start;
    double end;
    bool operator==(const Cue &) const = default;
};

} // namespace

QT_BEGIN_NAMESPACE
namespace QTest {
// Printed form of a Cue for QCOMPARE failures; QTest frees the qstrdup copy.
template <>
char *toString(const Cue &cue)
{
    return qstrdup(
        QStringLiteral("#%1 %2-%3 \"%4\"").arg(cue.index).arg(cue.start).arg(cue.end).arg(cue.text).toUtf8());
}
} // namespace QTest
QT_END_NAMESPACE

Q_DECLARE_METATYPE(QList<Cue>)

class TestKSTSRTParser : public QObject
{
    Q_OBJECT

private slots:
    void readsCues_data();
    void readsCues();
    void parsesTimestamps_data();
    void parsesTimestamps();
};

void TestKSTSRTParser::readsCues_data()
{
    QTest::addColumn<QByteArray>("srt");
    QTest::addColumn<QList<Cue>>("expected");

    // Rows end on "\n" with no blank line after the last cue, so finish has to deliver it.
    QTest::newRow("one cue") << QByteArray("1\n00:00:01,000 --> 00:00:02,500\nHello\n")
                             << QList<Cue>{{"Hello", 1, 1.0, 2.5}};
    // The fractionless timing line gives no time and is skipped; the cue that follows keeps index
    // 1, not 2.
    QTest::newRow("timing line without fraction skipped, earlier index kept")
        << QByteArray("1\n00:00:01 --> 00:00:02,000\nlost\n\n2\n00:00:03,000 --> 00:00:04,000\nkept\n")
        << QList<Cue>{{"kept", 1, 3.0, 4.0}};
    QTest::newRow("arrow without blanks is no timing line")
        << QByteArray("1\n00:00:01,000-->00:00:02,000\nx\n") << QList<Cue>{};
    QTest::newRow("settings after the end time ignored")
        << QByteArray("7\n00:00:01,000 --> 00:00:02,000 X1:100 X2:200 Y1:10 Y2:20\npos\n")
        << QList<Cue>{{"pos", 7, 1.0, 2.0}};
    // The empty line right after the timing line ends a cue with no text, which is dropped.
    QTest::newRow("timing line followed by an empty line delivers nothing")
        << QByteArray("1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,000\nb\n")
        << QList<Cue>{{"b", 2, 3.0, 4.0}};
    QTest::newRow("three text lines joined by LF, blanks as they are")
        << QByteArray("1\n00:00:01,000 --> 00:00:02,000\n one\ntwo  \nthree\n")
        << QList<Cue>{{" one\ntwo  \nthree", 1, 1.0, 2.0}};
    QTest::newRow("last cue without final empty line")
        << QByteArray("1\n00:00:01,000 --> 00:00:02,000\na\n\n2\n00:00:03,000 --> 00:00:04,000\nb")
        << QList<Cue>{{"a", 1, 1.0, 2.0}, {"b", 2, 3.0, 4.0}};
    QTest::newRow("index with trailing blanks")
        << QByteArray("12 \n00:00:01,000 --> 00:00:02,000\nx\n") << QList<Cue>{{"x", 12, 1.0, 2.0}};
    QTest::newRow("12a is no index") << QByteArray("12a\n00:00:01,000 --> 00:00:02,000\nx\n") << QList<Cue>{};
    // -1 hour is -1 * 3600 = -3600 seconds, kept negative at this level.
    QTest::newRow("negative hour field") << QByteArray("1\n-1:00:00,000 --> 00:00:02,000\nx\n")
                                         << QList<Cue>{{"x", 1, -3600.0, 2.0}};
    QTest::newRow("text that looks like an index stays text")
        << QByteArray("1\n00:00:01,000 --> 00:00:02,000\n2\n\n") << QList<Cue>{{"2", 1, 1.0, 2.0}};
    QTest::newRow("blank lines between cues and stray text skipped")
        << QByteArray("\n\ngarbage\n3\n00:00:01,000 --> 00:00:02,000\nx\n\n\n") << QList<Cue>{{"x", 3, 1.0, 2.0}};
    QTest::newRow("no lines") << QByteArray("") << QList<Cue>{};
    // "\r\n" ends a line like "\n"; the "\r" never reaches the text, and the lines of one cue are
    // joined with "\n" alone.
    QTest::newRow("CR LF line ends") << QByteArray(
        "1\r\n00:00:01,000 --> 00:00:02,000\r\na\r\nb\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nc\r\n")
                                     << QList<Cue>{{"a\nb", 1, 1.0, 2.0}, {"c", 2, 3.0, 4.0}};
    // One stray byte becomes a single U+FFFD replacement character, written here as its UTF-8
    // bytes. The valid sequence right after it still decodes, even though byte-by-byte feeding
    // splits it across two appendData calls.
    QTest::newRow("invalid UTF-8 spoils one character only")
        << QByteArray("1\n00:00:01,000 --> 00:00:02,000\nca\xff\xc3\xa9\n\n2\n00:00:03,000 --> 00:00:04,000\nok\n")
        << QList<Cue>{{QString::fromUtf8("ca\xef\xbf\xbd\xc3\xa9"), 1, 1.0, 2.0}, {"ok", 2, 3.0, 4.0}};
}

void TestKSTSRTParser::readsCues()
{
    QFETCH(QByteArray, srt);
    QFETCH(QList<Cue>, expected);

    QList<Cue> cues;
    KSTSRTParser parser([&cues](const QString &text, std::int64_t index, double start, double end) {
        cues.append({text, index, start, end});
    });
    // Byte by byte: cues must not depend on where the data is cut.
    for (qsizetype i = 0; i < srt.size(); ++i)
        parser.appendData(QByteArrayView(srt).sliced(i, 1));
    // finish is needed for the rows whose last cue has no final empty line.
    parser.finish();
    QCOMPARE(cues, expected);
}

void TestKSTSRTParser::parsesTimestamps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expected"); // NaN: no time
    const double none = std::nan("");
    QTest::newRow("comma") << "00:00:01,000" << 1.0;
    QTest::newRow("point, one digit") << "00:00:01.5" << 1.5;
    QTest::newRow("colon, one digit") << "00:00:01:5" << 1.5;
    // ".050" is 50 thousandths: 1 + 0.05 = 1.05.
    QTest::newRow("leading zero digits") << "00:00:01.050" << 1.05;
    QTest::newRow("hours and minutes") << "01:02:05,500" << 3725.5;
    QTest::newRow("minutes above 59") << "00:75:00,000" << 4500.0;
    // Blanks before each number are allowed: 3600 + 120 + 3 + 0.4 = 3723.4.
    QTest::newRow("blanks before numbers") << " 1: 2: 3, 4" << 3723.4;
    QTest::newRow("no fraction") << "00:00:01" << none;
    QTest::newRow("empty fraction") << "00:00:01," << none;
    QTest::newRow("two fields") << "00:01,000" << none;
    QTest::newRow("letters") << "aa:bb:cc,ddd" << none;
    QTest::newRow("empty") << "" << none;
}

void TestKSTSRTParser::parsesTimestamps()
{
    QFETCH(QString, text);
    QFETCH(double, expected);
    const double parsed = KSTSRTParser::parseTimestamp(text);
    // NaN is unequal to itself, so isnan replaces QCOMPARE on no-time rows.
    if (std::isnan(expected))
        QVERIFY2(std::isnan(parsed), qPrintable(QString::number(parsed)));
    else
        QCOMPARE(parsed, expected);
}

QTEST_GUILESS_MAIN(TestKSTSRTParser)
#include "tst_KSTSRTParser.moc"
