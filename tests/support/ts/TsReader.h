#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kst::ts {

constexpr std::size_t kPacketSize = 188;

// One 188-byte transport stream packet, with what tests check about it.
struct Packet
{
    std::size_t offset = 0; // of its first byte in the buffer read
    unsigned pid = 0;
    bool unitStart = false;
    bool hasPayload = false;
    unsigned continuityCounter = 0;
    bool randomAccess = false;     // the adaptation field's random_access_indicator
    std::size_t payloadOffset = 0; // within the packet; kPacketSize when there is none
    // At the start of a PES packet:
    std::optional<std::uint8_t> streamId;
    std::optional<std::int64_t> pts, dts; // 90 kHz, 33 bits
};

struct ElementaryStream
{
    std::uint8_t type = 0; // 0x1b H.264, 0x0f AAC, 0x03/0x04 MPEG audio, …
    unsigned pid = 0;
};

struct TransportStream
{
    std::vector<Packet> packets;
    std::optional<unsigned> pmtPid;        // from the first PAT
    std::vector<ElementaryStream> streams; // from the first PMT
    std::string error;                     // non-empty: not whole, synchronised packets

    std::optional<unsigned> videoPid() const; // first H.264, HEVC or MPEG-2 video stream
    std::optional<unsigned> audioPid() const; // first stream that is not video
    bool isPsi(unsigned pid) const;           // PAT, NIT, SDT or the PMT
    // Index of the first packet that starts a PES, or packets.size().
    std::size_t firstPesIndex() const;
    // Index of the first packet starting a PES on pid, or packets.size().
    std::size_t firstUnitStart(unsigned pid, std::size_t from = 0) const;
};

// Reads a buffer that must be whole packets, each starting with the sync byte.
TransportStream read(const std::uint8_t *data, std::size_t size);

// Continuity counter breaks on pid: packets with a payload whose counter is not the previous one plus one.
std::size_t continuityBreaks(const std::vector<Packet> &packets, unsigned pid);

} // namespace kst::ts
