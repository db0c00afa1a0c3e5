// The cutter on hand-made packets, for what real runs rarely reach: timestamps wrapping at 33 bits, table copies
// in front of non-key pictures, sound running on past the pictures, and input that is not whole packets.
#include "TransportStreamCutter.h"
#include "TsReader.h"
#include "util/KSTSegmentStream.h"

#include <QTest>

#include <map>
#include <optional>

using kst::segmenter::SegmentGrid;
using kst::segmenter::TransportStreamCutter;

namespace {

constexpr unsigned kPmtPid = 0x1000;
constexpr unsigned kVideoPid = 0x100;
constexpr unsigned kSoundPid = 0x101;
constexpr unsigned kSecondSoundPid = 0x102;
constexpr unsigned kDataPid = 0x103;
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

// One PMT entry: stream type, PID and descriptors.
Bytes pmtEntry(std::uint8_t type, unsigned pid, const Bytes &descriptors = {})
{
    Bytes entry = {type, std::uint8_t(0xe0 | (pid >> 8)), std::uint8_t(pid), 0xf0, std::uint8_t(descriptors.size())};
    entry.insert(entry.end(), descriptors.begin(), descriptors.end());
    return entry;
}

// The second sound stream as ffmpeg writes AC-3 by default; the data stream is DVB subtitles.
const Bytes kAc3Entry = pmtEntry(0x81, kSecondSoundPid, {0x05, 4, 'A', 'C', '-', '3'});
const Bytes kSubtitleEntry = pmtEntry(0x06, kDataPid, {0x59, 8, 'e', 'n', 'g', 0x10, 0, 1, 0, 1});

// Video, AAC sound, the second sound stream and the data stream.
Bytes pmt(unsigned counter, const Bytes &secondSound = kAc3Entry)
{
    Bytes body = {0xe0 | (kVideoPid >> 8), kVideoPid & 0xff, 0xf0, 0};
    for (const Bytes &entry : {pmtEntry(0x1b, kVideoPid), pmtEntry(0x0f, kSoundPid), secondSound, kSubtitleEntry})
        body.insert(body.end(), entry.begin(), entry.end());
    return table(kPmtPid, counter, 0x02, body);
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

// The first packet of a picture: adaptation field with the random-access bit when key, PES header with PTS, and
// the DTS when it differs.
Bytes picture(unsigned counter, std::int64_t pts, bool key, std::optional<std::int64_t> dts = std::nullopt)
{
    Bytes p = packetHeader(kVideoPid, true, counter);
    p[3] |= 0x20;
    p[4] = 1;
    p[5] = key ? 0x40 : 0x00;
    const Bytes pes = {0, 0, 1, 0xe0, 0, 0, 0x80, std::uint8_t(dts ? 0xc0 : 0x80), std::uint8_t(dts ? 10 : 5)};
    std::copy(pes.begin(), pes.end(), p.begin() + 6);
    putTimestamp(p.data() + 15, dts ? 0x30 : 0x20, pts);
    if (dts)
        putTimestamp(p.data() + 20, 0x10, *dts);
    return p;
}

Bytes concat(const std::vector<Bytes> &parts)
{
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The first packet of a PES on pid (audio, or private data) with its PTS.
Bytes pes(unsigned pid, unsigned counter, std::int64_t pts)
{
    Bytes p = packetHeader(pid, true, counter);
    const Bytes header = {0, 0, 1, std::uint8_t(pid == kDataPid ? 0xbd : 0xc0), 0, 0, 0x80, 0x80, 5};
    std::copy(header.begin(), header.end(), p.begin() + 4);
    putTimestamp(p.data() + 13, 0x20, pts);
    return p;
}

std::int64_t ticks(QStringView seconds)
{
    return kOrigin + std::llround(seconds.toDouble() * kSecond);
}

// Packets from "v0 p0.5 a1 b1 d1": a key picture (after PAT and PMT, as ffmpeg writes them), a picture that is not
// key, sound, the second sound stream and the data stream, each at its time in seconds. A picture shown after it
// is decoded gives both, "v10/9.92": shown at 10 s, decoded at 9.92 s.
Bytes stream(const QString &description, const Bytes &secondSound = kAc3Entry)
{
    std::vector<Bytes> parts = {sdt(0), pat(0), pmt(0, secondSound)};
    unsigned tables = 1, pictures = 0;
    std::map<unsigned, unsigned> counters;
    const std::map<QChar, unsigned> pids = {{u'a', kSoundPid}, {u'b', kSecondSoundPid}, {u'd', kDataPid}};
    for (const QString &unit : description.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList times = unit.mid(1).split(u'/');
        const std::int64_t pts = ticks(times[0]);
        if (const auto pid = pids.find(unit[0]); pid != pids.end()) {
            parts.push_back(pes(pid->second, counters[pid->second]++, pts));
        } else {
            if (unit.startsWith(u'v')) {
                parts.push_back(pat(tables));
                parts.push_back(pmt(tables++, secondSound));
            }
            const std::optional<std::int64_t> dts =
                times.size() > 1 ? std::optional<std::int64_t>(ticks(times[1])) : std::nullopt;
            parts.push_back(picture(pictures++, pts, unit.startsWith(u'v'), dts));
        }
    }
    return concat(parts);
}

// A copied H.264 picture as ffmpeg writes it: an access unit delimiter, the parameter sets named by a letter when it
// carries them ("v0:A" is a key picture with sets A), and a slice of the given size, in as many packets as it takes,
// the last one padded by adaptation-field stuffing.
Bytes sequenceSet(char name)
{
    return {0x67, 0x64, 0x00, 0x1f, std::uint8_t(name), 0xac};
}
Bytes pictureSet(char name)
{
    return {0x68, 0xee, std::uint8_t(name), 0x80};
}
Bytes accessUnit(std::optional<char> sets, bool key, std::size_t sliceSize)
{
    Bytes unit = {0, 0, 0, 1, 0x09, 0xf0};
    if (sets) {
        for (const Bytes &nal : {sequenceSet(*sets), pictureSet(*sets)}) {
            unit.insert(unit.end(), {0, 0, 0, 1});
            unit.insert(unit.end(), nal.begin(), nal.end());
        }
    }
    unit.insert(unit.end(), {0, 0, 1, std::uint8_t(key ? 0x65 : 0x41)});
    for (std::size_t i = 0; i < sliceSize; ++i)
        unit.push_back(std::uint8_t(0x80 | (i % 0x7f)));
    return unit;
}

Bytes picturePackets(unsigned &counter, std::int64_t pts, bool key, const Bytes &unit)
{
    Bytes first = picture(counter++, pts, key);
    const std::size_t header = 6 + 14; // adaptation field, PES header with PTS
    Bytes packets;
    std::size_t at = std::min(unit.size(), first.size() - header);
    if (at < first.size() - header) {
        // Stuff the only packet: a longer adaptation field moves the PES header back.
        const std::size_t stuffing = first.size() - header - at;
        Bytes pes(first.begin() + 6, first.begin() + header);
        first[4] = std::uint8_t(1 + stuffing);
        std::fill(first.begin() + 6, first.begin() + 6 + std::ptrdiff_t(stuffing), 0xff);
        std::copy(pes.begin(), pes.end(), first.begin() + 6 + std::ptrdiff_t(stuffing));
        std::copy(unit.begin(), unit.end(), first.begin() + std::ptrdiff_t(header + stuffing));
        return first;
    }
    std::copy(unit.begin(), unit.begin() + std::ptrdiff_t(at), first.begin() + header);
    packets = first;
    while (at < unit.size()) {
        Bytes next = packetHeader(kVideoPid, false, counter++);
        const std::size_t chunk = std::min<std::size_t>(unit.size() - at, 184);
        if (chunk < 184) {
            next[3] |= 0x20;
            next[4] = std::uint8_t(183 - chunk);
            if (next[4] > 0)
                next[5] = 0;
        }
        std::copy(unit.begin() + std::ptrdiff_t(at), unit.begin() + std::ptrdiff_t(at + chunk),
                  next.end() - std::ptrdiff_t(chunk));
        packets.insert(packets.end(), next.begin(), next.end());
        at += chunk;
    }
    return packets;
}

// Pictures from "v0:A p0.5 p1": key pictures and others at their times in seconds, with the sets they carry, each
// picture's slice sliceSize bytes.
Bytes copiedPictures(const QString &description, std::size_t sliceSize)
{
    std::vector<Bytes> parts = {sdt(0), pat(0), pmt(0)};
    unsigned tables = 1, counter = 0;
    for (const QString &unit : description.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList fields = unit.mid(1).split(u':');
        const bool key = unit.startsWith(u'v');
        if (key) {
            parts.push_back(pat(tables));
            parts.push_back(pmt(tables++));
        }
        const std::optional<char> sets =
            fields.size() > 1 ? std::optional<char>(fields[1].at(0).toLatin1()) : std::nullopt;
        parts.push_back(picturePackets(counter, ticks(fields[0]), key, accessUnit(sets, key, sliceSize)));
    }
    return concat(parts);
}

// Each video PES of the stream: its elementary stream bytes.
QList<Bytes> pictureUnits(const Bytes &stream)
{
    QList<Bytes> units;
    for (const kst::ts::Packet &packet : kst::ts::read(stream.data(), stream.size()).packets) {
        if (packet.pid != kVideoPid)
            continue;
        std::size_t at = packet.offset + packet.payloadOffset;
        if (packet.unitStart) {
            at += 9 + stream[at + 8];
            units.append(Bytes());
        }
        if (!units.isEmpty())
            units.last().insert(units.last().end(), stream.begin() + std::ptrdiff_t(at),
                                stream.begin() + std::ptrdiff_t(packet.offset + 188));
    }
    return units;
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
            const std::map<unsigned, QChar> kinds = {{kSoundPid, u'a'}, {kSecondSoundPid, u'b'}, {kDataPid, u'd'}};
            const auto kind = kinds.find(packet.pid);
            QString unit = (kind != kinds.end()       ? kind->second
                                : packet.randomAccess ? u'v'
                                                      : u'p')
                + QString::number(double(*packet.pts - kOrigin) / kSecond);
            if (packet.dts)
                unit += u'/' + QString::number(double(*packet.dts - kOrigin) / kSecond);
            units << unit;
        }
        described << units.join(u' ');
    }
    return described.join(QLatin1String(" | "));
}

// Cuts the input on a grid of 1 s from 1 s and checks what every segment holds and that each after the first opens
// with PAT and PMT, their counters running on.
void verifyCut(bool keyFramesOnly, bool dropsLead, const Bytes &input, const QString &expected)
{
    const Cut result = cut({kOrigin + kSecond, kSecond, keyFramesOnly, dropsLead}, input);
    QCOMPARE(result.warnings, 0);
    const QList<Bytes> cutSegments = segmentsOf(result.output);
    QCOMPARE(describe(cutSegments), expected);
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
    // front of itself, and each sound stream's sound from the boundary on goes behind it; pictures that have ended (the input ends with some sound stream's last frame ending more than
    // 0.1 s past the boundary, or the sound runs 2 s on) put it in front of the first sound past the boundary, and
    // every segment still opens with PAT and PMT. Data streams never cut, and a sound timestamp that jumps away from
    // its stream is not cut for unless the stream goes on from there. Sound stamped before a boundary that comes after
    // the picture cutting there (the sound encoder's last frames, flushed at the end of input) goes in front of the
    // cut, until sound reaches the boundary or the pictures the next one (then in front of that one's cut); a run
    // restarted at the boundary drops it with its lead.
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
            {"a picture follows", true, false, "v0 a0.5 a1 a1.5 v1 a2 a2.5", "v0 a0.5 | v1 a1 a1.5 | a2 a2.5"},
            {"a picture follows, copied", false, false, "v0 a0.5 a1 p1 a1.5", "v0 a0.5 | p1 a1 a1.5"},
            {"a picture follows the last ones before the boundary", true, false, "v0 a1 b0.98 v0.96 v1 b1",
             "v0 b0.98 v0.96 | v1 a1 b1"},
            {"a picture that is not key reached the boundary", true, false, "v0 p1 a1 a1.5 v2",
             "v0 p1 a1 a1.5 |  | v2"},
            {"the pictures end", true, false, "v0 a0.5 a1 a1.5", "v0 a0.5 | a1 a1.5"},
            {"the pictures end, the sound a few frames later", true, false, "v0 a0.5 a1 a1.05", "v0 a0.5 a1 a1.05"},
            {"the pictures end, the sound's last frame ends more than 0.1 s later", true, false, "v0 a0.5 a1 a1.08",
             "v0 a0.5 | a1 a1.08"},
            {"the pictures end, then sound alone crosses boundaries", true, false, "v0 v1 a1.5 a2 a2.5 a3 a3.5 a4 a4.5",
             "v0 | v1 a1.5 | a2 a2.5 | a3 a3.5 | a4 a4.5"},
            {"the pictures end, then a gap in the sound", true, false, "v0 v1 a1.5 a2 a2.5 a4.5 a5",
             "v0 | v1 a1.5 | a2 a2.5 a4.5 |  |  | a5"},
            {"sound runs 2 s past the boundary", true, false, "v0 a0.5 a1 a1.5 a2 a2.5 a3 v3",
             "v0 a0.5 | a1 a1.5 | a2 a2.5 | a3 v3"},
            {"two sound streams, the one that ends last written first", true, false, "v0 a0.5 b0.5 a1 b1 a1.5 b1.02",
             "v0 a0.5 b0.5 | a1 b1 a1.5 b1.02"},
            {"two sound streams that end together", true, false, "v0 a0.5 b0.5 a1 b1 a1.02 b1.02",
             "v0 a0.5 b0.5 a1 b1 a1.02 b1.02"},
            {"a subtitle far past the pictures", true, false, "v0 a0.2 d4 a0.4 v0.4 a0.6 v1 a1",
             "v0 a0.2 d4 a0.4 v0.4 a0.6 | v1 a1"},
            {"one damaged sound timestamp", true, false, "v0 a0.5 a3600 a0.6 v0.8 a0.9 v1 a1.1",
             "v0 a0.5 a3600 a0.6 v0.8 a0.9 | v1 a1.1"},
            {"one damaged sound timestamp, copied", false, false, "v0 a0.5 a3600 a0.6 p0.8 a0.9 p1 a1.1",
             "v0 a0.5 a3600 a0.6 p0.8 a0.9 | p1 a1.1"},
            {"one damaged sound timestamp, then sound alone", true, false, "v0 a0.5 a3600 a0.8 a1 a1.5 a2 a2.5 a3",
             "v0 a0.5 a3600 a0.8 | a1 a1.5 | a2 a2.5 | a3"},
            {"one damaged sound timestamp last", true, false, "v0 a0.5 a0.9 a3600", "v0 a0.5 a0.9 a3600"},
            {"the pictures end before the dropped lead", false, true, "v0 a0.5 p0.5 a1 a1.5", "a1 a1.5"},
            {"the last frame after the picture", true, false, "v0 a0.5 a0.9 v1 a0.95", "v0 a0.5 a0.9 a0.95 | v1"},
            {"the last frame after the picture, copied", false, false, "v0 a0.5 a0.9 p1 p1.5 a0.95",
             "v0 a0.5 a0.9 a0.95 | p1 p1.5"},
            {"a frame after the picture, the sound going on", true, false, "v0 a0.9 v1 a0.95 a1 a0.98",
             "v0 a0.9 a0.95 | v1 a1 a0.98"},
            {"the last frame after the pictures reached the next boundary", true, false, "v0 a0.5 v1 v1.5 v2 a0.9",
             "v0 a0.5 | v1 v1.5 a0.9 | v2"},
            {"the last frame after the picture, restarted there", false, true, "v0 a0.5 a0.9 p1 p1.5 a0.95", "p1 p1.5"},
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
        verifyCut(keyFramesOnly, dropsLead, stream(input), segments);
    }

    // The streams the PMT lists as audio count as sound, as ffmpeg writes them with and without DVB's conventions;
    // subtitles, teletext, metadata and splice information do not. Sound alone past the boundary shows which.
    void whatCountsAsSound_data()
    {
        QTest::addColumn<int>("streamType");
        QTest::addColumn<QByteArray>("descriptors");
        QTest::addColumn<bool>("sound");
        QTest::newRow("MP3") << 0x03 << QByteArray() << true;
        QTest::newRow("MPEG-2 audio") << 0x04 << QByteArray() << true;
        QTest::newRow("AAC") << 0x0f << QByteArray() << true;
        QTest::newRow("AAC in LATM") << 0x11 << QByteArray() << true;
        QTest::newRow("AC-3") << 0x81
                              << QByteArray("\x05\x04"
                                            "AC-3")
                              << true;
        QTest::newRow("E-AC-3") << 0x87
                                << QByteArray("\x05\x04"
                                              "EAC3")
                                << true;
        QTest::newRow("AC-3 as DVB private data") << 0x06
                                                  << QByteArray("\x05\x04"
                                                                "AC-3"
                                                                "\x6a\x03\xc0\x40\x08",
                                                                11)
                                                  << true;
        QTest::newRow("E-AC-3 as DVB private data") << 0x06
                                                    << QByteArray("\x05\x04"
                                                                  "EAC3"
                                                                  "\x7a\x01\x00",
                                                                  9)
                                                    << true;
        QTest::newRow("DTS as DVB private data") << 0x06 << QByteArray("\x7b\x00", 2) << true;
        QTest::newRow("Opus") << 0x06
                              << QByteArray("\x05\x04"
                                            "Opus"
                                            "\x7f\x02\x80\x01")
                              << true;
        QTest::newRow("DVB subtitles") << 0x06
                                       << QByteArray("\x59\x08"
                                                     "eng"
                                                     "\x10\x00\x01\x00\x01",
                                                     10)
                                       << false;
        QTest::newRow("teletext") << 0x06
                                  << QByteArray("\x56\x05"
                                                "eng"
                                                "\x09\x00",
                                                7)
                                  << false;
        QTest::newRow("private data") << 0x06 << QByteArray() << false;
        QTest::newRow("timed metadata") << 0x15 << QByteArray() << false;
        QTest::newRow("splice information") << 0x86 << QByteArray() << false;
    }

    void whatCountsAsSound()
    {
        QFETCH(int, streamType);
        QFETCH(QByteArray, descriptors);
        QFETCH(bool, sound);
        const Bytes entry =
            pmtEntry(std::uint8_t(streamType), kSecondSoundPid, Bytes(descriptors.begin(), descriptors.end()));
        verifyCut(true, false, stream("v0 b0.5 b1 b1.5", entry), sound ? "v0 b0.5 | b1 b1.5" : "v0 b0.5 b1 b1.5");
    }

    // With copied video, a key picture shown at the boundary opens the segment though it is decoded a frame or two
    // before it; otherwise the picture shown first at the boundary does (decoded before it, or the first decoded at
    // it), so that the segment's first picture in decoding order is shown where it starts. Sound goes by its own time
    // once the pictures end.
    void copiedKeyPictureAtBoundary_data()
    {
        QTest::addColumn<bool>("dropsLead");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("segments");
        QTest::newRow("key picture decoded before the boundary")
            << false << "v0/-0.08 p0.88/0.84 p0.96/0.88 v1/0.92 p1.12/0.96 p1.04/1 p1.08/1.04"
            << "v0/-0.08 p0.88/0.84 p0.96/0.88 | v1/0.92 p1.12/0.96 p1.04/1 p1.08/1.04";
        QTest::newRow("key picture decoded before the boundary, with sound")
            << false << "v0/-0.08 a0.9 v1/0.92 a0.95 p1.12/0.96 a0.98 p1.04/1 a1.02"
            << "v0/-0.08 a0.9 a0.95 a0.98 | v1/0.92 p1.12/0.96 p1.04/1 a1.02";
        QTest::newRow("key picture decoded before the boundary, the pictures end")
            << false << "v0/-0.08 a0.9 v1/0.92 a0.95"
            << "v0/-0.08 a0.9 a0.95 | v1/0.92";
        QTest::newRow("key picture decoded before the boundary, the last")
            << false << "v0/-0.08 a0.9 v1/0.92 a0.95 a1.5 a2 a2.5 a3 a3.5"
            << "v0/-0.08 a0.9 a0.95 | v1/0.92 a1.5 | a2 a2.5 | a3 a3.5";
        QTest::newRow("picture shown at the boundary, decoded long before it, the last")
            << false << "v0/-0.08 a0.5 p1.04/0.5 a0.9 p0.96/0.96 a1.2"
            << "v0/-0.08 a0.5 a0.9 | p1.04/0.5 p0.96/0.96 a1.2";
        QTest::newRow("restarted at a picture shown at the boundary, the last")
            << true << "v0/-0.08 a0.5 p1.04/0.5 a0.9 p0.96/0.96 a1.2"
            << "p1.04/0.5 p0.96/0.96 a1.2";
        QTest::newRow("key picture decoded at the boundary") << false << "v0 p0.5 v1 p1.5"
                                                             << "v0 p0.5 | v1 p1.5";
        QTest::newRow("key picture after a picture shown at the boundary")
            << false << "v0/-0.08 p1/0.88 v1.04/0.92 p1.08/1"
            << "v0/-0.08 | p1/0.88 v1.04/0.92 p1.08/1";
        // Reordered pictures: the one shown at the boundary is decoded after one shown later, and before one shown
        // earlier; the picture decoded at the boundary is shown later still.
        QTest::newRow("picture shown at the boundary, decoded among others")
            << false << "v0/-0.08 p1.04/0.88 p0.96/0.92 p1/0.96 a0.98 p1.16/1 p1.08/1.04"
            << "v0/-0.08 p1.04/0.88 p0.96/0.92 a0.98 | p1/0.96 p1.16/1 p1.08/1.04";
        QTest::newRow("restarted at a picture shown at the boundary, decoded among others")
            << true << "v0/-0.08 p1.04/0.88 p0.96/0.92 p1/0.96 a0.98 p1.16/1 p1.08/1.04"
            << "p1/0.96 p1.16/1 p1.08/1.04";
        // A reference picture shown at the boundary, decoded before pictures shown ahead of it: they follow it.
        QTest::newRow("pictures shown before the boundary decoded after the one shown at it")
            << false << "v0/-0.08 p1/0.84 p0.92/0.88 p0.96/0.92 p1.12/0.96 p1.04/1"
            << "v0/-0.08 | p1/0.84 p0.92/0.88 p0.96/0.92 p1.12/0.96 p1.04/1";
        QTest::newRow("no key picture at the boundary") << false << "v0/-0.08 p1.04/0.92 p0.96/0.96 p1/1"
                                                        << "v0/-0.08 p1.04/0.92 p0.96/0.96 | p1/1";
        QTest::newRow("key picture two boundaries on") << false << "v0/-0.08 p0.5/0.46 v2/1.92 p2.04/2"
                                                       << "v0/-0.08 p0.5/0.46 |  | v2/1.92 p2.04/2";
        QTest::newRow("restarted at the key picture")
            << true << "v0/-0.08 p0.5/0.46 a0.9 v1/0.92 a0.95 p1.12/0.96 p1.04/1 a1.02"
            << "v1/0.92 p1.12/0.96 p1.04/1 a1.02";
    }

    void copiedKeyPictureAtBoundary()
    {
        QFETCH(bool, dropsLead);
        QFETCH(QString, input);
        QFETCH(QString, segments);
        verifyCut(false, dropsLead, stream(input), segments);
    }

    // Copied pictures opening a segment without parameter sets get those the stream carried last put in after their
    // delimiter, also where they changed (two recordings joined) and in a run restarted at the boundary, whose lead
    // carried them; the rest of the picture follows unchanged, in packets whose counters run on. Transcoded pictures
    // (key frames only) pass as they are.
    void copiedPictureOpensWithTheSetsInForce_data()
    {
        QTest::addColumn<bool>("keyFramesOnly");
        QTest::addColumn<bool>("dropsLead");
        QTest::addColumn<int>("sliceSize");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("openings"); // the sets each segment's first picture opens with, "-" for none
        const struct
        {
            const char *name;
            bool keyFramesOnly, dropsLead;
            int sliceSize;
            const char *input, *openings;
        } cases[] = {
            {"cut mid-GOP", false, false, 400, "v0:A p0.5 p1 p1.5 p2", "A | A | A"},
            {"the sets changed at a join", false, false, 400, "v0:A p0.5 v0.6:B p1 p2", "A | B | B"},
            {"a key picture carrying its own", false, false, 400, "v0:A p0.5 v1:B p1.5 p2", "A | B | B"},
            {"restarted, the lead carried them", false, true, 400, "v0:A p0.5 v0.6:B p1 p2", "B | B"},
            {"a picture in one packet", false, false, 150, "v0:A p1 p2", "A | A | A"},
            {"a small picture in one packet", false, false, 10, "v0:A p1 p2", "A | A | A"},
            {"transcoded", true, false, 400, "v0:A p0.5 v1 p1.5 v2", "A | - | -"},
        };
        for (const auto &c : cases)
            QTest::newRow(c.name) << c.keyFramesOnly << c.dropsLead << c.sliceSize << QString(c.input)
                                  << QString(c.openings);
    }

    void copiedPictureOpensWithTheSetsInForce()
    {
        QFETCH(bool, keyFramesOnly);
        QFETCH(bool, dropsLead);
        QFETCH(int, sliceSize);
        QFETCH(QString, input);
        QFETCH(QString, openings);
        const Bytes stream = copiedPictures(input, std::size_t(sliceSize));
        const Cut result = cut({kOrigin + kSecond, kSecond, keyFramesOnly, dropsLead}, stream);
        QCOMPARE(result.warnings, 0);
        const QList<Bytes> segments = segmentsOf(result.output);
        QStringList opened;
        for (const Bytes &segment : segments) {
            const QList<Bytes> units = pictureUnits(segment);
            QVERIFY(!units.isEmpty());
            const Bytes &unit = units.first();
            QVERIFY(unit.size() > 10);
            opened << (unit[10] == 0x67 ? QString(QChar(unit[14])) : QStringLiteral("-"));
        }
        QCOMPARE(opened.join(QLatin1String(" | ")), openings);

        // Every picture as it came, apart from the sets put in after a delimiter.
        Bytes joined;
        for (const Bytes &segment : segments)
            joined.insert(joined.end(), segment.begin(), segment.end());
        QList<Bytes> written = pictureUnits(joined);
        const QList<Bytes> original = pictureUnits(stream);
        QVERIFY(written.size() <= original.size());
        const QList<Bytes> expected = original.mid(original.size() - written.size());
        for (qsizetype i = 0; i < written.size(); ++i) {
            Bytes &unit = written[i];
            if (unit.size() > 10 && unit[10] == 0x67 && !(expected[i].size() > 10 && expected[i][10] == 0x67))
                unit.erase(unit.begin() + 6, unit.begin() + 6 + 4 + 6 + 4 + 4);
            QVERIFY2(unit == expected[i], qPrintable(QString("picture %1").arg(i)));
        }
        const kst::ts::TransportStream all = kst::ts::read(joined.data(), joined.size());
        QVERIFY(all.error.empty());
        QCOMPARE(kst::ts::continuityBreaks(all.packets, kVideoPid), std::size_t(0));
    }

    // A picture opening a segment that does not start with a NAL unit passes as it is, with a warning.
    void unreadablePicturePassesWithAWarning()
    {
        Bytes stream = copiedPictures("v0:A p1", 400);
        const std::size_t second = stream.size() - 3 * 188; // the second picture's first packet
        QCOMPARE(stream[second + 1] & 0x40, 0x40);
        stream[second + 20 + 2] = 0x07; // its start code broken
        const Cut result = cut({kOrigin + kSecond, kSecond, false, false}, stream);
        QCOMPARE(result.warnings, 1);
        QCOMPARE(segmentsOf(result.output).size(), 2);
        QCOMPARE(pictureUnits(segmentsOf(result.output)[1]).first(), pictureUnits(stream).last());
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
