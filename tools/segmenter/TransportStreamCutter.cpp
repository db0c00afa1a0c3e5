#include "TransportStreamCutter.h"
#include "TransportPacket.h"
#include "util/KSTSegmentStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace kst::segmenter {
namespace {

using TransportPacket::hasPayload;
using TransportPacket::payloadOffset;
using TransportPacket::pidOf;
using TransportPacket::startsUnit;

constexpr std::uint8_t kSyncByte = 0x47;
constexpr unsigned kPatPid = 0x00;
constexpr unsigned kNitPid = 0x10;
constexpr unsigned kSdtPid = 0x11;
// A picture whose timestamp is this close below a boundary (1 ms) belongs after it: frame rates such as
// 24000/1001 land a rounding error short of the grid.
constexpr std::int64_t kBoundaryTolerance = 90;
constexpr std::int64_t kTimestampWrap = std::int64_t(1) << 33;
// How long sound may run past a boundary no picture has reached before the pictures count as ended (2 s of movie
// time, far more than the muxer interleaves streams apart), and how many bytes that wait may hold.
constexpr std::int64_t kHoldTime = 2 * 90000;
constexpr std::size_t kHoldBytes = 4 * 1024 * 1024;
// Sound that ends within this past a boundary (0.1 s, a few audio frames) is the encoder's padding, which differs
// between runs started at different offsets: it stays in the segment before, so every run cuts alike.
constexpr std::int64_t kShortestSoundTail = 9000;

// Whether a PMT entry carries sound: the audio stream types, and private data marked as audio by a descriptor, as
// ffmpeg writes AC-3, E-AC-3, DTS and Opus for DVB (registration "AC-3", "EAC3", "DTS1"…, or DVB's own tags).
bool carriesSound(std::uint8_t streamType, const std::uint8_t *descriptors, std::size_t length)
{
    switch (streamType) {
    case 0x03: // MPEG-1 audio (MP2, MP3)
    case 0x04: // MPEG-2 audio
    case 0x0f: // AAC in ADTS
    case 0x11: // AAC in LATM
    case 0x1c: // MPEG-4 audio without transport syntax
    case 0x81: // AC-3
    case 0x82: // DTS
    case 0x83: // TrueHD
    case 0x87: // E-AC-3
        return true;
    case 0x06: // private data: sound only by its descriptors
        break;
    default:
        return false;
    }
    for (std::size_t at = 0; at + 2 <= length && at + 2 + descriptors[at + 1] <= length;
         at += 2 + descriptors[at + 1]) {
        const std::uint8_t tag = descriptors[at];
        if (tag == 0x6a || tag == 0x7a || tag == 0x7b || tag == 0x7c) // DVB AC-3, E-AC-3, DTS, AAC
            return true;
        if (tag == 0x05 && descriptors[at + 1] >= 4) {
            const std::string_view format(reinterpret_cast<const char *>(descriptors + at + 2), 4);
            for (const std::string_view sound : {"AC-3", "EAC3", "DTS1", "DTS2", "DTS3", "Opus"})
                if (format == sound)
                    return true;
        }
    }
    return false;
}

bool randomAccess(const std::uint8_t *packet)
{
    return (packet[3] & 0x20) && packet[4] > 0 && (packet[5] & 0x40);
}

std::int64_t readTimestamp(const std::uint8_t *b)
{
    return (std::int64_t(b[0] >> 1 & 0x07) << 30) | (std::int64_t(b[1]) << 22) | (std::int64_t(b[2] >> 1) << 15)
        | (std::int64_t(b[3]) << 7) | (b[4] >> 1);
}

// The section a PSI payload starts, as [begin, end) without its CRC; empty when it does not fit in this packet.
struct Section
{
    std::size_t begin = 0, end = 0;
};

Section sectionIn(const std::uint8_t *packet, std::size_t payload, std::uint8_t tableId)
{
    if (payload >= TransportStreamCutter::kPacketSize)
        return {};
    const std::size_t start = payload + 1 + packet[payload];
    if (start + 3 > TransportStreamCutter::kPacketSize || packet[start] != tableId)
        return {};
    const std::size_t length = ((packet[start + 1] & 0x0fu) << 8) | packet[start + 2];
    const std::size_t end = start + 3 + length;
    if (length < 9 || end > TransportStreamCutter::kPacketSize)
        return {};
    return {start, end - 4};
}

} // namespace

TransportStreamCutter::TransportStreamCutter(SegmentGrid grid, std::function<void(const char *)> warn)
    : m_grid(grid)
    , m_warn(std::move(warn))
    , m_nextBoundary(grid.firstBoundary)
    , m_dropping(grid.dropsLead)
    , m_parameterSets(m_warn)
{
    m_partial.reserve(kPacketSize);
}

void TransportStreamCutter::feed(const std::uint8_t *data, std::size_t size, std::vector<std::uint8_t> &out)
{
    while (size > 0) {
        if (!m_aligned) {
            out.insert(out.end(), data, data + size);
            return;
        }
        if (m_partial.empty() && size >= kPacketSize) {
            // Most packets pass unchanged: they are copied in runs, not one by one.
            const std::uint8_t *run = data;
            while (size >= kPacketSize && passesUnchanged(data)) {
                data += kPacketSize;
                size -= kPacketSize;
            }
            out.insert(out.end(), run, data);
            if (size >= kPacketSize) {
                processPacket(data, out);
                data += kPacketSize;
                size -= kPacketSize;
            }
            continue;
        }
        const std::size_t taken = std::min(size, kPacketSize - m_partial.size());
        m_partial.insert(m_partial.end(), data, data + taken);
        data += taken;
        size -= taken;
        if (m_partial.size() == kPacketSize) {
            Packet packet;
            std::copy(m_partial.begin(), m_partial.end(), packet.begin());
            m_partial.clear();
            processPacket(packet.data(), out);
        }
    }
}

void TransportStreamCutter::finish(std::vector<std::uint8_t> &out)
{
    if (m_pendingSound) {
        const Packet held = *m_pendingSound;
        m_pendingSound.reset();
        processSoundPacket(held, out);
    }
    endCutWait(out);
    const bool soundRunsOn = !m_heldPackets.empty() && soundEnd() > m_nextBoundary + kShortestSoundTail;
    release(soundRunsOn ? SoundAtBoundary::Cuts : SoundAtBoundary::Passes, out);
    settleDeferral(Settled::PicturesEnded, out);
    if (m_aligned && !m_partial.empty())
        loseAlignment(out);
    writeHeldTables(out);
}

void TransportStreamCutter::loseAlignment(std::vector<std::uint8_t> &out)
{
    endCutWait(out);
    release(SoundAtBoundary::Passes, out);
    settleDeferral(Settled::PicturesEnded, out);
    m_aligned = false;
    writeHeldTables(out);
    out.insert(out.end(), m_partial.begin(), m_partial.end());
    m_partial.clear();
    m_warn("ffmpeg's output lost 188-byte packet alignment; passing it on without cutting it into segments");
}

void TransportStreamCutter::processPacket(const std::uint8_t *packet, std::vector<std::uint8_t> &out)
{
    if (m_pendingSound) {
        // The PES begun in the held packet ends in this one (ffmpeg writes a PES's packets together): split it.
        const Packet first = *m_pendingSound;
        m_pendingSound.reset();
        if (packet[0] == kSyncByte && pidOf(packet) == pidOf(first.data()) && !startsUnit(packet)
            && hasPayload(packet)) {
            std::vector<std::uint8_t> pes(first.begin() + std::ptrdiff_t(payloadOffset(first.data())), first.end());
            pes.insert(pes.end(), packet + payloadOffset(packet), packet + kPacketSize);
            if (const auto halves = splitAtBoundary(pes, adaptationFlags(first.data()))) {
                processSoundPacket(soundPacket(first.data(), halves->first, first[3]), out);
                processSoundPacket(soundPacket(first.data(), halves->second, packet[3]), out);
                return;
            }
        }
        processSoundPacket(first, out);
    }
    const SoundStream *stream = packet[0] == kSyncByte ? soundStream(pidOf(packet)) : nullptr;
    if (!stream || !hasPayload(packet)) {
        processWholePacket(packet, out);
        return;
    }
    Packet own;
    std::copy(packet, packet + kPacketSize, own.begin());
    if (stream->adts && startsUnit(packet)) {
        const std::size_t payload = payloadOffset(packet);
        const std::size_t pesEnd = payload + 6 <= kPacketSize
            ? payload + 6 + ((std::size_t(packet[payload + 4]) << 8) | packet[payload + 5])
            : 0;
        // A gathered PES holds at most a packet's payload of frames, so it ends in the next packet at the latest.
        if (pesEnd > kPacketSize && pesEnd <= 2 * kPacketSize) {
            m_pendingSound = own;
            return;
        }
        const std::vector<std::uint8_t> pes(own.begin() + std::ptrdiff_t(payload), own.end());
        if (const auto halves = splitAtBoundary(pes, adaptationFlags(packet))) {
            processSoundPacket(soundPacket(packet, halves->first, packet[3]), out);
            // One packet more on the PID from here on.
            processSoundPacket(soundPacket(packet, halves->second, std::uint8_t(packet[3] + 1)), out);
            m_counterShift[stream->pid] = (m_counterShift[stream->pid] + 1) & 0x0f;
            return;
        }
    }
    processSoundPacket(own, out);
}

void TransportStreamCutter::processSoundPacket(Packet packet, std::vector<std::uint8_t> &out)
{
    const unsigned pid = pidOf(packet.data());
    packet[3] = std::uint8_t((packet[3] & 0xf0) | ((packet[3] + m_counterShift[pid]) & 0x0f));
    processWholePacket(packet.data(), out);
}

std::optional<std::uint8_t> TransportStreamCutter::adaptationFlags(const std::uint8_t *packet)
{
    const std::uint8_t flags = (packet[3] & 0x20) && packet[4] > 0 ? packet[5] : 0;
    // Only the random-access bit goes over to both halves; a PCR or anything else stays where it is.
    return (flags & ~0x40) == 0 ? std::optional(flags) : std::nullopt;
}

std::optional<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>>
TransportStreamCutter::splitAtBoundary(const std::vector<std::uint8_t> &pes, std::optional<std::uint8_t> flags)
{
    if (!flags || pes.size() < 14 || m_grid.step <= 0)
        return std::nullopt;
    const std::size_t end = 6 + ((std::size_t(pes[4]) << 8) | pes[5]);
    const std::size_t dataAt = 9 + std::size_t(pes[8]);
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || (pes[7] >> 6) != 2 || end > pes.size() || dataAt >= end)
        return std::nullopt;
    const std::int64_t pts = readTimestamp(pes.data() + 9);
    const std::int64_t start = unwrap(pts);
    // The first boundary of the grid that the PES's first frame does not reach.
    const std::int64_t since = start + kBoundaryTolerance - m_grid.firstBoundary;
    const std::int64_t stepsBefore = since >= 0 ? since / m_grid.step : -((m_grid.step - 1 - since) / m_grid.step);
    const std::int64_t boundary = m_grid.firstBoundary + (stepsBefore + 1) * m_grid.step;
    // The ADTS frames, each of 1024 samples per raw data block.
    static constexpr std::int64_t kSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                    22050, 16000, 12000, 11025, 8000,  7350};
    std::int64_t samples = 0;
    std::optional<std::size_t> splitAt;
    std::int64_t splitOffset = 0;
    for (std::size_t at = dataAt; at < end;) {
        const std::uint8_t *frame = pes.data() + at;
        const unsigned rateIndex = at + 7 <= end ? (frame[2] >> 2) & 0x0f : 0;
        if (at + 7 > end || frame[0] != 0xff || (frame[1] & 0xf6) != 0xf0 || rateIndex >= std::size(kSampleRates))
            return std::nullopt;
        const std::size_t length =
            (std::size_t(frame[3] & 0x03) << 11) | (std::size_t(frame[4]) << 3) | (frame[5] >> 5);
        const std::int64_t offset = samples * 90000 / kSampleRates[rateIndex];
        if (!splitAt && at > dataAt && start + offset + kBoundaryTolerance >= boundary) {
            splitAt = at;
            splitOffset = offset;
        }
        if (length < 7 || at + length > end)
            return std::nullopt;
        samples += 1024 * ((frame[6] & 0x03) + 1);
        at += length;
    }
    // Each half goes into one packet with the adaptation field's flags.
    constexpr std::size_t kLargestHalf = kPacketSize - 6;
    if (!splitAt || *splitAt > kLargestHalf || dataAt + end - *splitAt > kLargestHalf)
        return std::nullopt;
    // Each half: the PES header with its own length and PTS, then its frames.
    const auto half = [&](std::size_t from, std::size_t to, std::int64_t timestamp) {
        std::vector<std::uint8_t> made(pes.begin(), pes.begin() + std::ptrdiff_t(dataAt));
        made.insert(made.end(), pes.begin() + std::ptrdiff_t(from), pes.begin() + std::ptrdiff_t(to));
        const std::size_t length = made.size() - 6;
        made[4] = std::uint8_t(length >> 8);
        made[5] = std::uint8_t(length);
        const std::int64_t t = timestamp & (kTimestampWrap - 1);
        made[9] = std::uint8_t((made[9] & 0xf0) | ((t >> 29) & 0x0e) | 1);
        made[10] = std::uint8_t(t >> 22);
        made[11] = std::uint8_t(((t >> 14) & 0xfe) | 1);
        made[12] = std::uint8_t(t >> 7);
        made[13] = std::uint8_t(((t << 1) & 0xfe) | 1);
        return made;
    };
    return std::pair{half(dataAt, *splitAt, pts), half(*splitAt, end, pts + splitOffset)};
}

TransportStreamCutter::Packet TransportStreamCutter::soundPacket(const std::uint8_t *model,
                                                                 const std::vector<std::uint8_t> &pes,
                                                                 std::uint8_t counter)
{
    // Stuffing fills the packet in front of the PES, keeping the model's random-access bit.
    Packet made;
    made.fill(0xff);
    const std::size_t stuffing = kPacketSize - 4 - pes.size();
    made[0] = model[0];
    made[1] = model[1];
    made[2] = model[2];
    made[3] = std::uint8_t((model[3] & 0xc0) | (stuffing > 0 ? 0x30 : 0x10) | (counter & 0x0f));
    if (stuffing > 0)
        made[4] = std::uint8_t(stuffing - 1);
    if (stuffing > 1)
        made[5] = adaptationFlags(model).value_or(0);
    std::copy(pes.begin(), pes.end(), made.begin() + std::ptrdiff_t(4 + stuffing));
    return made;
}

void TransportStreamCutter::processWholePacket(const std::uint8_t *packet, std::vector<std::uint8_t> &out)
{
    if (packet[0] != kSyncByte) {
        loseAlignment(out);
        out.insert(out.end(), packet, packet + kPacketSize);
        return;
    }
    const unsigned pid = pidOf(packet);
    const std::size_t payload = payloadOffset(packet);
    std::optional<Timestamps> timestamps;
    if (m_videoPid && startsUnit(packet)) {
        if (pid == *m_videoPid) {
            timestamps = pesTimestamps(packet, payload);
        } else if (SoundStream *stream = soundStream(pid)) {
            if (const std::optional<Timestamps> read = pesTimestamps(packet, payload))
                timestamps = judgeSound(*stream, *read);
        }
    }
    if (m_cutWait && takeWhileCutWaits(packet, pid, payload, timestamps, out))
        return;
    m_cut.reset();
    route(packet, pid, payload, timestamps, out);
    if (m_cut)
        waitBehindCut(*m_cut, out);
}

// A cut in front of a picture waits when the sound so far stops short of its boundary, taking the bytes from the
// cut on out of the output.
void TransportStreamCutter::waitBehindCut(const Cut &cut, std::vector<std::uint8_t> &out)
{
    std::optional<std::int64_t> latestSound;
    for (const SoundStream &stream : m_soundStreams)
        if (stream.last)
            latestSound = std::max(latestSound.value_or(*stream.last), *stream.last);
    if (!latestSound || *latestSound + kBoundaryTolerance >= cut.boundary)
        return;
    m_cutWait = CutWait{cut.boundary, cut.endedLead, {}, {}};
    m_cutWait->behind.assign(out.begin() + std::ptrdiff_t(cut.at), out.end());
    out.resize(cut.at);
}

bool TransportStreamCutter::takeWhileCutWaits(const std::uint8_t *packet, unsigned pid, std::size_t payload,
                                              std::optional<Timestamps> timestamps, std::vector<std::uint8_t> &out)
{
    CutWait &wait = *m_cutWait;
    std::vector<unsigned> &front = wait.frontPids;
    const bool sound = soundStream(pid) != nullptr;
    if (sound && startsUnit(packet)) {
        std::erase(front, pid);
        if (timestamps && gridTime(*timestamps) + kBoundaryTolerance < wait.boundary)
            front.push_back(pid);
    }
    if (sound && std::find(front.begin(), front.end(), pid) != front.end()) {
        if (!wait.dropsFront)
            out.insert(out.end(), packet, packet + kPacketSize);
        return true;
    }
    const bool soundReaches = sound && timestamps;
    const bool picturesGoOn = timestamps && pid == *m_videoPid
        && gridTime(*timestamps) + kBoundaryTolerance >= std::min(wait.boundary + kHoldTime, m_nextBoundary);
    if (soundReaches || picturesGoOn) {
        endCutWait(out);
        return false;
    }
    route(packet, pid, payload, timestamps, wait.behind);
    if (wait.behind.size() >= kHoldBytes)
        endCutWait(out);
    return true;
}

void TransportStreamCutter::endCutWait(std::vector<std::uint8_t> &out)
{
    if (!m_cutWait)
        return;
    out.insert(out.end(), m_cutWait->behind.begin(), m_cutWait->behind.end());
    m_cutWait.reset();
}

// Where the packet goes, judged by the timestamps its PES came with.
void TransportStreamCutter::route(const std::uint8_t *packet, unsigned pid, std::size_t payload,
                                  std::optional<Timestamps> timestamps, std::vector<std::uint8_t> &out)
{
    if (!m_heldPackets.empty()) {
        hold(packet, pid, timestamps, out);
        return;
    }
    if (m_deferral) {
        // A picture decoded at the boundary settles that the pictures go on; sound running 2 s on or reaching the
        // next boundary, that they have ended.
        if (timestamps && pid == *m_videoPid && reachesBoundary(gridTime(*timestamps))) {
            settleDeferral(Settled::PicturesGoOn, out, timestamps->presentation);
        } else if (timestamps && pid != *m_videoPid
                   && gridTime(*timestamps) >= m_nextBoundary + std::min(kHoldTime, m_grid.step)) {
            settleDeferral(Settled::PicturesEnded, out);
        } else {
            defer(packet, pid, payload, timestamps, out);
            return;
        }
    }
    if (isPsiPid(pid)) {
        rememberTables(pid, packet, payload);
        Packet table;
        std::copy(packet, packet + kPacketSize, table.begin());
        if (m_started)
            m_heldTables.push_back(table);
        else
            writeTable(table, out);
        return;
    }
    if (timestamps) {
        const std::int64_t timestamp = gridTime(*timestamps);
        if (pid == *m_videoPid) {
            m_latestPicture = timestamp;
            const bool early = startsSegmentEarly(packet, *timestamps);
            const bool last = !early && !m_rerouting && isFirstShownPastBoundary(*timestamps);
            m_latestShown = std::max(m_latestShown.value_or(timestamps->presentation), timestamps->presentation);
            if (early || last) {
                m_started = true;
                m_deferral = Deferral{early, std::nullopt};
                defer(packet, pid, payload, timestamps, out);
                return;
            }
            if (!m_grid.keyFramesOnly || randomAccess(packet))
                cutInFront(timestamp, out);
        } else if (reachesBoundary(timestamp) && m_soundAtBoundary != SoundAtBoundary::Passes
                   && !(m_latestPicture && reachesBoundary(*m_latestPicture))) {
            // Sound past a boundary no picture has reached yet: either a picture follows and cuts there, or the
            // pictures have ended and this sound opens the segment.
            if (m_soundAtBoundary == SoundAtBoundary::Holds) {
                hold(packet, pid, timestamps, out);
                return;
            }
            cutInFront(timestamp, out);
        }
    }
    m_started = true;
    if (m_dropping) {
        dropHeldTables();
        m_parameterSets.skip(packet);
        return;
    }
    writeHeldTables(out);
    m_parameterSets.write(packet, out);
}

// What processPacket would copy as it is, with nothing held in front of it and no cut to consider.
bool TransportStreamCutter::passesUnchanged(const std::uint8_t *packet) const
{
    if (packet[0] != kSyncByte || !m_started || m_dropping || m_deferral || m_cutWait || !m_heldTables.empty()
        || !m_heldPackets.empty() || m_pendingSound)
        return false;
    const unsigned pid = pidOf(packet);
    return !isPsiPid(pid) && !(m_videoPid && startsUnit(packet)) && m_counterShift[pid] == 0
        && m_parameterSets.passesUnchanged(packet);
}

std::int64_t TransportStreamCutter::gridTime(const Timestamps &timestamps) const
{
    return m_grid.keyFramesOnly ? timestamps.presentation : timestamps.decoding;
}

bool TransportStreamCutter::reachesBoundary(std::int64_t timestamp) const
{
    return timestamp + kBoundaryTolerance >= m_nextBoundary;
}

// A copied key picture shown at a boundary its DTS does not reach: it opens the segment there, unless a picture
// already written (decoded before it) is shown at that boundary or later, which would leave that one behind.
bool TransportStreamCutter::startsSegmentEarly(const std::uint8_t *packet, const Timestamps &timestamps) const
{
    if (m_grid.keyFramesOnly || !randomAccess(packet))
        return false;
    std::int64_t boundary = m_nextBoundary; // the first its DTS does not reach
    if (reachesBoundary(timestamps.decoding))
        boundary += ((timestamps.decoding + kBoundaryTolerance - boundary) / m_grid.step + 1) * m_grid.step;
    const auto reaches = [boundary](std::int64_t timestamp) { return timestamp + kBoundaryTolerance >= boundary; };
    return reaches(timestamps.presentation) && !(m_latestShown && reaches(*m_latestShown));
}

// A copied picture shown at the boundary, the first in decoding order, whose DTS does not reach it: the segment
// there opens with it if no picture decoded at the boundary follows (the pictures end: the last boundary of a movie
// whose pictures are reordered, or a slideshow's), else the cut goes where it always does.
bool TransportStreamCutter::isFirstShownPastBoundary(const Timestamps &timestamps) const
{
    return !m_grid.keyFramesOnly && !reachesBoundary(timestamps.decoding) && reachesBoundary(timestamps.presentation)
        && !(m_latestShown && reachesBoundary(*m_latestShown));
}

// Until the wait settles, everything waits in the order it came, noting where sound first reaches the boundary.
void TransportStreamCutter::defer(const std::uint8_t *packet, unsigned pid, std::size_t payload,
                                  std::optional<Timestamps> timestamps, std::vector<std::uint8_t> &out)
{
    if (isPsiPid(pid))
        rememberTables(pid, packet, payload);
    else if (pid != *m_videoPid && !m_deferral->soundAtBoundary && timestamps && reachesBoundary(gridTime(*timestamps)))
        m_deferral->soundAtBoundary = m_deferred.size();
    m_deferred.push_back({{}, timestamps});
    std::copy(packet, packet + kPacketSize, m_deferred.back().packet.begin());
    if (m_deferred.size() * kPacketSize >= kHoldBytes)
        settleDeferral(Settled::PicturesEnded, out);
}

// Pictures going on: a key picture still opens the segment, with the sound that waited in front of the cut. Any
// other picture: the one shown first at the boundary opens the segment, everything decoded before it staying in
// front of the cut with the sound that waited, so that a segment's first picture in decoding order is shown where the
// segment starts (players that enter a segment by a seek line it up by that picture). When that picture is the one
// decoded at the boundary, everything is routed as it came. Pictures ended: the waiting picture opens the segment,
// with everything that waited behind it except the sound before the boundary.
void TransportStreamCutter::settleDeferral(Settled settled, std::vector<std::uint8_t> &out,
                                           std::optional<std::int64_t> shownBySettling)
{
    if (!m_deferral)
        return;
    const Deferral deferral = *m_deferral;
    m_deferral.reset();
    std::vector<HeldPacket> deferred;
    deferred.swap(m_deferred);
    std::size_t opening = 0; // the waiting picture that opens the segment
    if (settled == Settled::PicturesGoOn && !deferral.keyPicture) {
        std::optional<std::int64_t> shown = shownBySettling;
        std::optional<std::size_t> first;
        for (std::size_t i = 0; i < deferred.size(); ++i) {
            const std::optional<Timestamps> &t = deferred[i].timestamps;
            if (t && pidOf(deferred[i].packet.data()) == *m_videoPid && reachesBoundary(t->presentation)
                && (!shown || t->presentation < *shown)) {
                shown = t->presentation;
                first = i;
            }
        }
        if (!first) {
            m_rerouting = true;
            for (const HeldPacket &h : deferred)
                route(h.packet.data(), pidOf(h.packet.data()), payloadOffset(h.packet.data()), h.timestamps, out);
            m_rerouting = false;
            return;
        }
        opening = *first;
    }
    const std::int64_t openingShown = deferred[opening].timestamps->presentation;
    const std::size_t soundInFront =
        settled == Settled::PicturesGoOn ? deferred.size() : deferral.soundAtBoundary.value_or(deferred.size());
    std::vector<HeldPacket> behind;
    for (std::size_t i = 0; i < deferred.size(); ++i) {
        const std::uint8_t *packet = deferred[i].packet.data();
        const unsigned pid = pidOf(packet);
        if (isPsiPid(pid) || (pid == *m_videoPid && i >= opening) || (pid != *m_videoPid && i >= soundInFront)) {
            behind.push_back(deferred[i]);
        } else if (pid == *m_videoPid) {
            if (m_dropping)
                m_parameterSets.skip(packet);
            else
                m_parameterSets.write(packet, out);
        } else if (!m_dropping) {
            out.insert(out.end(), packet, packet + kPacketSize);
        }
    }
    cutInFront(openingShown, out);
    writeHeldTables(out);
    for (const HeldPacket &h : behind) {
        if (isPsiPid(pidOf(h.packet.data())))
            writeTable(h.packet, out);
        else
            m_parameterSets.write(h.packet.data(), out);
    }
}

// Writes one separator per boundary the timestamp reaches, then the tables the segment opens with.
void TransportStreamCutter::cutInFront(std::int64_t timestamp, std::vector<std::uint8_t> &out)
{
    std::size_t crossed = 0;
    for (; reachesBoundary(timestamp); m_nextBoundary += m_grid.step)
        ++crossed;
    if (crossed > 0) {
        m_cut = Cut{out.size(), m_nextBoundary - m_grid.step, m_dropping};
        m_parameterSets.openSegment();
    }
    // The first boundary of a dropped lead opens the run's first segment: no separator in front of it, and the
    // run's leading tables (plus any held ones) already precede it.
    if (m_dropping && crossed > 0) {
        m_dropping = false;
        --crossed;
    }
    for (std::size_t i = 0; i < crossed; ++i)
        out.insert(out.end(), KSTSegmentStream::Separator.begin(), KSTSegmentStream::Separator.end());
    if (crossed > 0)
        insertTableCopies(out);
}

// Keeps the packet unprocessed while sound waits at a boundary. A picture reaching it settles that the pictures go
// on: it cuts there, and the sound that reached the boundary goes behind it, where a run restarted at the boundary
// has it; sound far enough past it, or too many bytes, settle that the pictures have ended, so the cut goes in front
// of the first held sound.
void TransportStreamCutter::hold(const std::uint8_t *packet, unsigned pid, std::optional<Timestamps> timestamps,
                                 std::vector<std::uint8_t> &out)
{
    m_heldPackets.push_back({{}, timestamps});
    std::copy(packet, packet + kPacketSize, m_heldPackets.back().packet.begin());
    const std::optional<std::int64_t> timestamp =
        timestamps ? std::optional<std::int64_t>(gridTime(*timestamps)) : std::nullopt;
    if (timestamp && pid == *m_videoPid && reachesBoundary(*timestamp))
        release(SoundAtBoundary::FollowsPicture, out);
    else if ((timestamp && *timestamp >= m_nextBoundary + kHoldTime)
             || m_heldPackets.size() * kPacketSize >= kHoldBytes)
        release(SoundAtBoundary::Cuts, out);
}

// Processes the held packets as they came, with sound at the boundary passing or cutting as settled. Sound that
// follows the picture (the last packet held) keeps each audio stream's order from its first PES that reached the
// boundary on; everything else keeps its place in front of the picture.
void TransportStreamCutter::release(SoundAtBoundary soundAtBoundary, std::vector<std::uint8_t> &out)
{
    std::vector<HeldPacket> held;
    held.swap(m_heldPackets);
    std::vector<const HeldPacket *> order;
    std::vector<const HeldPacket *> behind;
    std::vector<unsigned> behindPids;
    const std::size_t picture = soundAtBoundary == SoundAtBoundary::FollowsPicture ? held.size() - 1 : held.size();
    for (std::size_t i = 0; i < held.size(); ++i) {
        const HeldPacket &h = held[i];
        const unsigned pid = pidOf(h.packet.data());
        bool follows = std::find(behindPids.begin(), behindPids.end(), pid) != behindPids.end();
        if (!follows && i < picture && soundStream(pid) && startsUnit(h.packet.data()) && h.timestamps
            && reachesBoundary(gridTime(*h.timestamps))) {
            behindPids.push_back(pid);
            follows = true;
        }
        (follows ? behind : order).push_back(&h);
    }
    order.insert(order.end(), behind.begin(), behind.end());
    m_soundAtBoundary = soundAtBoundary == SoundAtBoundary::FollowsPicture ? SoundAtBoundary::Passes : soundAtBoundary;
    for (const HeldPacket *h : order)
        route(h->packet.data(), pidOf(h->packet.data()), payloadOffset(h->packet.data()), h->timestamps, out);
    m_soundAtBoundary = SoundAtBoundary::Holds;
}

TransportStreamCutter::SoundStream *TransportStreamCutter::soundStream(unsigned pid)
{
    const auto found = std::find_if(m_soundStreams.begin(), m_soundStreams.end(),
                                    [pid](const SoundStream &stream) { return stream.pid == pid; });
    return found == m_soundStreams.end() ? nullptr : &*found;
}

// Sound runs on in steps of one frame: a timestamp more than a segment length from the stream's last is damage,
// unless the stream's next one goes on from it (a real gap, after which the grid still holds).
std::optional<TransportStreamCutter::Timestamps> TransportStreamCutter::judgeSound(SoundStream &stream,
                                                                                   Timestamps timestamps)
{
    const std::int64_t at = gridTime(timestamps);
    const auto near = [this, at](std::optional<std::int64_t> other) {
        return other && std::abs(at - *other) <= m_grid.step;
    };
    if (stream.last && !near(stream.last) && !near(stream.jump)) {
        stream.jump = at;
        return std::nullopt;
    }
    const std::int64_t previous = stream.jump.value_or(stream.last.value_or(at));
    if (at > previous)
        stream.frame = stream.frame > 0 ? std::min(stream.frame, at - previous) : at - previous;
    stream.last = at;
    stream.jump.reset();
    return timestamps;
}

std::int64_t TransportStreamCutter::soundEnd() const
{
    std::int64_t end = std::numeric_limits<std::int64_t>::min();
    for (const SoundStream &stream : m_soundStreams)
        if (stream.last)
            end = std::max(end, *stream.last + stream.frame);
    return end;
}

bool TransportStreamCutter::isPsiPid(unsigned pid) const
{
    return pid == kPatPid || pid == kNitPid || pid == kSdtPid || (m_pmtPid && pid == *m_pmtPid);
}

void TransportStreamCutter::rememberTables(unsigned pid, const std::uint8_t *packet, std::size_t payload)
{
    if (!startsUnit(packet))
        return;
    Packet copy;
    std::copy(packet, packet + kPacketSize, copy.begin());
    if (pid == kPatPid) {
        const Section section = sectionIn(packet, payload, 0x00);
        for (std::size_t at = section.begin + 8; at + 4 <= section.end; at += 4) {
            const unsigned program = (packet[at] << 8) | packet[at + 1];
            if (program != 0) {
                m_pmtPid = ((packet[at + 2] & 0x1fu) << 8) | packet[at + 3];
                m_lastPat = copy;
                return;
            }
        }
        return;
    }
    if (!m_pmtPid || pid != *m_pmtPid)
        return;
    const Section section = sectionIn(packet, payload, 0x02);
    if (section.end == 0)
        return;
    m_lastPmt = copy;
    const std::size_t programInfoLength = ((packet[section.begin + 10] & 0x0fu) << 8) | packet[section.begin + 11];
    bool videoFound = false;
    for (std::size_t at = section.begin + 12 + programInfoLength; at + 5 <= section.end;) {
        const std::uint8_t streamType = packet[at];
        const unsigned streamPid = ((packet[at + 1] & 0x1fu) << 8) | packet[at + 2];
        const std::size_t infoLength = ((packet[at + 3] & 0x0fu) << 8) | packet[at + 4];
        const std::size_t descriptors = at + 5;
        if (!videoFound && (streamType == 0x1b || streamType == 0x24 || streamType == 0x02)) {
            m_videoPid = streamPid;
            videoFound = true;
            m_parameterSets.follow(streamPid, streamType == 0x1b && !m_grid.keyFramesOnly);
        } else if (carriesSound(streamType, packet + descriptors, std::min(infoLength, section.end - descriptors))
                   && !soundStream(streamPid)) {
            m_soundStreams.push_back({streamPid, {}, {}, 0, streamType == 0x0f});
        }
        at = descriptors + infoLength;
    }
}

std::optional<TransportStreamCutter::Timestamps> TransportStreamCutter::pesTimestamps(const std::uint8_t *packet,
                                                                                      std::size_t payload)
{
    const std::uint8_t *pes = packet + payload;
    if (payload + 14 > kPacketSize || pes[0] != 0 || pes[1] != 0 || pes[2] != 1)
        return std::nullopt;
    const unsigned timestampFlags = pes[7] >> 6;
    if (!(timestampFlags & 2))
        return std::nullopt;
    const std::int64_t presentation = readTimestamp(pes + 9);
    const std::int64_t decoding =
        timestampFlags == 3 && payload + 19 <= kPacketSize ? readTimestamp(pes + 14) : presentation;
    // The PTS unwraps with the DTS: the two differ by a few frames, across a wrap too.
    std::int64_t shownAfter = (presentation - decoding) & (kTimestampWrap - 1);
    if (shownAfter >= kTimestampWrap / 2)
        shownAfter -= kTimestampWrap;
    const std::int64_t unwrapped = unwrap(decoding);
    return Timestamps{unwrapped + shownAfter, unwrapped};
}

// 33-bit timestamps wrap after 26.5 hours: take the value nearest to the last one (or to the grid at first).
std::int64_t TransportStreamCutter::unwrap(std::int64_t timestamp33)
{
    const std::int64_t reference = m_lastTimestamp.value_or(m_nextBoundary - m_grid.step);
    const std::int64_t distance = reference - timestamp33 + kTimestampWrap / 2;
    const std::int64_t wraps = distance / kTimestampWrap - (distance % kTimestampWrap < 0 ? 1 : 0);
    m_lastTimestamp = timestamp33 + wraps * kTimestampWrap;
    return *m_lastTimestamp;
}

void TransportStreamCutter::writeHeldTables(std::vector<std::uint8_t> &out)
{
    for (const Packet &table : m_heldTables)
        writeTable(table, out);
    m_heldTables.clear();
}

// Tables in front of dropped packets go with them; the counters of what is written next close the gap.
void TransportStreamCutter::dropHeldTables()
{
    for (const Packet &table : m_heldTables) {
        if (hasPayload(table.data())) {
            const unsigned pid = pidOf(table.data());
            m_counterShift[pid] = (m_counterShift[pid] + 15) & 0x0f;
        }
    }
    m_heldTables.clear();
}

void TransportStreamCutter::writeTable(const Packet &packet, std::vector<std::uint8_t> &out)
{
    const unsigned pid = pidOf(packet.data());
    const std::size_t at = out.size();
    out.insert(out.end(), packet.begin(), packet.end());
    if (!hasPayload(packet.data()))
        return;
    const std::uint8_t counter = (packet[3] + m_counterShift[pid]) & 0x0f;
    out[at + 3] = (packet[3] & 0xf0) | counter;
    m_lastCounter[pid] = counter;
}

// A segment must open with PAT and PMT; ffmpeg writes them only in front of key frames.
void TransportStreamCutter::insertTableCopies(std::vector<std::uint8_t> &out)
{
    auto held = [this](unsigned pid) {
        return std::any_of(m_heldTables.begin(), m_heldTables.end(),
                           [pid](const Packet &p) { return pidOf(p.data()) == pid && startsUnit(p.data()); });
    };
    const bool patHeld = held(kPatPid);
    const bool pmtHeld = m_pmtPid && held(*m_pmtPid);
    for (const auto &[copy, isHeld] : {std::pair{m_lastPat, patHeld}, std::pair{m_lastPmt, pmtHeld}}) {
        if (!copy || isHeld)
            continue;
        const unsigned pid = pidOf(copy->data());
        Packet inserted = *copy;
        const std::uint8_t counter = (m_lastCounter[pid] + 1) & 0x0f;
        inserted[3] = (inserted[3] & 0xf0) | counter;
        out.insert(out.end(), inserted.begin(), inserted.end());
        m_lastCounter[pid] = counter;
        m_counterShift[pid] = (m_counterShift[pid] + 1) & 0x0f;
    }
}

} // namespace kst::segmenter
