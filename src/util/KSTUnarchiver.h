#pragma once

#include "util/KSTCborDocument.h"
#include "util/KSTCoding.h"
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

// The user-info key of the details of an archive that cannot be read (here, and in readers' own format errors), for
// the log; never shown as the error's text.
inline constexpr QLatin1StringView KSTDebugDescriptionKey{"KSTDebugDescription"};

// Reads a keyed archive written by KSTArchiver (see there for the format). Decoding never trusts the bytes. The
// archive is read once into a KSTCborDocument and its values are taken from there, so no QCborValue tree is built.
// A plain value, used on one thread at a time; the class registry is filled at start-up, before any decoding.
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

    explicit KSTUnarchiver(const QCborMap &map);

    qint64 version() const;

    // Every value kind of the archive format, paired with KSTArchiver's encoders.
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
    // The value under `key` as it stands, for callers that check its kind themselves; undefined when missing.
    QCborValue value(const QString &key) const;
    // The object under `key` built by its registered class, or null when missing, of an unknown class, or not a T.
    template <class T>
    std::unique_ptr<T> decodeObject(const QString &key) const;
    // The objects under `key` that decode as T; the others are left out.
    template <class T>
    std::vector<std::unique_ptr<T>> decodeObjects(const QString &key) const;
    // Every element of the array under `key` in its place: null where it does not decode as T.
    template <class T>
    std::vector<std::unique_ptr<T>> decodeObjectElements(const QString &key) const;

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

    // `object` as a T, or null (and `object` freed) when it is not one.
    template <class T>
    static std::unique_ptr<T> downcast(std::unique_ptr<KSTCoding> object);

private:
    using Document = std::shared_ptr<const KSTCborDocument>;
    KSTUnarchiver(Document document, qsizetype map);
    // The item under `key`, or -1.
    qsizetype find(const QString &key) const;
    std::unique_ptr<KSTCoding> decodeObjectAt(qsizetype item) const;
    std::unique_ptr<KSTCoding> decodeAnyObject(const QString &key) const;
    std::vector<std::unique_ptr<KSTCoding>> decodeAnyObjectElements(const QString &key) const;

    Document m_document;
    qsizetype m_map = 0;
};

template <class T>
std::unique_ptr<T> KSTUnarchiver::downcast(std::unique_ptr<KSTCoding> object)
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
    return downcast<T>(archive->decodeObjectAt(archive->m_map));
}

template <class T>
std::unique_ptr<T> KSTUnarchiver::decodeObject(const QString &key) const
{
    return downcast<T>(decodeAnyObject(key));
}

template <class T>
std::vector<std::unique_ptr<T>> KSTUnarchiver::decodeObjects(const QString &key) const
{
    std::vector<std::unique_ptr<T>> typed;
    for (auto &object : decodeAnyObjectElements(key)) {
        if (auto one = downcast<T>(std::move(object)))
            typed.push_back(std::move(one));
    }
    return typed;
}

template <class T>
std::vector<std::unique_ptr<T>> KSTUnarchiver::decodeObjectElements(const QString &key) const
{
    std::vector<std::unique_ptr<T>> typed;
    for (auto &object : decodeAnyObjectElements(key))
        typed.push_back(downcast<T>(std::move(object)));
    return typed;
}
