#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

// DNS-SD TXT record data (RFC 6763 §6): a run of length-prefixed "key=value" strings.
class KSTTXTRecord final
{
public:
    struct Entry
    {
        QByteArray key;
        // None for a key without "=" (a boolean attribute); empty for "key=".
        std::optional<QByteArray> value;
    };

    // Decodes the wire form. A length byte running past the end ends decoding, keeping the entries before it;
    // empty strings and strings starting with "=" are skipped; a key repeated (compared case-insensitively)
    // keeps its first occurrence.
    explicit KSTTXTRecord(const QByteArray &data);

    const QList<Entry> &entries() const { return m_entries; }
    // False when a length byte ran past the end of the data (the entries before it are still kept).
    bool isWellFormed() const { return m_wellFormed; }
    // Whether the key is present, with or without a value; keys compare case-insensitively (ASCII).
    bool contains(const QByteArray &key) const;
    // The value of a key; none when absent or without value.
    std::optional<QByteArray> value(const QByteArray &key) const;

private:
    const Entry *find(const QByteArray &key) const;

    QList<Entry> m_entries;
    bool m_wellFormed = true;
};
