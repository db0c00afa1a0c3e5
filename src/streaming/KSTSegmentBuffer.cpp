#include "streaming/KSTSegmentBuffer.h"

#include "util/KSTSegmentStream.h"

#include <algorithm>
#include <functional>

const QByteArray &KSTSegmentBuffer::separator()
{
    static const QByteArray bytes(KSTSegmentStream::Separator.data(), qsizetype(KSTSegmentStream::Separator.size()));
    return bytes;
}

void KSTSegmentBuffer::append(const QByteArray &bytes)
{
    m_bytes.append(bytes);
}

std::optional<QByteArray> KSTSegmentBuffer::takeSegment()
{
    const QByteArray &needle = separator();
    static const std::boyer_moore_horspool_searcher searcher(needle.cbegin(), needle.cend());
    const auto begin = m_bytes.cbegin();
    const auto from = begin + std::max(m_searchFrom, m_readOffset);
    const auto found = std::search(from, m_bytes.cend(), searcher);
    if (found == m_bytes.cend()) {
        m_searchFrom = std::max(m_readOffset, m_bytes.size() - needle.size());
        return std::nullopt;
    }
    const qsizetype position = found - begin;
    QByteArray segment = m_bytes.sliced(m_readOffset, position - m_readOffset);
    m_readOffset = position + needle.size();
    m_searchFrom = m_readOffset;
    compact();
    return segment;
}

QByteArray KSTSegmentBuffer::takeRemainder()
{
    QByteArray rest;
    while (const std::optional<QByteArray> segment = takeSegment())
        rest += *segment;
    rest += m_bytes.sliced(m_readOffset);
    m_bytes.clear();
    m_readOffset = 0;
    m_searchFrom = 0;
    return rest;
}

void KSTSegmentBuffer::compact()
{
    if (m_readOffset * 2 <= m_bytes.size())
        return;
    m_bytes.remove(0, m_readOffset);
    m_searchFrom -= m_readOffset;
    m_readOffset = 0;
}
