/*
 * Builds a CBOR map one key at a time, and each encode call replaces any earlier value under the
 * same key. An object is encoded through its encodeWithCoder into a fresh nested archiver, tagged
 * with its class name and stored as a sub-map. encodedData copies the map, adds the version and
 * serializes it.
 */
#include "util/KSTArchiver.h"

#include <QCborArray>

void KSTArchiver::encodeBool(const QString &key, bool value)
{
    m_map.insert(key, value);
}
void KSTArchiver::encodeInteger(const QString &key, qint64 value)
{
    m_map.insert(key, value);
}
void KSTArchiver::encodeDouble(const QString &key, double value)
{
    m_map.insert(key, value);
}
void KSTArchiver::encodeString(const QString &key, const QString &value)
{
    m_map.insert(key, value);
}
void KSTArchiver::encodeData(const QString &key, const QByteArray &value)
{
    m_map.insert(key, value);
}
void KSTArchiver::encodeUrl(const QString &key, const QUrl &value)
{
    // QCborValue stores URLs and dates as tagged values, so they keep their kind rather than
    // becoming plain strings.
    m_map.insert(key, QCborValue(value));
}
void KSTArchiver::encodeDate(const QString &key, const QDateTime &value)
{
    m_map.insert(key, QCborValue(value));
}

void KSTArchiver::encodeStringList(const QString &key, const QStringList &value)
{
    m_map.insert(key, QCborArray::fromStringList(value));
}

void KSTArchiver::encodeIndexSet(const QString &key, const KSTIndexSet &value)
{
    QCborArray indexes;
    // Stored in the set's iteration order as a plain array of integers.
    for (qint64 index : value)
        indexes.append(index);
    m_map.insert(key, indexes);
}

void KSTArchiver::encodeVariant(const QString &key, const QVariant &value)
{
    m_map.insert(key, QCborValue::fromVariant(value));
}

void KSTArchiver::encodeObject(const QString &key, const KSTCoding *object)
{
    // A null object writes nothing, so the key stays absent or keeps any earlier value.
    if (object)
        m_map.insert(key, encodeObjectMap(*object));
}

void KSTArchiver::encodeObjects(const QString &key, const std::vector<const KSTCoding *> &objects)
{
    QCborArray array;
    for (const KSTCoding *object : objects) {
        // Null entries are skipped, so {a, null, b} gives an array of two maps.
        if (object)
            array.append(encodeObjectMap(*object));
    }
    m_map.insert(key, array);
}

QCborMap KSTArchiver::encodeObjectMap(const KSTCoding &object)
{
    KSTArchiver coder;
    object.encodeWithCoder(coder);
    // Inserted after the object's own keys, so this overwrites any "$class" the object wrote
    // itself.
    coder.m_map.insert(ClassKey, object.archiveClassName());
    return coder.m_map;
}

QByteArray KSTArchiver::encodedData() const
{
    // A copy, so the version never enters m_map and map() returns only what was encoded.
    QCborMap top = m_map;
    top.insert(VersionKey, formatVersion);
    return top.toCborValue().toCbor();
}

QByteArray KSTArchiver::archivedData(const KSTCoding &root)
{
    KSTArchiver top;
    // The root's map becomes the top map, so "$class" and "$version" end up side by side.
    top.m_map = encodeObjectMap(root);
    return top.encodedData();
}
