#include "ParameterSetStamper.h"
#include "TransportPacket.h"

#include <algorithm>

namespace kst::segmenter {
namespace {

using TransportPacket::kSize;
using TransportPacket::payloadOffset;
using TransportPacket::pidOf;
using TransportPacket::startsUnit;

constexpr std::size_t kHeaderSize = 4;
// What precedes a picture's first slice (delimiter, parameter sets, SEI) is short: it is read up to this much.
constexpr std::size_t kUnitLimit = 64 * 1024;
constexpr std::uint8_t kDelimiter = 9;
constexpr std::uint8_t kSequenceSet = 7;
constexpr std::uint8_t kPictureSet = 8;

bool isSlice(std::uint8_t header)
{
    const unsigned type = header & 0x1fu;
    return type >= 1 && type <= 5;
}
unsigned typeOf(std::uint8_t header)
{
    return header & 0x1fu;
}

// The index of the header byte of the first NAL unit starting at or after from; size when none does.
std::size_t nextNal(const std::uint8_t *bytes, std::size_t size, std::size_t from)
{
    for (std::size_t at = from; at + 3 < size; ++at)
        if (bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1)
            return at + 3;
    return size;
}

// Where the elementary stream starts in a PES starting at pes, or size when its header does not fit.
std::size_t elementaryStart(const std::uint8_t *pes, std::size_t size)
{
    if (size < 9 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1)
        return size;
    return std::min<std::size_t>(9 + pes[8], size);
}

// How the picture whose PES payload starts at pes opens: whether its leading NAL units (read as far as this packet
// goes) hold a sequence parameter set before its first slice, and where an inserted one goes.
struct Opening
{
    bool readable = false;
    bool carriesSets = false;
    std::size_t insertAt = 0;
};

Opening openingOf(const std::uint8_t *pes, std::size_t size)
{
    Opening opening;
    const std::size_t stream = elementaryStart(pes, size);
    const std::size_t first = nextNal(pes, size, stream);
    // The stream must open with a start code (three bytes, or four with a leading zero).
    if (first >= size || first - stream > 4)
        return opening;
    opening.readable = true;
    opening.insertAt = stream;
    std::size_t nal = first;
    if (typeOf(pes[first]) == kDelimiter) {
        // The delimiter's payload is one byte; what follows starts the next NAL unit.
        if (first + 2 > size)
            return Opening{};
        opening.insertAt = first + 2;
        nal = nextNal(pes, size, first + 2);
    }
    for (; nal < size && !isSlice(pes[nal]); nal = nextNal(pes, size, nal + 1))
        if (typeOf(pes[nal]) == kSequenceSet)
            opening.carriesSets = true;
    return opening;
}

} // namespace

ParameterSetStamper::ParameterSetStamper(std::function<void(const char *)> warn)
    : m_warn(std::move(warn))
{
}

void ParameterSetStamper::follow(unsigned pid, bool stamps)
{
    m_pid = pid;
    m_stamps = stamps;
}

bool ParameterSetStamper::follows(const std::uint8_t *packet) const
{
    return m_stamps && pidOf(packet) == m_pid;
}

bool ParameterSetStamper::passesUnchanged(const std::uint8_t *packet) const
{
    return !follows(packet) || (!m_collecting && m_counterShift == 0 && !startsUnit(packet));
}

void ParameterSetStamper::openSegment()
{
    m_opening = true;
}

void ParameterSetStamper::skip(const std::uint8_t *packet)
{
    if (follows(packet))
        take(packet);
}

void ParameterSetStamper::write(const std::uint8_t *packet, std::vector<std::uint8_t> &out)
{
    if (!follows(packet)) {
        out.insert(out.end(), packet, packet + kSize);
        return;
    }
    if (startsUnit(packet) && m_opening) {
        m_opening = false;
        if (m_collecting)
            finishUnit();
        writeStamped(packet, out);
    } else {
        writeShifted(packet, out);
    }
    take(packet);
}

// Gathers the picture's bytes up to its first slice; a new PES ends the picture before.
void ParameterSetStamper::take(const std::uint8_t *packet)
{
    const std::size_t payload = payloadOffset(packet);
    if (startsUnit(packet)) {
        if (m_collecting)
            finishUnit();
        const std::size_t stream = elementaryStart(packet + payload, kSize - payload);
        m_collecting = true;
        m_unit.assign(packet + payload + stream, packet + kSize);
        m_scanned = 0;
    } else if (m_collecting) {
        m_unit.insert(m_unit.end(), packet + payload, packet + kSize);
    } else {
        return;
    }
    for (std::size_t nal = nextNal(m_unit.data(), m_unit.size(), m_scanned); nal < m_unit.size();
         nal = nextNal(m_unit.data(), m_unit.size(), nal + 1)) {
        if (isSlice(m_unit[nal])) {
            m_unit.resize(nal + 1); // the slice's header ends the unit before it
            finishUnit();
            return;
        }
    }
    m_scanned = m_unit.size() >= 3 ? m_unit.size() - 3 : 0;
    if (m_unit.size() >= kUnitLimit)
        finishUnit();
}

// The parameter sets the picture carried replace those of the same kind before it. Only NAL units that another
// one follows are whole.
void ParameterSetStamper::finishUnit()
{
    std::vector<Nal> sequenceSets, pictureSets;
    const std::uint8_t *bytes = m_unit.data();
    const std::size_t size = m_unit.size();
    for (std::size_t nal = nextNal(bytes, size, 0); nal < size;) {
        const std::size_t next = nextNal(bytes, size, nal + 1);
        if (next >= size)
            break;
        std::size_t end = next - 3;
        while (end > nal && bytes[end - 1] == 0)
            --end; // a four-byte start code's zero, or trailing zeros: not part of the unit
        const unsigned type = typeOf(bytes[nal]);
        if (type == kSequenceSet || type == kPictureSet)
            (type == kSequenceSet ? sequenceSets : pictureSets).emplace_back(bytes + nal, bytes + end);
        nal = next;
    }
    if (!sequenceSets.empty())
        m_sequenceSets = std::move(sequenceSets);
    if (!pictureSets.empty())
        m_pictureSets = std::move(pictureSets);
    m_collecting = false;
    m_unit.clear();
}

void ParameterSetStamper::writeShifted(const std::uint8_t *packet, std::vector<std::uint8_t> &out) const
{
    const std::size_t at = out.size();
    out.insert(out.end(), packet, packet + kSize);
    out[at + 3] = std::uint8_t((packet[3] & 0xf0) | ((packet[3] + m_counterShift) & 0x0f));
}

// The packet with the sets inserted into its payload; what no longer fits goes into packets after it.
void ParameterSetStamper::writeStamped(const std::uint8_t *packet, std::vector<std::uint8_t> &out)
{
    const std::size_t payload = payloadOffset(packet);
    const std::uint8_t *pes = packet + payload;
    const std::size_t size = kSize - payload;
    if (m_sequenceSets.empty() || m_pictureSets.empty()) {
        writeShifted(packet, out);
        return;
    }
    const Opening opening = openingOf(pes, size);
    if (!opening.readable)
        m_warn("a copied picture opening a segment does not start with a NAL unit; passing it on without parameter "
               "sets");
    if (!opening.readable || opening.carriesSets) {
        writeShifted(packet, out);
        return;
    }
    std::vector<std::uint8_t> bytes(pes, pes + opening.insertAt);
    for (const std::vector<Nal> *sets : {&m_sequenceSets, &m_pictureSets}) {
        for (const Nal &nal : *sets) {
            bytes.insert(bytes.end(), {0, 0, 0, 1});
            bytes.insert(bytes.end(), nal.begin(), nal.end());
        }
    }
    const std::size_t inserted = bytes.size() - opening.insertAt;
    bytes.insert(bytes.end(), pes + opening.insertAt, pes + size);
    // A bounded PES grows by what was inserted; past 16 bits its length goes unstated, as video's may.
    const std::size_t length = (std::size_t(pes[4]) << 8) | pes[5];
    if (length > 0) {
        const std::size_t grown = length + inserted > 0xffff ? 0 : length + inserted;
        bytes[4] = std::uint8_t(grown >> 8);
        bytes[5] = std::uint8_t(grown);
    }

    writeShifted(packet, out);
    std::copy(bytes.begin(), bytes.begin() + std::ptrdiff_t(size), out.end() - std::ptrdiff_t(size));
    std::uint8_t counter = out[out.size() - kSize + 3] & 0x0f;
    for (std::size_t at = size; at < bytes.size();) {
        const std::size_t chunk = std::min(bytes.size() - at, kSize - kHeaderSize);
        counter = (counter + 1) & 0x0f;
        ++m_counterShift;
        const std::size_t start = out.size();
        out.resize(start + kSize, 0xff);
        std::uint8_t *extra = out.data() + start;
        extra[0] = packet[0];
        extra[1] = packet[1] & 0x1f;
        extra[2] = packet[2];
        extra[3] = std::uint8_t(0x10 | counter);
        if (chunk < kSize - kHeaderSize) {
            // Adaptation-field stuffing fills the packet: a length byte, and a flags byte when it is not zero.
            extra[3] |= 0x20;
            extra[4] = std::uint8_t(kSize - kHeaderSize - 1 - chunk);
            if (extra[4] > 0)
                extra[5] = 0x00;
        }
        std::copy(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + chunk),
                  out.end() - std::ptrdiff_t(chunk));
        at += chunk;
    }
    m_counterShift &= 0x0f;
}

} // namespace kst::segmenter
