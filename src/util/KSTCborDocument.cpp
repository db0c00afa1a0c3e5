#include "util/KSTCborDocument.h"

#include <QCborStreamReader>

namespace {

// QCborValue::fromCbor's limit of nested containers and tags.
constexpr int kMaximumDepth = 1024;

// The bytes before a definite-length string's contents: the initial byte and its length argument.
qsizetype headerSize(char initialByte)
{
    switch (quint8(initialByte) & 0x1f) {
    case 24:
        return 2;
    case 25:
        return 3;
    case 26:
        return 5;
    case 27:
        return 9;
    default:
        return 1;
    }
}

// Whether UTF-8 `text` spells `key`. Keys are nearly always ASCII, compared here unit by unit; UTF-8 is never
// shorter than its UTF-16.
bool equalKeys(QStringView key, QByteArrayView text)
{
    if (key.size() > text.size())
        return false;
    if (key.size() < text.size())
        return !QtPrivate::isAscii(QLatin1StringView(text)) && QtPrivate::equalStrings(key, QUtf8StringView(text));
    for (qsizetype i = 0; i < key.size(); ++i) {
        // Of equal lengths, only ASCII text can match.
        if (quint8(text[i]) >= 0x80 || key[i].unicode() != quint8(text[i]))
            return false;
    }
    return true;
}

} // namespace

class KSTCborDocument::Parser
{
public:
    explicit Parser(KSTCborDocument &document)
        : m_document(document)
        , m_reader(document.m_data)
    {
    }

    std::optional<QString> parse()
    {
        if (!parseItem(kMaximumDepth))
            return m_problem.isEmpty() ? m_reader.lastError().toString() : m_problem;
        if (m_reader.currentOffset() != m_document.m_data.size())
            return QStringLiteral("trailing bytes after the item");
        return std::nullopt;
    }

private:
    bool ok() { return m_reader.lastError() == QCborError::NoError; }

    bool fail(QCborError::Code code)
    {
        m_problem = QCborError{code}.toString();
        return false;
    }

    bool parseItem(int depth)
    {
        // Children are appended after their container, so the item is filled in at the end.
        const qsizetype index = qsizetype(m_document.m_items.size());
        m_document.m_items.emplace_back();
        Item item;
        item.begin = m_reader.currentOffset();
        switch (m_reader.type()) {
        case QCborStreamReader::UnsignedInteger:
        case QCborStreamReader::NegativeInteger:
            readInteger(item);
            m_reader.next();
            break;
        case QCborStreamReader::SimpleType:
            item.kind = m_reader.isFalse() ? Kind::False : m_reader.isTrue() ? Kind::True : Kind::Other;
            m_reader.next();
            break;
        case QCborStreamReader::Float16:
            item.kind = Kind::Double;
            item.real = double(m_reader.toFloat16());
            m_reader.next();
            break;
        case QCborStreamReader::Float:
            item.kind = Kind::Double;
            item.real = double(m_reader.toFloat());
            m_reader.next();
            break;
        case QCborStreamReader::Double:
            item.kind = Kind::Double;
            item.real = m_reader.toDouble();
            m_reader.next();
            break;
        case QCborStreamReader::ByteArray:
        case QCborStreamReader::String:
            if (!readString(item))
                return false;
            break;
        case QCborStreamReader::Array:
        case QCborStreamReader::Map:
            if (depth == 0)
                return fail(QCborError::NestingTooDeep);
            item.kind = m_reader.isArray() ? Kind::Array : Kind::Map;
            if (!m_reader.enterContainer())
                return false;
            // A child read without error leaves the reader without one.
            while (m_reader.hasNext()) {
                if (!parseItem(depth - 1))
                    return false;
            }
            if (!m_reader.leaveContainer())
                return false;
            break;
        case QCborStreamReader::Tag:
            if (depth == 0)
                return fail(QCborError::NestingTooDeep);
            if (!m_reader.next() || !parseItem(depth - 1))
                return false;
            break;
        case QCborStreamReader::Invalid:
            return false;
        }
        if (!ok())
            return false;
        item.end = m_reader.currentOffset();
        item.next = qsizetype(m_document.m_items.size());
        m_document.m_items[index] = item;
        return true;
    }

    // Integers beyond qint64 become reals, as in a QCborValue (whose test also lets -2^64 through, wrapped to 0).
    void readInteger(Item &item)
    {
        double outOfRange = 0;
        if (m_reader.isUnsignedInteger()) {
            if (qint64(m_reader.toUnsignedInteger()) < 0)
                outOfRange = double(m_reader.toUnsignedInteger());
        } else if (const quint64 magnitude = quint64(m_reader.toNegativeInteger()); qint64(magnitude - 1) < 0) {
            outOfRange = -double(magnitude);
        }
        if (outOfRange != 0) {
            item.kind = Kind::Double;
            item.real = outOfRange;
        } else {
            item.kind = Kind::Integer;
            item.integer = m_reader.toInteger();
        }
    }

    // A definite-length string is left where it is; one sent in chunks is joined. Text must be valid UTF-8, each
    // chunk on its own.
    bool readString(Item &item)
    {
        const bool text = m_reader.isString();
        item.kind = text ? Kind::String : Kind::ByteArray;
        char unused;
        if (m_reader.isLengthKnown()) {
            item.stringSize = m_reader.currentStringChunkSize();
            if (item.stringSize < 0)
                return false;
            item.stringBegin = item.begin + headerSize(m_document.m_data.at(item.begin));
            // Checks that the contents are all there and steps over them without copying.
            if (m_reader.readStringChunk(&unused, 0).status != QCborStreamReader::Ok)
                return false;
            if (text && !m_document.stringView(item).isValidUtf8())
                return fail(QCborError::InvalidUtf8String);
            return m_reader.readStringChunk(&unused, 0).status == QCborStreamReader::EndOfString;
        }
        QByteArray joined;
        for (;;) {
            const qsizetype size = m_reader.currentStringChunkSize();
            if (size < 0)
                return false;
            // A chunk's length comes from the input: never allocate more than the bytes that are left.
            if (size > m_document.m_data.size() - m_reader.currentOffset())
                return fail(QCborError::EndOfFile);
            const qsizetype at = joined.size();
            joined.resize(at + size);
            const auto status = m_reader.readStringChunk(joined.data() + at, size).status;
            if (status == QCborStreamReader::EndOfString)
                break;
            if (status != QCborStreamReader::Ok)
                return false;
            if (text && !QByteArrayView(joined).sliced(at).isValidUtf8())
                return fail(QCborError::InvalidUtf8String);
        }
        item.joined = true;
        item.stringBegin = m_document.m_joined.size();
        item.stringSize = joined.size();
        m_document.m_joined.append(joined);
        return true;
    }

    KSTCborDocument &m_document;
    QCborStreamReader m_reader;
    QString m_problem;
};

std::optional<KSTCborDocument> KSTCborDocument::parse(const QByteArray &data, QString *problem)
{
    KSTCborDocument document;
    document.m_data = data;
    // Archives hold an item for every dozen bytes or so; this saves most of the regrowing.
    document.m_items.reserve(data.size() / 16);
    if (const std::optional<QString> found = Parser(document).parse()) {
        if (problem)
            *problem = *found;
        return std::nullopt;
    }
    return document;
}

QByteArrayView KSTCborDocument::stringView(const Item &item) const
{
    if (item.joined)
        return m_joined.at(item.stringBegin);
    return QByteArrayView(m_data).sliced(item.stringBegin, item.stringSize);
}

// An empty string reads as a null one, as from a QCborValue; one sent in chunks is rare enough to go through one.
QString KSTCborDocument::string(qsizetype item) const
{
    const Item &found = m_items[item];
    if (found.kind != Kind::String)
        return QString();
    if (found.joined)
        return value(item).toString();
    return found.stringSize == 0 ? QString() : QString::fromUtf8(stringView(found));
}

QByteArray KSTCborDocument::bytes(qsizetype item) const
{
    const Item &found = m_items[item];
    if (found.kind != Kind::ByteArray)
        return QByteArray();
    if (found.joined)
        return value(item).toByteArray();
    return found.stringSize == 0 ? QByteArray() : stringView(found).toByteArray();
}

qsizetype KSTCborDocument::find(qsizetype map, QStringView key) const
{
    if (m_items[map].kind != Kind::Map)
        return -1;
    for (qsizetype item = map + 1; item < m_items[map].next; item = m_items[m_items[item].next].next) {
        const Item &candidate = m_items[item];
        if (candidate.kind == Kind::String && equalKeys(key, stringView(candidate)))
            return candidate.next;
    }
    return -1;
}

QCborValue KSTCborDocument::value(qsizetype item) const
{
    const Item &found = m_items[item];
    switch (found.kind) {
    case Kind::Integer:
        return found.integer;
    case Kind::Double:
        return found.real;
    case Kind::False:
        return false;
    case Kind::True:
        return true;
    default:
        // The item's own bytes, read as they were when the whole was read.
        return QCborValue::fromCbor(QByteArray::fromRawData(m_data.constData() + found.begin, found.end - found.begin));
    }
}
