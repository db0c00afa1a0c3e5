#include "TsReader.h"

namespace kst::ts {
namespace {

bool isVideoType(std::uint8_t type)
{
    return type == 0x1b || type == 0x24 || type == 0x02;
}

std::int64_t timestampAt(const std::uint8_t *b)
{
    std::int64_t value = (b[0] >> 1) & 0x07;
    value = (value << 8) | b[1];
    value = (value << 7) | (b[2] >> 1);
    value = (value << 8) | b[3];
    value = (value << 7) | (b[4] >> 1);
    return value;
}

// The section of a PSI packet starting at its pointer field, as [start, end) without the CRC.
bool sectionBounds(const std::uint8_t *p, std::size_t payload, std::size_t &start, std::size_t &end)
{
    if (payload >= kPacketSize)
        return false;
    start = payload + 1 + p[payload];
    if (start + 3 > kPacketSize)
        return false;
    const std::size_t length = std::size_t(p[start + 1] & 0x0f) << 8 | p[start + 2];
    if (start + 3 + length > kPacketSize || length < 4)
        return false;
    end = start + 3 + length - 4;
    return true;
}

void readPat(const std::uint8_t *p, std::size_t payload, TransportStream &stream)
{
    std::size_t start = 0, end = 0;
    if (!sectionBounds(p, payload, start, end) || p[start] != 0x00)
        return;
    for (std::size_t at = start + 8; at + 4 <= end; at += 4) {
        if ((p[at] << 8 | p[at + 1]) != 0) {
            stream.pmtPid = unsigned(p[at + 2] & 0x1f) << 8 | p[at + 3];
            return;
        }
    }
}

void readPmt(const std::uint8_t *p, std::size_t payload, TransportStream &stream)
{
    std::size_t start = 0, end = 0;
    if (!sectionBounds(p, payload, start, end) || p[start] != 0x02 || start + 12 > end)
        return;
    std::size_t at = start + 12 + (std::size_t(p[start + 10] & 0x0f) << 8 | p[start + 11]);
    while (at + 5 <= end) {
        stream.streams.push_back({p[at], unsigned(p[at + 1] & 0x1f) << 8 | p[at + 2]});
        at += 5 + (std::size_t(p[at + 3] & 0x0f) << 8 | p[at + 4]);
    }
}

void readPesHeader(const std::uint8_t *p, Packet &packet)
{
    const std::size_t at = packet.payloadOffset;
    if (at + 9 > kPacketSize || p[at] != 0 || p[at + 1] != 0 || p[at + 2] != 1)
        return;
    packet.streamId = p[at + 3];
    const unsigned flags = p[at + 7] >> 6;
    if ((flags & 2) && at + 14 <= kPacketSize)
        packet.pts = timestampAt(p + at + 9);
    if (flags == 3 && at + 19 <= kPacketSize)
        packet.dts = timestampAt(p + at + 14);
}

} // namespace

TransportStream read(const std::uint8_t *data, std::size_t size)
{
    TransportStream stream;
    if (size % kPacketSize != 0) {
        stream.error = "length " + std::to_string(size) + " is not a multiple of 188";
        return stream;
    }
    bool streamsRead = false;
    for (std::size_t offset = 0; offset < size; offset += kPacketSize) {
        const std::uint8_t *p = data + offset;
        if (p[0] != 0x47) {
            stream.error = "no sync byte at " + std::to_string(offset);
            return stream;
        }
        Packet packet;
        packet.offset = offset;
        packet.pid = unsigned(p[1] & 0x1f) << 8 | p[2];
        packet.unitStart = p[1] & 0x40;
        packet.hasPayload = p[3] & 0x10;
        packet.continuityCounter = p[3] & 0x0f;
        const bool hasAdaptation = p[3] & 0x20;
        packet.randomAccess = hasAdaptation && p[4] > 0 && (p[5] & 0x40);
        packet.payloadOffset = !packet.hasPayload ? kPacketSize : hasAdaptation ? 5 + std::size_t(p[4]) : 4;
        if (packet.unitStart && packet.payloadOffset < kPacketSize) {
            if (packet.pid == 0 && !stream.pmtPid)
                readPat(p, packet.payloadOffset, stream);
            else if (stream.pmtPid && packet.pid == *stream.pmtPid) {
                if (!streamsRead)
                    readPmt(p, packet.payloadOffset, stream);
                streamsRead = true;
            } else if (!stream.isPsi(packet.pid))
                readPesHeader(p, packet);
        }
        stream.packets.push_back(packet);
    }
    return stream;
}

std::optional<unsigned> TransportStream::videoPid() const
{
    for (const ElementaryStream &s : streams)
        if (isVideoType(s.type))
            return s.pid;
    return std::nullopt;
}

std::optional<unsigned> TransportStream::audioPid() const
{
    for (const ElementaryStream &s : streams)
        if (!isVideoType(s.type))
            return s.pid;
    return std::nullopt;
}

bool TransportStream::isPsi(unsigned pid) const
{
    return pid == 0x00 || pid == 0x10 || pid == 0x11 || (pmtPid && pid == *pmtPid);
}

std::size_t TransportStream::firstPesIndex() const
{
    for (std::size_t i = 0; i < packets.size(); ++i)
        if (packets[i].streamId)
            return i;
    return packets.size();
}

std::size_t TransportStream::firstUnitStart(unsigned pid, std::size_t from) const
{
    for (std::size_t i = from; i < packets.size(); ++i)
        if (packets[i].pid == pid && packets[i].streamId)
            return i;
    return packets.size();
}

std::size_t continuityBreaks(const std::vector<Packet> &packets, unsigned pid)
{
    std::size_t breaks = 0;
    std::optional<unsigned> last;
    for (const Packet &packet : packets) {
        if (packet.pid != pid || !packet.hasPayload)
            continue;
        if (last && packet.continuityCounter != ((*last + 1) & 0x0f))
            ++breaks;
        last = packet.continuityCounter;
    }
    return breaks;
}

} // namespace kst::ts
