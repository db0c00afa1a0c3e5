#include "playback/dnssd/KSTTXTRecord.h"

KSTTXTRecord::KSTTXTRecord(const QByteArray &data)
{
    qsizetype offset = 0;
    while (offset < data.size()) {
        const auto length = static_cast<unsigned char>(data[offset]);
        ++offset;
        if (length > data.size() - offset) {
            m_wellFormed = false;
            break;
        }
        const QByteArray string = data.mid(offset, length);
        offset += length;
        const qsizetype equals = string.indexOf('=');
        const QByteArray key = equals < 0 ? string : string.left(equals);
        if (key.isEmpty() || find(key))
            continue;
        m_entries.append({key, equals < 0 ? std::nullopt : std::optional(string.mid(equals + 1))});
    }
}

const KSTTXTRecord::Entry *KSTTXTRecord::find(const QByteArray &key) const
{
    for (const Entry &entry : m_entries) {
        if (entry.key.compare(key, Qt::CaseInsensitive) == 0)
            return &entry;
    }
    return nullptr;
}

bool KSTTXTRecord::contains(const QByteArray &key) const
{
    return find(key) != nullptr;
}

std::optional<QByteArray> KSTTXTRecord::value(const QByteArray &key) const
{
    const Entry *entry = find(key);
    return entry ? entry->value : std::nullopt;
}
