#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCborValue>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

// A CBOR item read once into a flat list over the bytes it came from: each item has its kind, its number or where
// its string lies, and the index of the item after it and its children, so a reader can look values up and skip
// what it does not want without building a QCborValue tree. Reading accepts and rejects exactly what
// QCborValue::fromCbor does (well-formed, valid UTF-8 text, at most 1024 nested containers and tags), and any
// item comes back as the QCborValue that would have held it. A plain value; the items are those of parse().
class KSTCborDocument final
{
public:
    // The kinds the decoders tell apart; Other holds tags, null, undefined and the other simple values.
    enum class Kind : quint8 { Integer, Double, False, True, String, ByteArray, Array, Map, Other };

    // The single item in `data`, or none with `problem` set when the bytes are malformed or followed by more.
    static std::optional<KSTCborDocument> parse(const QByteArray &data, QString *problem = nullptr);

    // Items are numbered in reading order: a container's first child follows it, the root is 0.
    Kind kind(qsizetype item) const { return m_items[item].kind; }
    // The item after `item` and everything inside it.
    qsizetype next(qsizetype item) const { return m_items[item].next; }
    qint64 integer(qsizetype item) const { return m_items[item].integer; }
    double real(qsizetype item) const { return m_items[item].real; }
    QString string(qsizetype item) const;
    QByteArray bytes(qsizetype item) const;
    // The value under the first text key equal to `key` in map `map` (as QCborMap::value finds it), or -1.
    qsizetype find(qsizetype map, QStringView key) const;
    // The item as QCborValue::fromCbor gives it.
    QCborValue value(qsizetype item) const;

private:
    struct Item
    {
        qsizetype begin = 0; // the item's bytes in m_data
        qsizetype end = 0;
        qsizetype next = 0;
        union
        {
            qint64 integer = 0;
            double real;
            qsizetype stringBegin; // in m_data, or into m_joined for a chunked string
        };
        qsizetype stringSize = 0;
        Kind kind = Kind::Other;
        bool joined = false; // a string sent in chunks, kept whole in m_joined
    };
    class Parser;

    QByteArrayView stringView(const Item &item) const;

    QByteArray m_data;
    std::vector<Item> m_items;
    QList<QByteArray> m_joined;
};
