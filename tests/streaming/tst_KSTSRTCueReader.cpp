/*
 * Data-driven tests for KSTSRTCueReader, which takes SubRip text one line at a time through
 * addLine and calls its callback with each cue's text, index and start and end in seconds. finish
 * delivers a cue still open when the lines run out. readsCues feeds each row's lines and compares
 * the delivered cues; parsesTimestamps checks the static parseTimestamp, which returns NaN for
 * text it cannot read as a time.
 */
#include "streaming/KSTSRTCueReader.h"

#include <QTest>

#include <cmath>

namespace {

// One delivered cue; the defaulted == compares all four fields, the times exactly, and QCOMPARE of
// a list relies on it.
struct Cue {
    QString text;
    qint64 index;
    double start;
    double end;
    bool operator==(const Cue &) const = default;
};

} // namespace

QT_BEGIN_NAMESPACE
namespace QTest {
// Lets QCOMPARE print a mismatched Cue as #index start-end "text"; QTest deletes the returned
// buffer, hence the heap copy from qstrdup.
template<> char *toString(const Cue &cue)
{
    return qstrdup(QStringLiteral("#%1 %2-%3 \"%4\"").arg(cue.index).arg(cue.start).arg(cue.end).arg(cue.text).toUtf8());
}
} // namespace QTest
QT_END_NAMESPACE

Q_DECLARE_METATYPE(QList<Cue>)

class TestKSTSRTCueReader : public QObject
{
    Q_OBJECT

private slots:
    void readsCues_data();
    void readsCues();
    void parsesTimestamps_data();
    void parsesTimestamps();
};

void TestKSTSRTCueReader::readsCues_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QList<Cue>>("expected");

    QTest::newRow("one cue") << QStringList{"1", "00:00:01,000 --> 00:00:02,500", "Hello", ""}
                             << QList<Cue>{{"Hello", 1, 1.0, 2.5}};
    // The timing line lacks a fraction, so it reads as no time and is skipped; the later cue still
    // carries index 1, not the 2 before its own timing line.
    QTest::newRow("timing line without fraction skipped, earlier index kept")
        << QStringList{"1", "00:00:01 --> 00:00:02,000", "lost", "", "2", "00:00:03,000 --> 00:00:04,000", "kept", ""}
        << QList<Cue>{{"kept", 1, 3.0, 4.0}};
    QTest::newRow("arrow without blanks is no timing line")
        << QStringList{"1", "00:00:01,000-->00:00:02,000", "x", ""} << QList<Cue>{};
    QTest::newRow("settings after the end time ignored")
        << QStringList{"7", "00:00:01,000 --> 00:00:02,000 X1:100 X2:200 Y1:10 Y2:20", "pos", ""}
        << QList<Cue>{{"pos", 7, 1.0, 2.0}};
    // A cue with no text is not delivered, and the next cue is read as usual.
    QTest::newRow("timing line followed by an empty line delivers nothing")
        << QStringList{"1", "00:00:01,000 --> 00:00:02,000", "", "2", "00:00:03,000 --> 00:00:04,000", "b", ""}
        << QList<Cue>{{"b", 2, 3.0, 4.0}};
    QTest::newRow("three text lines joined by LF, blanks as they are")
        << QStringList{"1", "00:00:01,000 --> 00:00:02,000", " one", "two  ", "three", ""}
        << QList<Cue>{{" one\ntwo  \nthree", 1, 1.0, 2.0}};
    QTest::newRow("last cue without final empty line")
        << QStringList{"1", "00:00:01,000 --> 00:00:02,000", "a", "", "2", "00:00:03,000 --> 00:00:04,000", "b"}
        << QList<Cue>{{"a", 1, 1.0, 2.0}, {"b", 2, 3.0, 4.0}};
    QTest::newRow("index with trailing blanks") << QStringList{"12 ", "00:00:01,000 --> 00:00:02,000", "x", ""}
                                                << QList<Cue>{{"x", 12, 1.0, 2.0}};
    // An index line must be a whole number, and a timing line with no index before it starts no
    // cue.
    QTest::newRow("12a is no index") << QStringList{"12a", "00:00:01,000 --> 00:00:02,000", "x", ""} << QList<Cue>{};
    // Fields are added as signed numbers: -1 * 3600 + 0 + 0 = -3600.
    QTest::newRow("negative hour field") << QStringList{"1", "-1:00:00,000 --> 00:00:02,000", "x", ""}
                                         << QList<Cue>{{"x", 1, -3600.0, 2.0}};
    // After a timing line, a line of digits is text, because text runs to the next empty line.
    QTest::newRow("text that looks like an index stays text")
        << QStringList{"1", "00:00:01,000 --> 00:00:02,000", "2", "", ""} << QList<Cue>{{"2", 1, 1.0, 2.0}};
    QTest::newRow("blank lines between cues and stray text skipped")
        << QStringList{"", "", "garbage", "3", "00:00:01,000 --> 00:00:02,000", "x", "", "", ""}
        << QList<Cue>{{"x", 3, 1.0, 2.0}};
    QTest::newRow("no lines") << QStringList{} << QList<Cue>{};
}

void TestKSTSRTCueReader::readsCues()
{
    QFETCH(QStringList, lines);
    QFETCH(QList<Cue>, expected);

    QList<Cue> cues;
    KSTSRTCueReader reader([&cues](const QString &text, std::int64_t index, double start, double end) {
        cues.append({text, index, start, end});
    });
    for (const QString &line : lines)
        reader.addLine(line);
    reader.finish();
    QCOMPARE(cues, expected);
}

void TestKSTSRTCueReader::parsesTimestamps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expected"); // NaN: no time
    const double none = std::nan("");
    QTest::newRow("comma") << "00:00:01,000" << 1.0;
    // The fraction is read as a decimal part of a second, not as milliseconds: ".5" gives 0.5 and
    // ".050" gives 0.05.
    QTest::newRow("point, one digit") << "00:00:01.5" << 1.5;
    QTest::newRow("colon, one digit") << "00:00:01:5" << 1.5;
    QTest::newRow("leading zero digits") << "00:00:01.050" << 1.05;
    // 1 * 3600 + 2 * 60 + 5 + 0.5 = 3725.5; minutes are not capped at 59, so 75 minutes give 4500.
    QTest::newRow("hours and minutes") << "01:02:05,500" << 3725.5;
    QTest::newRow("minutes above 59") << "00:75:00,000" << 4500.0;
    QTest::newRow("blanks before numbers") << " 1: 2: 3, 4" << 3723.4;
    QTest::newRow("no fraction") << "00:00:01" << none;
    QTest::newRow("empty fraction") << "00:00:01," << none;
    QTest::newRow("two fields") << "00:01,000" << none;
    QTest::newRow("letters") << "aa:bb:cc,ddd" << none;
    QTest::newRow("empty") << "" << none;
}

void TestKSTSRTCueReader::parsesTimestamps()
{
    QFETCH(QString, text);
    QFETCH(double, expected);
    const double parsed = KSTSRTCueReader::parseTimestamp(text);
    // NaN never compares equal, so a no-time row is checked with isnan and prints the parsed value
    // on failure.
    if (std::isnan(expected))
        QVERIFY2(std::isnan(parsed), qPrintable(QString::number(parsed)));
    else
        QCOMPARE(parsed, expected);
}

QTEST_GUILESS_MAIN(TestKSTSRTCueReader)
#include "tst_KSTSRTCueReader.moc"
