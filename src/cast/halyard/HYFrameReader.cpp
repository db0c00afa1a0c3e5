#include "cast/halyard/HYFrameReader.h"

#include <QtEndian>

namespace {
constexpr qsizetype kPrefixSize = 4;
}

HYFrameReader::HYFrameReader(quint32 maximumBodySize)
    : m_maximumBodySize(maximumBodySize)
{
}

void HYFrameReader::append(const QByteArray &bytes)
{
    if (m_failed)
        return;
    // Drop what was consumed before growing, so the buffer holds at most one frame and the new bytes.
    if (m_position > 0) {
        m_buffer.remove(0, m_position);
        m_position = 0;
    }
    m_buffer.append(bytes);
}

std::optional<quint32> HYFrameReader::announcedLength() const
{
    if (m_buffer.size() - m_position < kPrefixSize)
        return std::nullopt;
    return qFromBigEndian<quint32>(m_buffer.constData() + m_position);
}

HYFrameReader::Result HYFrameReader::next()
{
    if (m_failed)
        return {Status::Oversize, {}};
    const std::optional<quint32> length = announcedLength();
    if (!length)
        return {Status::NeedMore, {}};
    if (*length > m_maximumBodySize) {
        m_failed = true;
        m_buffer.clear();
        m_position = 0;
        return {Status::Oversize, {}};
    }
    const qsizetype available = m_buffer.size() - m_position - kPrefixSize;
    if (available < qsizetype(*length))
        return {Status::NeedMore, {}};
    Result result{Status::Frame, m_buffer.mid(m_position + kPrefixSize, *length)};
    m_position += kPrefixSize + *length;
    return result;
}

bool HYFrameReader::isAwaitingBody() const
{
    return !m_failed && announcedLength().has_value();
}

void HYFrameReader::reset()
{
    m_buffer.clear();
    m_position = 0;
    m_failed = false;
}
