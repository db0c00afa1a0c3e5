/*
 * Table-driven tests for KSTHTTPByteRangeReply::forRangeHeader, which turns an HTTP Range header
 * and a body length into one of three results: the whole body, a partial range with inclusive
 * first and last offsets, or unsatisfiable. answersRange_data lists each header with its expected
 * result, and answersRange compares the kind and, for Partial rows only, the offsets and the
 * clamped flag.
 */
#include "streaming/KSTHTTPByteRangeReply.h"

#include <QTest>

using Kind = KSTHTTPByteRangeReply::Kind;
// Makes Kind usable as a QTest column type and with QFETCH.
Q_DECLARE_METATYPE(Kind)

class HTTPByteRangeTest : public QObject
{
    Q_OBJECT

private slots:
    void answersRange_data();
    void answersRange();
};

void HTTPByteRangeTest::answersRange_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<quint64>("length");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<quint64>("first");
    QTest::addColumn<quint64>("last");
    QTest::addColumn<bool>("clamped");

    // first, last and clamped default to 0, 0 and false; they are not checked on rows that are not
    // Partial.
    const auto row = [](const char *name, const char *header, quint64 length, Kind kind, quint64 first = 0,
                        quint64 last = 0, bool clamped = false) {
        QTest::newRow(name) << QByteArray(header) << length << kind << first << last << clamped;
    };
    row("no header", "", 100, Kind::WholeBody);
    row("open end", "bytes=0-", 100, Kind::Partial, 0, 99);
    row("open end inside", "bytes=10-", 100, Kind::Partial, 10, 99);
    row("closed", "bytes=10-19", 100, Kind::Partial, 10, 19);
    row("single byte", "bytes=99-99", 100, Kind::Partial, 99, 99);
    // The end 57907 lies past the last byte 3571 of a 3572-byte body, so last is cut to length − 1
    // and clamped is set.
    row("end clamped", "bytes=564-57907", 3572, Kind::Partial, 564, 3571, true);
    row("end exactly last", "bytes=0-99", 100, Kind::Partial, 0, 99);
    row("end one past", "bytes=0-100", 100, Kind::Partial, 0, 99, true);
    // The suffix form counts from the end: 100 − 10 = 90, giving bytes 90..99.
    row("suffix", "bytes=-10", 100, Kind::Partial, 90, 99);
    // A suffix longer than the body covers the whole body without being flagged as clamped.
    row("suffix longer than body", "bytes=-500", 100, Kind::Partial, 0, 99);
    // A zero-length suffix, or a start at or past the length, is unsatisfiable; malformed,
    // multi-range or foreign-unit headers instead fall back to WholeBody.
    row("suffix zero", "bytes=-0", 100, Kind::Unsatisfiable);
    row("start at end", "bytes=100-", 100, Kind::Unsatisfiable);
    row("start past end", "bytes=564-57907", 500, Kind::Unsatisfiable);
    // An empty body always gives WholeBody, even when the header holds a range.
    row("empty body", "bytes=0-", 0, Kind::WholeBody);
    row("empty body suffix", "bytes=-5", 0, Kind::WholeBody);
    row("spaces", "  bytes= 5 - 9 ", 100, Kind::Partial, 5, 9);
    row("several ranges", "bytes=0-1,5-6", 100, Kind::WholeBody);
    row("other unit", "items=0-1", 100, Kind::WholeBody);
    row("end before start", "bytes=9-5", 100, Kind::WholeBody);
    row("no dash", "bytes=5", 100, Kind::WholeBody);
    row("only dash", "bytes=-", 100, Kind::WholeBody);
    row("letters", "bytes=a-b", 100, Kind::WholeBody);
    row("sign", "bytes=+1-5", 100, Kind::WholeBody);
    row("negative end", "bytes=1--5", 100, Kind::WholeBody);
    // Numbers too large for 64 bits make the header malformed, giving WholeBody rather than a
    // wrapped value.
    row("overflowing number", "bytes=0-99999999999999999999999", 100, Kind::WholeBody);
    row("overflowing start", "bytes=99999999999999999999999-", 100, Kind::WholeBody);
    // 18446744073709551615 is the largest quint64; it still parses and is then clamped to 99.
    row("largest end", "bytes=0-18446744073709551615", 100, Kind::Partial, 0, 99, true);
}

void HTTPByteRangeTest::answersRange()
{
    QFETCH(QByteArray, header);
    QFETCH(quint64, length);
    QFETCH(Kind, kind);
    const KSTHTTPByteRangeReply reply = KSTHTTPByteRangeReply::forRangeHeader(header, length);
    QCOMPARE(reply.kind, kind);
    // first, last and clamped only carry meaning for a partial reply.
    if (kind == Kind::Partial) {
        QTEST(reply.first, "first");
        QTEST(reply.last, "last");
        QTEST(reply.clamped, "clamped");
    }
}

QTEST_GUILESS_MAIN(HTTPByteRangeTest)
#include "tst_hls_byterange.moc"
