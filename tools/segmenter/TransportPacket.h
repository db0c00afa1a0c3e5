#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Fields of one 188-byte transport stream packet.
namespace kst::segmenter::TransportPacket {

inline constexpr std::size_t kSize = 188;

inline unsigned pidOf(const std::uint8_t *packet)
{
    return ((packet[1] & 0x1fu) << 8) | packet[2];
}
inline bool startsUnit(const std::uint8_t *packet)
{
    return packet[1] & 0x40;
}
inline bool hasPayload(const std::uint8_t *packet)
{
    return packet[3] & 0x10;
}

// Offset of the payload in the packet, kSize when there is none.
inline std::size_t payloadOffset(const std::uint8_t *packet)
{
    if (!hasPayload(packet))
        return kSize;
    if (!(packet[3] & 0x20))
        return 4;
    return std::min<std::size_t>(5 + packet[4], kSize);
}

} // namespace kst::segmenter::TransportPacket
