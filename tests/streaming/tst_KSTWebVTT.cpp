/*
 * Tests for KSTWebVTT, a store of cues that writes them out as a WebVTT document. Cues go in
 * through addCueWithText, optionally with settings, and come out through webVTTData and
 * webVTTString, whole or for a time window, always headed by kHeader. The tests check ordering and
 * windowing, the timestamp format of timestampFromInterval, and the escaping of cue text. They
 * also check that completion cannot be undone and blocks later cues, and how settings are written.
 */
#include "streaming/KSTWebVTT.h"

#include <QTest>

#include <cmath>
#include <limits>

namespace {

struct CueRow
{
    QString text;
    double start;
    double end;
};

// Every written document starts with exactly this header and its blank line; the tests prepend it
// to the expected cue blocks.
const QByteArray kHeader = "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:126000, LOCAL:00:00:00.000\n\n";

} // namespace

Q_DECLARE_METATYPE(QList<CueRow>)

class TestKSTWebVTT : public QObject
{
    Q_OBJECT

private slots:
    void writesCuesOrderedAndWindowed_data();
    void writesCuesOrderedAndWindowed();
    void timestamps_data();
    void timestamps();
    void escapesCueText_data();
    void escapesCueText();
    void completionIsFinal();
    void serializesCueSettings();
};

void TestKSTWebVTT::writesCuesOrderedAndWindowed_data()
{
    QTest::addColumn<QList<CueRow>>("cues");
    QTest::addColumn<double>("windowStart");
    QTest::addColumn<double>("windowEnd");
    QTest::addColumn<QByteArray>("expectedCues");

    const double inf = std::numeric_limits<double>::infinity();
    // With no cues, only the header is written.
    QTest::newRow("empty store") << QList<CueRow>{} << -inf << inf << QByteArray();
    QTest::newRow("one cue") << QList<CueRow>{{"Hello", 1, 2.5}} << -inf << inf
                             << QByteArray("00:00:01.000 --> 00:00:02.500\nHello\n\n");
    // Sorted by start time and stable: "one" and "one again" both start at 1 and stay in adding
    // order, though "one again" ends first.
    QTest::newRow("ordered by start, equal starts in order of adding")
        << QList<CueRow>{{"five", 5, 6}, {"one", 1, 2}, {"three", 3, 4}, {"one again", 1, 1.5}} << -inf << inf
        << QByteArray("00:00:01.000 --> 00:00:02.000\none\n\n"
                      "00:00:01.000 --> 00:00:01.500\none again\n\n"
                      "00:00:03.000 --> 00:00:04.000\nthree\n\n"
                      "00:00:05.000 --> 00:00:06.000\nfive\n\n");
    // A cue is written when it ends at or after the window start and starts at or before the
    // window end: 9.999 < 10 drops "before", 20.001 > 20 drops "after", and "spans" covers the
    // whole window.
    QTest::newRow("window bounds inclusive") << QList<CueRow>{{"before", 0, 9.999},
                                                              {"touches start", 5, 10},
                                                              {"spans", 8, 30},
                                                              {"touches end", 20, 25},
                                                              {"after", 20.001, 25}}
                                             << 10.0 << 20.0
                                             << QByteArray("00:00:05.000 --> 00:00:10.000\ntouches start\n\n"
                                                           "00:00:08.000 --> 00:00:30.000\nspans\n\n"
                                                           "00:00:20.000 --> 00:00:25.000\ntouches end\n\n");
    // A negative start is written as 0; a NaN start or end drops the cue.
    QTest::newRow("negative times stored from 0, NaN not stored")
        << QList<CueRow>{{"negative", -3600, 2}, {"nan", std::nan(""), 3}, {"nan end", 1, std::nan("")}} << -inf << inf
        << QByteArray("00:00:00.000 --> 00:00:02.000\nnegative\n\n");
    // Text is written as UTF-8 bytes, and a line break in the text gives a second text line.
    QTest::newRow("multi-line and non-ASCII text as UTF-8")
        << QList<CueRow>{{QString::fromUtf8("Zoë\nשלום"), 1, 2}} << 0.0 << 10.0
        << QByteArray("00:00:01.000 --> 00:00:02.000\nZo\xc3\xab\n\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\n\n");
}

void TestKSTWebVTT::writesCuesOrderedAndWindowed()
{
    QFETCH(QList<CueRow>, cues);
    QFETCH(double, windowStart);
    QFETCH(double, windowEnd);
    QFETCH(QByteArray, expectedCues);

    KSTWebVTT store;
    for (const CueRow &cue : cues)
        store.addCueWithText(cue.text, cue.start, cue.end);
    QCOMPARE(store.webVTTDataForSegmentWithStartTime(windowStart, windowEnd), kHeader + expectedCues);
    QCOMPARE(store.webVTTStringForSegmentWithStartTime(windowStart, windowEnd),
             QString::fromUtf8(kHeader + expectedCues));
    // webVTTData with no window must equal the unbounded window, so it is only compared on rows
    // with an infinite end.
    if (std::isinf(windowEnd))
        QCOMPARE(store.webVTTData(), kHeader + expectedCues);
}

void TestKSTWebVTT::timestamps_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("hours, minutes, fraction") << 3725.5 << "01:02:05.500";
    QTest::newRow("zero") << 0.0 << "00:00:00.000";
    // Hours are not limited to two digits: 360000 / 3600 = 100.
    QTest::newRow("a hundred hours") << 360000.0 << "100:00:00.000";
    // Rounded to the millisecond before splitting into fields: 59.9996 s becomes 60.000 s, which
    // carries into 00:01:00.000.
    QTest::newRow("rounds into the next minute") << 59.9996 << "00:01:00.000";
    QTest::newRow("rounds down below half a millisecond") << 1.0004 << "00:00:01.000";
    // 1.05 has no exact binary value, yet the millisecond field must still read 050.
    QTest::newRow("binary fraction rounding") << 1.05 << "00:00:01.050";
    // Negative and NaN seconds both write as zero.
    QTest::newRow("negative") << -2.0 << "00:00:00.000";
    QTest::newRow("NaN") << std::nan("") << "00:00:00.000";
}

void TestKSTWebVTT::timestamps()
{
    QFETCH(double, seconds);
    QFETCH(QString, expected);
    QCOMPARE(KSTWebVTT::timestampFromInterval(seconds), expected);
}

void TestKSTWebVTT::escapesCueText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("comparison and ampersands") << "a < b && c > d"
                                               << "a &lt; b &amp;&amp; c &gt; d";
    QTest::newRow("kept tags") << "<i>x</i> <b>y</b> <u>z</u>"
                               << "<i>x</i> <b>y</b> <u>z</u>";
    QTest::newRow("kept tags in upper case") << "<I>x</I>"
                                             << "<i>x</i>";
    // Only i, b and u tags survive: the font tags are removed with their text kept, and
    // "<c.yellow>" is escaped as text.
    QTest::newRow("other tags dropped, text kept") << "<font color=\"red\">red</font> <c.yellow>y"
                                                   << "red &lt;c.yellow&gt;y";
    QTest::newRow("tag with attributes spanning a quote") << "<i class=\"x\">a</i>"
                                                          << "<i>a</i>";
    QTest::newRow("character references stay") << "&nbsp; &#233; &#xE9; &amp;"
                                               << "&nbsp; &#233; &#xE9; &amp;";
    // An ampersand that does not start a complete reference is escaped, such as the one in "AT&T",
    // which has no closing semicolon.
    QTest::newRow("broken references escaped") << "&; &# &#x; & nbsp; AT&T"
                                               << "&amp;; &amp;# &amp;#x; &amp; nbsp; AT&amp;T";
    // Escaping ">" keeps "-->" out of the text, so no text line can pass for a timing line.
    QTest::newRow("arrow inside text") << "he said --> no\n<-- back"
                                       << "he said --&gt; no\n&lt;-- back";
    QTest::newRow("unterminated tag") << "<i"
                                      << "&lt;i";
    // The first "<" meets another "<" before any ">", so it is escaped, and the second one opens
    // the kept tag.
    QTest::newRow("tag opened inside a tag") << "<b <i>x"
                                             << "&lt;b <i>x";
}

void TestKSTWebVTT::escapesCueText()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    KSTWebVTT store;
    store.addCueWithText(text, 1, 2);
    const QString written = store.webVTTString();
    QCOMPARE(written, QString::fromUtf8(kHeader) + "00:00:01.000 --> 00:00:02.000\n" + expected + "\n\n");
    const QStringList lines = written.split(u'\n');
    // Exactly one line, the timing line, may contain "-->".
    QCOMPARE(lines.filter(QStringLiteral("-->")).size(), 1);
}

void TestKSTWebVTT::completionIsFinal()
{
    KSTWebVTT store;
    QVERIFY(!store.isComplete());
    store.addCueWithText("a", 0, 1);
    store.setComplete(true);
    QVERIFY(store.isComplete());
    // Setting true again is accepted; only going back to false throws.
    store.setComplete(true);
    QVERIFY_THROWS_EXCEPTION(std::exception, store.setComplete(false));
    // A cue added after completion throws and is not stored, so the count stays 1.
    QVERIFY_THROWS_EXCEPTION(std::exception, store.addCueWithText("late", 2, 3));
    QCOMPARE(store.cueCount(), 1);
}

void TestKSTWebVTT::serializesCueSettings()
{
    KSTWebVTT store;
    // A fractional line value is written as a percentage, 0.9 as 90%, the rest as given, in the
    // order given.
    store.addCueWithText("x", 1, 2, {{"line", 0.9}, {"position", 10}, {"align", "start"}});
    QCOMPARE(store.webVTTData(), kHeader + "00:00:01.000 --> 00:00:02.000 line:90% position:10 align:start\nx\n\n");
}

QTEST_GUILESS_MAIN(TestKSTWebVTT)
#include "tst_KSTWebVTT.moc"
