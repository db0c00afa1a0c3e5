#pragma once

#include "CommandLine.h"
#include "ParameterSetStamper.h"
#include "TransportPacket.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace kst::segmenter {

// Cuts one MPEG transport stream into segments on a time grid by writing a separator in front of the video PES that
// starts each segment. No I/O: bytes in, bytes out, so the caller keeps control of how much is buffered.
//
// With copied video the cut goes in front of the first picture whose DTS reaches the boundary, except where a
// picture decoded a frame or two before the boundary is shown at it: then the picture shown first at the boundary
// opens the segment, so that the segment's first picture in decoding order is shown where the segment starts (players
// entering a segment by a seek line the segment up by that picture). A key picture shown at the boundary opens it
// whatever else is shown there: the segment then starts with the picture a player needs to start there. The sound the
// stream carries between that picture and the first picture decoded at the boundary still goes in front of the cut,
// as it would without it, so a run restarted there (whose sound starts at the boundary) makes the same segment. Where
// no picture decoded at the boundary follows (the pictures end), the first picture shown at it, key or not, opens the
// segment, and the sound that reached the boundary goes behind the cut with it.
//
// Sound is what the PMT lists as audio; subtitle and data streams never cut. Where sound outlasts the pictures past
// a boundary, a segment holds sound alone: when a sound PES reaches the next boundary before any picture does, the
// output is held from there. A picture reaching the boundary releases it to be cut as usual, each audio stream's held
// sound from its first PES that reached the boundary going behind that picture; the sound running 2 s (or 4 MiB) past
// the boundary with no picture, or the input ending with some audio stream's last frame ending more than 0.1 s past
// it, cuts in front of the first held sound PES instead, and again in front of the first one reaching each later
// boundary. A sound timestamp more than one segment length away from its stream's previous one
// is taken for damage and ignored (its PES passes where it stands), unless the stream's next PES goes on from it:
// so one timestamp never cuts more than the next boundary.
//
// ffmpeg writes each audio frame as a PES of its own, except frames smaller than a packet's payload (silence, very
// quiet sound), which it gathers into one PES for up to 0.35 s: an AAC PES gathered across a boundary is split there,
// so that the sound behind the cut starts at it as the pictures do (the continuity counters of that PID then run one
// ahead of ffmpeg's).
//
// Sound stamped before a boundary can still come after the picture that cut there: the sound encoder's last frames,
// flushed when the input ends, follow the pictures that outlast them. After a cut in front of a picture, while the
// sound so far stops short of the boundary, what comes next waits behind the cut: sound stamped before the boundary
// goes in front of it, and the wait ends at the first sound reaching the boundary, at pictures 2 s (or 4 MiB) past
// it, or at the end of input.
//
// PSI packets (PAT, PMT, SDT, NIT) are held while they directly precede the next packet, so a cut lands in front of
// them and every segment starts with the tables a player needs. A cut in front of a picture that ffmpeg did not
// precede with PAT and PMT gets copies of the last ones; the continuity counters of PSI PIDs are renumbered so each
// stays gapless. The run's leading tables are never changed or moved.
//
// Copied H.264 pictures that open a segment without parameter sets get those in force put in front of them (see
// ParameterSetStamper); other PES packets pass untouched.
class TransportStreamCutter final
{
public:
    static constexpr std::size_t kPacketSize = TransportPacket::kSize;

    // warn is called once, when the input stops being whole 188-byte packets; everything after that passes uncut.
    TransportStreamCutter(SegmentGrid grid, std::function<void(const char *)> warn);

    // Appends the bytes to write for this input to out.
    void feed(const std::uint8_t *data, std::size_t size, std::vector<std::uint8_t> &out);
    // End of input: flushes what is held.
    void finish(std::vector<std::uint8_t> &out);

private:
    using Packet = std::array<std::uint8_t, kPacketSize>;

    void processPacket(const std::uint8_t *packet, std::vector<std::uint8_t> &out);
    void processWholePacket(const std::uint8_t *packet, std::vector<std::uint8_t> &out);
    // A sound packet with its PID's counter moved on by what the splits added.
    void processSoundPacket(Packet packet, std::vector<std::uint8_t> &out);
    // An AAC PES (header and ADTS frames) whose frames run from before a boundary of the grid to it or past it, as the
    // PES of the frames before the boundary and the PES of the rest, each with its own PTS. None for any other PES or
    // for adaptation flags that must not be repeated (none).
    std::optional<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>>
    splitAtBoundary(const std::vector<std::uint8_t> &pes, std::optional<std::uint8_t> flags);
    // The adaptation field's flags of a packet (0 without), none when they hold more than the random-access bit.
    static std::optional<std::uint8_t> adaptationFlags(const std::uint8_t *packet);
    // One packet on the model's PID carrying the whole PES, stuffed in front of it, with the model's random-access bit.
    static Packet soundPacket(const std::uint8_t *model, const std::vector<std::uint8_t> &pes, std::uint8_t counter);
    void loseAlignment(std::vector<std::uint8_t> &out);
    bool passesUnchanged(const std::uint8_t *packet) const;
    bool isPsiPid(unsigned pid) const;
    void rememberTables(unsigned pid, const std::uint8_t *packet, std::size_t payload);
    // What sound reaching the next boundary before any picture does: wait, go in front of the cut, go behind the
    // picture that cuts there, or cut.
    enum class SoundAtBoundary { Holds, Passes, FollowsPicture, Cuts };

    // A PES's timestamps, unwrapped; decoding is the PTS when the PES has no DTS.
    struct Timestamps
    {
        std::int64_t presentation = 0, decoding = 0;
    };
    // An audio stream the PMT lists, as its PES came: the last timestamp taken, the shortest step between two (one
    // audio frame) and a timestamp that jumped away from the last, until the stream's next PES settles it.
    struct SoundStream
    {
        unsigned pid = 0;
        std::optional<std::int64_t> last, jump;
        std::int64_t frame = 0;
        bool adts = false; // AAC in ADTS frames
    };
    // A packet waiting while sound or a picture stands at a boundary, with the timestamps it was judged by.
    struct HeldPacket
    {
        Packet packet;
        std::optional<Timestamps> timestamps;
    };
    // The first copied picture in decoding order shown at the next boundary and decoded before it, with what follows
    // it until that settles which picture opens the segment there: a key picture opens it; else the picture shown
    // first at the boundary, unless that is the one decoded there.
    struct Deferral
    {
        bool keyPicture = false;
        std::optional<std::size_t> soundAtBoundary; // the first waiting packet of sound that reaches the boundary
    };

    // Bytes behind a cut while sound stamped before its boundary may still come, and the audio PIDs whose current
    // PES goes in front of it.
    struct CutWait
    {
        std::int64_t boundary = 0;
        bool dropsFront = false; // the cut ended a dropped lead: what goes in front of it is dropped too
        std::vector<std::uint8_t> behind;
        std::vector<unsigned> frontPids;
    };
    // The last cut made while routing one packet: where in the output it starts and the boundary it crossed last.
    struct Cut
    {
        std::size_t at = 0;
        std::int64_t boundary = 0;
        bool endedLead = false;
    };

    // Where the PES stands on the grid: DTS in stream copy (where it sits in decoding order), PTS otherwise.
    std::int64_t gridTime(const Timestamps &timestamps) const;
    void route(const std::uint8_t *packet, unsigned pid, std::size_t payload, std::optional<Timestamps> timestamps,
               std::vector<std::uint8_t> &out);
    bool reachesBoundary(std::int64_t timestamp) const;
    bool startsSegmentEarly(const std::uint8_t *packet, const Timestamps &timestamps) const;
    bool isFirstShownPastBoundary(const Timestamps &timestamps) const;
    void defer(const std::uint8_t *packet, unsigned pid, std::size_t payload, std::optional<Timestamps> timestamps,
               std::vector<std::uint8_t> &out);
    enum class Settled { PicturesGoOn, PicturesEnded };
    // shownBySettling: when the pictures go on, where the picture decoded at the boundary is shown.
    void settleDeferral(Settled settled, std::vector<std::uint8_t> &out,
                        std::optional<std::int64_t> shownBySettling = std::nullopt);
    void cutInFront(std::int64_t timestamp, std::vector<std::uint8_t> &out);
    void waitBehindCut(const Cut &cut, std::vector<std::uint8_t> &out);
    // While a cut waits: takes the packet in front of the cut or behind it, or ends the wait and leaves it.
    bool takeWhileCutWaits(const std::uint8_t *packet, unsigned pid, std::size_t payload,
                           std::optional<Timestamps> timestamps, std::vector<std::uint8_t> &out);
    void endCutWait(std::vector<std::uint8_t> &out);
    void hold(const std::uint8_t *packet, unsigned pid, std::optional<Timestamps> timestamps,
              std::vector<std::uint8_t> &out);
    void release(SoundAtBoundary soundAtBoundary, std::vector<std::uint8_t> &out);
    SoundStream *soundStream(unsigned pid);
    // The sound PES's timestamps, or none when it jumped away from its stream's previous one.
    std::optional<Timestamps> judgeSound(SoundStream &stream, Timestamps timestamps);
    // Where the audio stream that runs longest ends: its last PES plus one frame.
    std::int64_t soundEnd() const;
    std::optional<Timestamps> pesTimestamps(const std::uint8_t *packet, std::size_t payload);
    std::int64_t unwrap(std::int64_t timestamp33);
    void writeHeldTables(std::vector<std::uint8_t> &out);
    void dropHeldTables();
    void writeTable(const Packet &packet, std::vector<std::uint8_t> &out);
    void insertTableCopies(std::vector<std::uint8_t> &out);

    SegmentGrid m_grid;
    std::function<void(const char *)> m_warn;
    std::int64_t m_nextBoundary;
    std::optional<std::int64_t> m_lastTimestamp; // unwrapped, 90 kHz
    std::optional<std::int64_t> m_latestPicture; // the last video PES's grid time, key or not
    std::optional<std::int64_t> m_latestShown;   // the latest presentation time of the pictures so far

    std::vector<std::uint8_t> m_partial; // start of a packet not yet complete
    bool m_aligned = true;
    bool m_started = false; // a non-PSI packet went out or was dropped; tables before it are the run's leading ones
    bool m_dropping;        // before the first boundary of a run whose lead is dropped

    std::optional<unsigned> m_pmtPid;
    std::optional<unsigned> m_videoPid;
    std::optional<Packet> m_lastPat;
    std::optional<Packet> m_lastPmt;
    std::vector<Packet> m_heldTables;
    std::vector<SoundStream> m_soundStreams;
    std::optional<Deferral> m_deferral;
    std::vector<HeldPacket> m_deferred;    // everything from that picture on
    bool m_rerouting = false;              // the pictures that waited go where their decoding times put them
    std::vector<HeldPacket> m_heldPackets; // from the first sound PES at a boundary no picture has reached
    std::optional<Packet> m_pendingSound;  // the first packet of an AAC PES that ends in the next one
    SoundAtBoundary m_soundAtBoundary = SoundAtBoundary::Holds;
    std::optional<Cut> m_cut;
    std::optional<CutWait> m_cutWait;
    ParameterSetStamper m_parameterSets;
    // Per PID (13 bits): how far output continuity counters run ahead of ffmpeg's, and the last one written.
    std::array<std::uint8_t, 8192> m_counterShift{};
    std::array<std::uint8_t, 8192> m_lastCounter{};
};

} // namespace kst::segmenter
