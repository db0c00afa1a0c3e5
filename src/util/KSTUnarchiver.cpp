#include "util/KSTUnarchiver.h"

#include "util/KSTArchiver.h"

#include <QCborArray>
#include <QCborStreamReader>

#include <mutex>

namespace {

struct ClassRegistry
{
    std::mutex mutex;
    QHash<QString, KSTUnarchiver::Factory> factories;
};

ClassRegistry &registry()
{
    static ClassRegistry instance;
    return instance;
}

KSTUnarchiver::Factory factoryFor(const QString &className)
{
    ClassRegistry &classes = registry();
    std::lock_guard lock(classes.mutex);
    return classes.factories.value(className);
}

} // namespace

std::optional<KSTUnarchiver> KSTUnarchiver::fromData(const QByteArray &data, KSTError *error)
{
    QCborStreamReader reader(data);
    const QCborValue top = QCborValue::fromCbor(reader);
    QString problem;
    if (reader.lastError() != QCborError::NoError)
        problem = reader.lastError().toString();
    else if (reader.currentOffset() != data.size())
        problem = QStringLiteral("trailing bytes after the archive");
    else if (!top.isMap())
        problem = QStringLiteral("the archive is not a keyed map");
    if (!problem.isEmpty()) {
        if (error)
            *error = KSTError(KSTFileErrorDomain, KSTFileReadCorruptFileError,
                              QStringLiteral("The data couldn’t be read because it isn’t in the correct format."))
                         .setUserInfoValue(QStringLiteral("KSTDebugDescription"), problem);
        return std::nullopt;
    }
    return KSTUnarchiver(top.toMap());
}

KSTUnarchiver::KSTUnarchiver(QCborMap map)
    : m_map(std::move(map))
{
}

void KSTUnarchiver::registerClass(const QString &className, Factory factory)
{
    ClassRegistry &classes = registry();
    std::lock_guard lock(classes.mutex);
    classes.factories.insert(className, std::move(factory));
}

qint64 KSTUnarchiver::version() const
{
    return decodeInteger(KSTArchiver::VersionKey);
}

bool KSTUnarchiver::decodeBool(const QString &key) const
{
    return m_map.value(key).toBool(false);
}

qint64 KSTUnarchiver::decodeInteger(const QString &key) const
{
    return m_map.value(key).toInteger(0);
}

double KSTUnarchiver::decodeDouble(const QString &key) const
{
    const QCborValue value = m_map.value(key);
    // An integer written where a real is read is still the same number.
    return value.isInteger() ? double(value.toInteger()) : value.toDouble(0.0);
}

QString KSTUnarchiver::decodeString(const QString &key) const
{
    return m_map.value(key).toString();
}

QByteArray KSTUnarchiver::decodeData(const QString &key) const
{
    return m_map.value(key).toByteArray();
}

QUrl KSTUnarchiver::decodeUrl(const QString &key) const
{
    return m_map.value(key).toUrl();
}

QDateTime KSTUnarchiver::decodeDate(const QString &key) const
{
    return m_map.value(key).toDateTime();
}

QStringList KSTUnarchiver::decodeStringList(const QString &key) const
{
    QStringList strings;
    for (const QCborValue &item : m_map.value(key).toArray()) {
        if (item.isString())
            strings.append(item.toString());
    }
    return strings;
}

KSTIndexSet KSTUnarchiver::decodeIndexSet(const QString &key) const
{
    KSTIndexSet indexes;
    for (const QCborValue &item : m_map.value(key).toArray()) {
        if (item.isInteger())
            indexes.insert(item.toInteger());
    }
    return indexes;
}

QVariant KSTUnarchiver::decodeVariant(const QString &key) const
{
    const QCborValue value = m_map.value(key);
    return value.isUndefined() ? QVariant() : value.toVariant();
}

std::unique_ptr<KSTCoding> KSTUnarchiver::decodeObjectMap(const QCborValue &value)
{
    if (!value.isMap())
        return nullptr;
    const QCborMap map = value.toMap();
    const Factory factory = factoryFor(map.value(KSTArchiver::ClassKey).toString());
    if (!factory)
        return nullptr;
    return factory(KSTUnarchiver(map));
}

std::unique_ptr<KSTCoding> KSTUnarchiver::decodeAnyObject(const QString &key) const
{
    return decodeObjectMap(m_map.value(key));
}

std::vector<std::unique_ptr<KSTCoding>> KSTUnarchiver::decodeAnyObjects(const QString &key) const
{
    std::vector<std::unique_ptr<KSTCoding>> objects;
    for (const QCborValue &item : m_map.value(key).toArray()) {
        if (auto object = decodeObjectMap(item))
            objects.push_back(std::move(object));
    }
    return objects;
}
