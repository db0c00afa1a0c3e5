/*
 * Parses and builds TLV8 byte streams, where each item is a tag byte, a length byte and up to 255
 * value bytes. Writers split long values into consecutive items of one tag. Readers join every
 * item of a tag in list order, and BytesBuffer writes the items back in their stored order.
 */
#include "airplay/vividovuvovu/util/Tlv8.h"

namespace vividovuvovu::util {

namespace {

constexpr qsizetype kMaximumItemSize = 255;

} // namespace

Fallible<Tlv8Container> Tlv8Container::NewTLV8ContainerFromReader(QByteArrayView bytes)
{
    using Result = Fallible<Tlv8Container>;
    Tlv8Container container;
    qsizetype position = 0;
    while (position < bytes.size()) {
        const auto tag = std::uint8_t(bytes[position++]);
        // A tag as the very last byte has no length byte, which is reported as "EOF".
        if (position == bytes.size())
            return Result::failure(QStringLiteral("EOF"));
        const auto length = qsizetype(std::uint8_t(bytes[position++]));
        const qsizetype available = bytes.size() - position;
        // Example: tag 6, length 3 and one value byte leave 1 byte available, giving "unexpected
        // EOF"; with none left the error is "EOF". A length of 0 always passes and adds an empty
        // item.
        if (available < length)
            return Result::failure(available == 0 ? QStringLiteral("EOF") : QStringLiteral("unexpected EOF"));
        container.m_items.append({tag, bytes.sliced(position, length).toByteArray()});
        position += length;
    }
    return container;
}

void Tlv8Container::SetByte(TlvType type, std::uint8_t value)
{
    const char byte = char(value);
    SetBytes(type, QByteArrayView(&byte, 1));
}

void Tlv8Container::SetBytes(TlvType type, QByteArrayView value)
{
    // Example: a 600-byte value becomes items of 255, 255 and 90 bytes. An empty value skips the
    // loop and adds no item.
    for (qsizetype offset = 0; offset < value.size(); offset += kMaximumItemSize)
        m_items.append(
            {std::uint8_t(type), value.sliced(offset, qMin(kMaximumItemSize, value.size() - offset)).toByteArray()});
}

void Tlv8Container::SetString(TlvType type, const QString &value)
{
    SetBytes(type, value.toUtf8());
}

std::uint8_t Tlv8Container::GetByte(TlvType type) const
{
    for (const Item &item : m_items) {
        // Items with an empty value are skipped, so the first non-empty item of the type decides
        // the result.
        if (item.tag == std::uint8_t(type) && !item.value.isEmpty())
            return std::uint8_t(item.value.front());
    }
    return 0;
}

QByteArray Tlv8Container::GetBytes(TlvType type) const
{
    QByteArray joined;
    for (const Item &item : m_items) {
        if (item.tag == std::uint8_t(type))
            joined += item.value;
    }
    return joined;
}

QString Tlv8Container::GetString(TlvType type) const
{
    return QString::fromUtf8(GetBytes(type));
}

QByteArray Tlv8Container::BytesBuffer() const
{
    QByteArray out;
    for (const Item &item : m_items) {
        out += char(item.tag);
        // Every stored value holds at most 255 bytes, whether parsed or set, so its length fits in
        // one byte.
        out += char(item.value.size());
        out += item.value;
    }
    return out;
}

} // namespace vividovuvovu::util
