#pragma once

#include "util/KSTError.h"
#include "util/KSTIndexSet.h"

#include <QByteArray>
#include <QCborMap>
#include <QCborValue>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Keyed archives: each object is a CBOR map of named values with its class name under "$class"; the top map
// also carries the format's "$version". Decoding never trusts the bytes: a missing key or a value of another
// kind reads as zero / false / empty / none, an unknown class decodes as none, and bytes that are not a
// well-formed archive give an error instead of an archive.

class KSTArchiver;
class KSTUnarchiver;

// An object that can be archived. Its class registers a decoder under archiveClassName().
class KSTCoding
{
public:
    virtual ~KSTCoding() = default;
    virtual QString archiveClassName() const = 0;
    virtual void encodeWithCoder(KSTArchiver &coder) const = 0;
};

class KSTArchiver final
{
public:
    static constexpr qint64 formatVersion = 1;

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

class KSTUnarchiver final
{
public:
    using Factory = std::function<std::unique_ptr<KSTCoding>(const KSTUnarchiver &)>;

    // The archive in `data`, or none with `error` set (KSTFileErrorDomain, KSTFileReadCorruptFileError) when the
    // bytes are truncated, not a map, too deeply nested or otherwise malformed.
    static std::optional<KSTUnarchiver> fromData(const QByteArray &data, KSTError *error = nullptr);
    // The object archived by KSTArchiver::archivedData, or null (with `error` set when the bytes are bad).
    template <class T>
    static std::unique_ptr<T> unarchivedObject(const QByteArray &data, KSTError *error = nullptr);

    explicit KSTUnarchiver(QCborMap map);

    qint64 version() const;

    bool decodeBool(const QString &key) const;
    qint64 decodeInteger(const QString &key) const;
    double decodeDouble(const QString &key) const;
    QString decodeString(const QString &key) const;
    QByteArray decodeData(const QString &key) const;
    QUrl decodeUrl(const QString &key) const;
    QDateTime decodeDate(const QString &key) const;
    QStringList decodeStringList(const QString &key) const;
    KSTIndexSet decodeIndexSet(const QString &key) const;
    QVariant decodeVariant(const QString &key) const;
    // The object under `key` built by its registered class, or null when missing, of an unknown class, or not a T.
    template <class T>
    std::unique_ptr<T> decodeObject(const QString &key) const;
    // The objects under `key` that decode as T; the others are left out.
    template <class T>
    std::vector<std::unique_ptr<T>> decodeObjects(const QString &key) const;

    // Registers how a class name is decoded; call it before decoding, e.g. once at start-up.
    static void registerClass(const QString &className, Factory factory);
    // The same for a class T constructible from a const KSTUnarchiver&.
    template <class T>
    static void registerClass(const QString &className)
    {
        registerClass(className, [](const KSTUnarchiver &coder) -> std::unique_ptr<KSTCoding> {
            return std::make_unique<T>(coder);
        });
    }

private:
    static std::unique_ptr<KSTCoding> decodeObjectMap(const QCborValue &value);
    std::unique_ptr<KSTCoding> decodeAnyObject(const QString &key) const;
    std::vector<std::unique_ptr<KSTCoding>> decodeAnyObjects(const QString &key) const;

    QCborMap m_map;
};

template <class T>
std::unique_ptr<T> kstDowncast(std::unique_ptr<KSTCoding> object)
{
    if (auto *typed = dynamic_cast<T *>(object.get())) {
        object.release();
        return std::unique_ptr<T>(typed);
    }
    return nullptr;
}

template <class T>
std::unique_ptr<T> KSTUnarchiver::unarchivedObject(const QByteArray &data, KSTError *error)
{
    const std::optional<KSTUnarchiver> archive = fromData(data, error);
    if (!archive)
        return nullptr;
    return kstDowncast<T>(decodeObjectMap(QCborValue(archive->m_map)));
}

template <class T>
std::unique_ptr<T> KSTUnarchiver::decodeObject(const QString &key) const
{
    return kstDowncast<T>(decodeAnyObject(key));
}

template <class T>
std::vector<std::unique_ptr<T>> KSTUnarchiver::decodeObjects(const QString &key) const
{
    std::vector<std::unique_ptr<T>> typed;
    for (auto &object : decodeAnyObjects(key)) {
        if (auto one = kstDowncast<T>(std::move(object)))
            typed.push_back(std::move(one));
    }
    return typed;
}
