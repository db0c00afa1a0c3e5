// The cutter on hand-made packets, for what real runs rarely reach: timestamps wrapping at 33 bits, table copies
// in front of non-key pictures, sound running on past the pictures, and input that is not whole packets.
#include "TransportStreamCutter.h"
#include "TsReader.h"
#include "util/KSTSegmentStream.h"

#include <QTest>

using kst::segmenter::SegmentGrid;
using kst::segmenter::TransportStreamCutter;

namespace {

constexpr unsigned kPmtPid = 0x1000;
constexpr unsigned kVideoPid = 0x100;
constexpr unsigned kSoundPid = 0x101;
constexpr std::int64_t kSecond = 90000;
constexpr std::int64_t kOrigin = 126000;

using Bytes = std::vector<std::uint8_t>;

Bytes packetHeader(unsigned pid, bool unitStart, unsigned counter)
{
    Bytes p(188, 0xff);
    p[0] = 0x47;
    p[1] = std::uint8_t((unitStart ? 0x40 : 0) | (pid >> 8));
    p[2] = std::uint8_t(pid);
    p[3] = std::uint8_t(0x10 | (counter & 0x0f));
    return p;
}

// A PSI packet holding one section (CRC left as zeros: the reader and the cutter do not check it).
Bytes table(unsigned pid, unsigned counter, std::uint8_t tableId, const Bytes &body)
{
    Bytes p = packetHeader(pid, true, counter);
    const std::size_t length = 5 + body.size() + 4;
    const Bytes head = {0x00, tableId, std::uint8_t(0xb0 | (length >> 8)), std::uint8_t(length), 0, 1, 0xc1, 0, 0};
    std::copy(head.begin(), head.end(), p.begin() + 4);
    std::copy(body.begin(), body.end(), p.begin() + 4 + head.size());
    std::fill_n(p.begin() + 4 + head.size() + body.size(), 4, 0);
    return p;
}

Bytes pat(unsigned counter)
{
    return table(0, counter, 0x00, {0, 1, 0xe0 | (kPmtPid >> 8), kPmtPid & 0xff});
}

Bytes pmt(unsigned counter)
{
    return table(kPmtPid, counter, 0x02,
                 {0xe0 | (kVideoPid >> 8), kVideoPid & 0xff, 0xf0, 0, 0x1b, 0xe0 | (kVideoPid >> 8), kVideoPid & 0xff,
                  0xf0, 0, 0x0f, 0xe0 | (kSoundPid >> 8), kSoundPid & 0xff, 0xf0, 0});
}

Bytes sdt(unsigned counter)
{
    return table(0x11, counter, 0x42, {0, 1, 0xff});
}

void putTimestamp(std::uint8_t *at, std::uint8_t marker, std::int64_t t)
{
    t &= (std::int64_t(1) << 33) - 1;
    at[0] = std::uint8_t(marker | ((t >> 29) & 0x0e) | 1);
    at[1] = std::uint8_t(t >> 22);
    at[2] = std::uint8_t(((t >> 14) & 0xfe) | 1);
    at[3] = std::uint8_t(t >> 7);
    at[4] = std::uint8_t(((t << 1) & 0xfe) | 1);
}

// The first packet of a picture: adaptation field with the random-access bit when key, PES header with PTS.
Bytes picture(unsigned counter, std::int64_t pts, bool key)
{
    Bytes p = packetHeader(kVideoPid, true, counter);
    p[3] |= 0x20;
    p[4] = 1;
    p[5] = key ? 0x40 : 0x00;
    const Bytes pes = {0, 0, 1, 0xe0, 0, 0, 0x80, 0x80, 5};
    std::copy(pes.begin(), pes.end(), p.begin() + 6);
    putTimestamp(p.data() + 15, 0x20, pts);
    return p;
}

Bytes concat(const std::vector<Bytes> &parts)
{
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The first packet of an audio PES with its PTS.
Bytes sound(unsigned counter, std::int64_t pts)
{
    Bytes p = packetHeader(kSoundPid, true, counter);
    const Bytes pes = {0, 0, 1, 0xc0, 0, 0, 0x80, 0x80, 5};
    std::copy(pes.begin(), pes.end(), p.begin() + 4);
    putTimestamp(p.data() + 13, 0x20, pts);
    return p;
}

// Packets from "v0 p0.5 a1": a key picture (after PAT and PMT, as ffmpeg writes them), a picture that is not key,
// and sound, each at its time in seconds.
Bytes stream(const QString &description)
{
    std::vector<Bytes> parts = {sdt(0), pat(0), pmt(0)};
    unsigned tables = 1, pictures = 0, sounds = 0;
    for (const QString &unit : description.split(u' ', Qt::SkipEmptyParts)) {
        const std::int64_t pts = kOrigin + std::llround(unit.mid(1).toDouble() * kSecond);
        if (unit.startsWith(u'a')) {
            parts.push_back(sound(sounds++, pts));
        } else {
            if (unit.startsWith(u'v')) {
                parts.push_back(pat(tables));
                parts.push_back(pmt(tables++));
            }
            parts.push_back(picture(pictures++, pts, unit.startsWith(u'v')));
        }
    }
    return concat(parts);
}

struct Cut
{
    Bytes output;
    int warnings = 0;
};

Cut cut(const SegmentGrid &grid, const Bytes &input)
{
    Cut result;
    TransportStreamCutter cutter(grid, [&result](const char *) { ++result.warnings; });
    cutter.feed(input.data(), input.size(), result.output);
    cutter.finish(result.output);
    return result;
}

QList<Bytes> segmentsOf(const Bytes &output)
{
    QList<Bytes> segments{{}};
    const std::string_view separator = KSTSegmentStream::Separator;
    for (std::size_t i = 0; i < output.size();) {
        if (output.size() - i >= separator.size()
            && std::equal(separator.begin(), separator.end(), output.begin() + std::ptrdiff_t(i))) {
            segments.append(Bytes());
            i += separator.size();
        } else {
            segments.last().push_back(output[i++]);
        }
    }
    return segments;
}

// The media packets of each segment in the notation of stream(), segments separated by " | ".
QString describe(const QList<Bytes> &segments)
{
    QStringList described;
    for (const Bytes &segment : segments) {
        QStringList units;
        for (const kst::ts::Packet &packet : kst::ts::read(segment.data(), segment.size()).packets) {
            if (!packet.pts)
                continue;
            const QChar kind = packet.pid == kSoundPid ? u'a' : packet.randomAccess ? u'v' : u'p';
            units << kind + QString::number(double(*packet.pts - kOrigin) / kSecond);
        }
        described << units.join(u' ');
    }
    return described.join(QLatin1String(" | "));
}

} // namespace

class TestCutter : public QObject
{
    Q_OBJECT

private slots:
    void gridHoldsAcrossTimestampWrap()
    {
        // A run starting 2 s before the 33-bit timestamps wrap, one key picture a second.
        const std::int64_t offset = ((std::int64_t(1) << 33) - kOrigin) / kSecond - 2;
        const SegmentGrid grid{kOrigin + offset * kSecond + kSecond, kSecond, true};
        std::vector<Bytes> input = {sdt(0), pat(0), pmt(0)};
        for (int i = 0; i < 5; ++i) {
            input.push_back(pat(unsigned(i + 1)));
            input.push_back(pmt(unsigned(i + 1)));
            input.push_back(picture(unsigned(i), kOrigin + (offset + i) * kSecond, true));
        }
        const Cut result = cut(grid, concat(input));
        QCOMPARE(segmentsOf(result.output).size(), 5);
        QCOMPARE(result.warnings, 0);
    }

    void nonKeyCutGetsTablesWithContinuousCounters()
    {
        const SegmentGrid grid{kOrigin + kSecond, kSecond, false};
        const Bytes leading = concat({sdt(0), pat(0), pmt(0)});
        const Bytes input =
            concat({leading, picture(0, kOrigin, true), picture(1, kOrigin + kSecond / 2, false),
                    picture(2, kOrigin + kSecond, false), pat(1), pmt(1), picture(3, kOrigin + 2 * kSecond, true)});
        const Cut result = cut(grid, input);
        QCOMPARE(result.warnings, 0);
        // The run's leading tables pass unchanged.
        QVERIFY(std::equal(leading.begin(), leading.end(), result.output.begin()));
        const QList<Bytes> segments = segmentsOf(result.output);
        QCOMPARE(segments.size(), 3);
        const kst::ts::TransportStream second = kst::ts::read(segments[1].data(), segments[1].size());
        QVERIFY(second.error.empty());
        QCOMPARE(second.packets.size(), std::size_t(3)); // PAT and PMT copies, then the picture
        QCOMPARE(second.packets[0].pid, 0u);
        QCOMPARE(second.packets[1].pid, kPmtPid);
        Bytes joined;
        for (const Bytes &segment : segments)
            joined.insert(joined.end(), segment.begin(), segment.end());
        const kst::ts::TransportStream all = kst::ts::read(joined.data(), joined.size());
        for (unsigned pid : {0u, kPmtPid, kVideoPid})
            QCOMPARE(kst::ts::continuityBreaks(all.packets, pid), std::size_t(0));
    }

    // Sound that reaches a boundary before any picture does waits for one: a picture reaching it keeps the cut in
    // front of itself; pictures that have ended (the input ends with the sound 0.1 s or more past the boundary, or
    // the sound runs 2 s on) put it in front of the first sound past the boundary, and every segment still opens
    // with PAT and PMT.
    void soundPastThePictures_data()
    {
        QTest::addColumn<bool>("keyFramesOnly");
        QTest::addColumn<bool>("dropsLead");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("segments");
        const struct
        {
            const char *name;
            bool keyFramesOnly, dropsLead;
            const char *input, *segments;
        } cases[] = {
            {"a picture follows", true, false, "v0 a0.5 a1 a1.5 v1 a2 a2.5", "v0 a0.5 a1 a1.5 | v1 | a2 a2.5"},
            {"a picture follows, copied", false, false, "v0 a0.5 a1 p1 a1.5", "v0 a0.5 a1 | p1 a1.5"},
            {"a picture that is not key reached the boundary", true, false, "v0 p1 a1 a1.5 v2",
             "v0 p1 a1 a1.5 |  | v2"},
            {"the pictures end", true, false, "v0 a0.5 a1 a1.5", "v0 a0.5 | a1 a1.5"},
            {"the pictures end, the sound a few frames later", true, false, "v0 a0.5 a1 a1.05", "v0 a0.5 a1 a1.05"},
            {"the pictures end, then sound alone crosses boundaries", true, false, "v0 v1 a1.5 a2 a2.5 a4.5",
             "v0 | v1 a1.5 | a2 a2.5 |  | a4.5"},
            {"sound runs 2 s past the boundary", true, false, "v0 a0.5 a1 a3 v3", "v0 a0.5 | a1 |  | a3 v3"},
            {"the pictures end before the dropped lead", false, true, "v0 a0.5 p0.5 a1 a1.5", "a1 a1.5"},
        };
        for (const auto &c : cases)
            QTest::newRow(c.name) << c.keyFramesOnly << c.dropsLead << QString(c.input) << QString(c.segments);
    }

    void soundPastThePictures()
    {
        QFETCH(bool, keyFramesOnly);
        QFETCH(bool, dropsLead);
        QFETCH(QString, input);
        QFETCH(QString, segments);
        const Cut result = cut({kOrigin + kSecond, kSecond, keyFramesOnly, dropsLead}, stream(input));
        QCOMPARE(result.warnings, 0);
        const QList<Bytes> cutSegments = segmentsOf(result.output);
        QCOMPARE(describe(cutSegments), segments);
        Bytes joined;
        for (const Bytes &segment : cutSegments) {
            joined.insert(joined.end(), segment.begin(), segment.end());
            if (segment.empty() || &segment == &cutSegments.first())
                continue;
            const kst::ts::TransportStream ts = kst::ts::read(segment.data(), segment.size());
            QVERIFY(ts.packets.size() >= 2);
            QCOMPARE(ts.packets[0].pid, 0u);
            QCOMPARE(ts.packets[1].pid, kPmtPid);
        }
        const kst::ts::TransportStream all = kst::ts::read(joined.data(), joined.size());
        for (unsigned pid : {0u, kPmtPid})
            QCOMPARE(kst::ts::continuityBreaks(all.packets, pid), std::size_t(0));
    }

    void partialPacketPassesWithOneWarning()
    {
        const Bytes input = concat({pat(0), pmt(0), picture(0, kOrigin, true), Bytes(100, 'x')});
        const Cut result = cut({kOrigin + kSecond, kSecond, true}, input);
        QVERIFY(result.output == input);
        QCOMPARE(result.warnings, 1);
    }
};

QTEST_GUILESS_MAIN(TestCutter)
#include "tst_cutter.moc"
