#pragma once

#include "airplay/vividovuvovu/util/Fallible.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

namespace vividovuvovu::util {

// Item types of the pairing messages.
enum class TlvType : std::uint8_t {
    Method = 0,
    Identifier = 1,
    Salt = 2,
    PublicKey = 3,
    Proof = 4,
    EncryptedData = 5,
    State = 6,
    Error = 7,
    Signature = 10,
};

// An ordered list of TLV8 items. Values longer than 255 bytes are written as consecutive items of
// one type and joined again when read; the list itself is never merged, sorted or pruned.
class Tlv8Container final
{
public:
    struct Item
    {
        std::uint8_t tag = 0;
        QByteArray value; // 0 to 255 bytes
    };

    // Reads every item of `bytes`: "EOF" when the input ends after a type byte or before any byte of
    // a value, "unexpected EOF" when a value is cut short. Empty input gives an empty container.
    static Fallible<Tlv8Container> NewTLV8ContainerFromReader(QByteArrayView bytes);

    void SetByte(TlvType type, std::uint8_t value);
    void SetBytes(TlvType type, QByteArrayView value); // an empty value adds nothing
    void SetString(TlvType type, const QString &value);

    std::uint8_t GetByte(TlvType type) const; // first byte of the joined value, 0 when absent
    QByteArray GetBytes(TlvType type) const;  // values of every item of the type, joined in order
    QString GetString(TlvType type) const;

    QByteArray BytesBuffer() const;
    const QList<Item> &Items() const { return m_items; }

private:
    QList<Item> m_items;
};

} // namespace vividovuvovu::util
