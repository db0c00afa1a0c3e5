#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kst::segmenter {

// Puts the H.264 parameter sets in force in front of a copied segment's first picture when that picture does not
// carry them itself (a segment cut mid-GOP), so each segment decodes alone with the sets the stream last carried:
// after a join of two recordings the second one's, not the file's first. ffmpeg's h264_mp4toannexb puts the sets
// (in-band, or the container's extradata) only in front of IDR pictures.
//
// The sets come from every picture of the stream in decoding order, the dropped lead of a restarted run included:
// that run starts copying at the key picture before its first boundary, which carries the sets in force there, so
// its segments get the same sets as a run from the start. The sets go after the access unit delimiter; the bytes of
// the first packet that no longer fit follow it in packets of their own (padded by adaptation-field stuffing), so
// nothing is held and later packets only have their continuity counters moved on.
class ParameterSetStamper final
{
public:
    explicit ParameterSetStamper(std::function<void(const char *)> warn);

    // The video stream's PID; stamping is on for copied H.264 only.
    void follow(unsigned pid, bool stamps);
    // Whether the packet may pass without going through skip() or write().
    bool passesUnchanged(const std::uint8_t *packet) const;
    // The next picture written opens a segment.
    void openSegment();
    // A packet of the stream that is dropped: its parameter sets still count.
    void skip(const std::uint8_t *packet);
    // Appends the packet to out, with the parameter sets put in front of a segment's first picture.
    void write(const std::uint8_t *packet, std::vector<std::uint8_t> &out);

private:
    using Nal = std::vector<std::uint8_t>;

    bool follows(const std::uint8_t *packet) const;
    void take(const std::uint8_t *packet);
    void finishUnit();
    void writeStamped(const std::uint8_t *packet, std::vector<std::uint8_t> &out);
    void writeShifted(const std::uint8_t *packet, std::vector<std::uint8_t> &out) const;

    std::function<void(const char *)> m_warn;
    unsigned m_pid = 0x2000; // none
    bool m_stamps = false;
    bool m_opening = true; // the run's first segment opens with the first picture
    bool m_collecting = false;
    std::vector<std::uint8_t> m_unit; // the current picture's bytes up to its first slice
    std::size_t m_scanned = 0;        // how far m_unit was searched for that slice
    std::vector<Nal> m_sequenceSets, m_pictureSets;
    std::uint8_t m_counterShift = 0;
};

} // namespace kst::segmenter
