#include "streaming/KSTSegmentBuffer.h"

#include "util/KSTSegmentStream.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <utility>

namespace {

constexpr char kSyncByte = 0x47;
constexpr qsizetype kPacketSize = 188;

constexpr qsizetype kSmallSegment = 1024 * 1024;
constexpr qsizetype kLargeReserve = 128 * 1024 * 1024;

// A large segment is written once, page by page, into fresh memory: in pages of 2 MiB, where the system gives them,
// that takes a fault per 2 MiB instead of one per 4 KiB. The advice covers every page of the block, so that its
// mapping stays one piece that can still grow by remapping.
void adviseLargePages(QByteArray &storage)
{
    constexpr quintptr page = 4096;
    const auto begin = quintptr(storage.data()) & ~(page - 1);
    const auto end = (quintptr(storage.data()) + quintptr(storage.capacity()) + page - 1) & ~(page - 1);
    madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace

const QByteArray &KSTSegmentBuffer::separator()
{
    static const QByteArray bytes(KSTSegmentStream::Separator.data(), qsizetype(KSTSegmentStream::Separator.size()));
    return bytes;
}

char *KSTSegmentBuffer::room(qsizetype size)
{
    const qsizetype needed = m_gatheredBytes + size;
    if (m_gathering.capacity() < needed) {
        qsizetype reserve = std::max(needed, 2 * m_gathering.capacity());
        // Past a small start, address space is reserved rather than memory: a block far larger than the C library
        // ever serves from its heap is mapped on its own, takes memory only where written, grows by remapping its
        // pages instead of copying them, and gives its end back when the segment is handed over. Enough for twice
        // the last segment, so that a segment like it never moves.
        if (reserve > kSmallSegment)
            reserve = std::max({reserve, 2 * m_lastSegmentBytes, kLargeReserve});
        m_gathering.reserve(reserve);
        if (m_gathering.capacity() >= kLargeReserve)
            adviseLargePages(m_gathering);
    }
    m_gathering.resize(needed);
    return m_gathering.data() + m_gatheredBytes;
}

void KSTSegmentBuffer::received(qsizetype count)
{
    m_gatheredBytes += count;
    m_gathering.truncate(m_gatheredBytes);
    while (const std::optional<qsizetype> position = findSeparator()) {
        QByteArray segment = std::exchange(m_gathering, m_gathering.sliced(*position + separator().size()));
        segment.truncate(*position);
        segment.squeeze(); // shrinks in place: the room reserved past its end goes back
        m_gatheredBytes = m_gathering.size();
        m_walkAt = 0;
        m_searchFrom = 0;
        m_lastSegmentBytes = *position;
        m_segmentBytes += *position;
        m_segments.push_back(std::move(segment));
    }
}

std::optional<qsizetype> KSTSegmentBuffer::findSeparator()
{
    if (m_gatheredBytes == 0)
        return std::nullopt;
    const QByteArray &needle = separator();
    const char *const bytes = m_gathering.constData();
    // The front-end writes separators only between whole transport packets: from one to the next, only each
    // packet's first byte needs a look.
    while (!m_searchesEveryByte && m_walkAt < m_gatheredBytes) {
        if (bytes[m_walkAt] == kSyncByte) {
            m_walkAt += kPacketSize;
            continue;
        }
        const qsizetype available = std::min(needle.size(), m_gatheredBytes - m_walkAt);
        if (std::memcmp(bytes + m_walkAt, needle.constData(), size_t(available)) == 0)
            return available == needle.size() ? std::optional(m_walkAt) : std::nullopt;
        // Not whole packets (any more): every byte from here on is searched.
        m_searchesEveryByte = true;
        m_searchFrom = m_walkAt;
    }
    if (!m_searchesEveryByte)
        return std::nullopt;
    const void *found =
        memmem(bytes + m_searchFrom, size_t(m_gatheredBytes - m_searchFrom), needle.constData(), size_t(needle.size()));
    if (found)
        return static_cast<const char *>(found) - bytes;
    // A separator may have begun in the last bytes: the next search starts with them.
    m_searchFrom = std::max<qsizetype>(m_searchFrom, m_gatheredBytes - (needle.size() - 1));
    return std::nullopt;
}

void KSTSegmentBuffer::append(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    std::memcpy(room(bytes.size()), bytes.data(), size_t(bytes.size()));
    received(bytes.size());
}

std::optional<QByteArray> KSTSegmentBuffer::takeSegment()
{
    if (m_segments.empty())
        return std::nullopt;
    QByteArray segment = std::move(m_segments.front());
    m_segments.pop_front();
    m_segmentBytes -= segment.size();
    return segment;
}

QByteArray KSTSegmentBuffer::takeRemainder()
{
    QByteArray rest;
    m_gathering.truncate(m_gatheredBytes); // room given for a read that brought nothing
    m_segments.push_back(std::exchange(m_gathering, QByteArray()));
    for (QByteArray &segment : m_segments) {
        if (rest.isEmpty())
            rest = std::move(segment);
        else
            rest += segment;
    }
    m_segments.clear();
    m_segmentBytes = 0;
    m_gatheredBytes = 0;
    m_walkAt = 0;
    m_searchFrom = 0;
    return rest;
}
