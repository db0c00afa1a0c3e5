#pragma once

#include "util/KSTCoding.h"
#include "util/KSTIndexSet.h"

#include <QByteArray>
#include <QCborMap>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <vector>

// Keyed archives: each object is a CBOR map of named values with its class name under "$class"; the top map
// also carries the format's "$version". Decoding never trusts the bytes: a missing key or a value of another
// kind reads as zero / false / empty / none, an unknown class decodes as none, and bytes that are not a
// well-formed archive give an error instead of an archive.
// KSTArchiver writes an archive; KSTUnarchiver reads one. Plain values, used on one thread at a time.

class KSTArchiver final
{
public:
    static constexpr qint64 formatVersion = 1;
    // The keys of an object's class name and of the top map's format version.
    static inline const QString ClassKey = QStringLiteral("$class");
    static inline const QString VersionKey = QStringLiteral("$version");

    // Every value kind of the archive format, whether or not Kestro's own objects store it today (URLs, dates and
    // string lists are kept as the format's public operations, paired with KSTUnarchiver's).
    void encodeBool(const QString &key, bool value);
    void encodeInteger(const QString &key, qint64 value);
    void encodeDouble(const QString &key, double value); // NaN and infinities survive
    void encodeString(const QString &key, const QString &value);
    void encodeData(const QString &key, const QByteArray &value);
    void encodeUrl(const QString &key, const QUrl &value);
    void encodeDate(const QString &key, const QDateTime &value);
    void encodeStringList(const QString &key, const QStringList &value);
    void encodeIndexSet(const QString &key, const KSTIndexSet &value);
    // A property-list-like value: string, number, bool, bytes, date, list or map of those.
    void encodeVariant(const QString &key, const QVariant &value);
    // Nothing is written for a null object.
    void encodeObject(const QString &key, const KSTCoding *object);
    void encodeObjects(const QString &key, const std::vector<const KSTCoding *> &objects);

    // The finished archive, "$version" included.
    QByteArray encodedData() const;
    // The archive of one object (its map is the top map).
    static QByteArray archivedData(const KSTCoding &root);

    QCborMap map() const { return m_map; }

private:
    static QCborMap encodeObjectMap(const KSTCoding &object);

    QCborMap m_map;
};
