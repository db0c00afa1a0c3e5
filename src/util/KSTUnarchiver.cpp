#include "util/KSTUnarchiver.h"

#include "util/KSTArchiver.h"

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
    QString problem;
    std::optional<KSTCborDocument> document = KSTCborDocument::parse(data, &problem);
    if (document && document->kind(0) != KSTCborDocument::Kind::Map)
        problem = QStringLiteral("the archive is not a keyed map");
    if (!problem.isEmpty()) {
        if (error)
            *error = KSTError(KSTFileErrorDomain, KSTFileReadCorruptFileError,
                              QStringLiteral("The data couldn’t be read because it isn’t in the correct format."))
                         .setUserInfoValue(KSTDebugDescriptionKey, problem);
        return std::nullopt;
    }
    return KSTUnarchiver(std::make_shared<const KSTCborDocument>(std::move(*document)), 0);
}

KSTUnarchiver::KSTUnarchiver(const QCborMap &map)
{
    std::optional<KSTCborDocument> document = KSTCborDocument::parse(QCborValue(map).toCbor());
    // Only a map nested deeper than any archive holds fails; it reads as empty.
    if (!document)
        document = KSTCborDocument::parse(QCborValue(QCborMap()).toCbor());
    m_document = std::make_shared<const KSTCborDocument>(std::move(*document));
}

KSTUnarchiver::KSTUnarchiver(Document document, qsizetype map)
    : m_document(std::move(document))
    , m_map(map)
{
}

void KSTUnarchiver::registerClass(const QString &className, Factory factory)
{
    ClassRegistry &classes = registry();
    std::lock_guard lock(classes.mutex);
    classes.factories.insert(className, std::move(factory));
}

qsizetype KSTUnarchiver::find(const QString &key) const
{
    return m_document->find(m_map, key);
}

qint64 KSTUnarchiver::version() const
{
    return decodeInteger(KSTArchiver::VersionKey);
}

// The decoders read values as QCborValue's conversions do: a number of the other kind converts, anything else
// reads as the default.
bool KSTUnarchiver::decodeBool(const QString &key) const
{
    const qsizetype item = find(key);
    return item >= 0 && m_document->kind(item) == KSTCborDocument::Kind::True;
}

qint64 KSTUnarchiver::decodeInteger(const QString &key) const
{
    const qsizetype item = find(key);
    if (item < 0)
        return 0;
    switch (m_document->kind(item)) {
    case KSTCborDocument::Kind::Integer:
        return m_document->integer(item);
    case KSTCborDocument::Kind::Double:
        return qint64(m_document->real(item));
    default:
        return 0;
    }
}

double KSTUnarchiver::decodeDouble(const QString &key) const
{
    const qsizetype item = find(key);
    if (item < 0)
        return 0.0;
    switch (m_document->kind(item)) {
    case KSTCborDocument::Kind::Integer:
        return double(m_document->integer(item));
    case KSTCborDocument::Kind::Double:
        return m_document->real(item);
    default:
        return 0.0;
    }
}

QString KSTUnarchiver::decodeString(const QString &key) const
{
    const qsizetype item = find(key);
    return item < 0 ? QString() : m_document->string(item);
}

QByteArray KSTUnarchiver::decodeData(const QString &key) const
{
    const qsizetype item = find(key);
    return item < 0 ? QByteArray() : m_document->bytes(item);
}

QUrl KSTUnarchiver::decodeUrl(const QString &key) const
{
    return value(key).toUrl();
}

QDateTime KSTUnarchiver::decodeDate(const QString &key) const
{
    return value(key).toDateTime();
}

QStringList KSTUnarchiver::decodeStringList(const QString &key) const
{
    QStringList strings;
    const qsizetype array = find(key);
    if (array < 0 || m_document->kind(array) != KSTCborDocument::Kind::Array)
        return strings;
    for (qsizetype item = array + 1; item < m_document->next(array); item = m_document->next(item)) {
        if (m_document->kind(item) == KSTCborDocument::Kind::String)
            strings.append(m_document->string(item));
    }
    return strings;
}

KSTIndexSet KSTUnarchiver::decodeIndexSet(const QString &key) const
{
    KSTIndexSet indexes;
    const qsizetype array = find(key);
    if (array < 0 || m_document->kind(array) != KSTCborDocument::Kind::Array)
        return indexes;
    for (qsizetype item = array + 1; item < m_document->next(array); item = m_document->next(item)) {
        if (m_document->kind(item) == KSTCborDocument::Kind::Integer)
            indexes.insert(m_document->integer(item));
    }
    return indexes;
}

QVariant KSTUnarchiver::decodeVariant(const QString &key) const
{
    const QCborValue found = value(key);
    return found.isUndefined() ? QVariant() : found.toVariant();
}

QCborValue KSTUnarchiver::value(const QString &key) const
{
    const qsizetype item = find(key);
    return item < 0 ? QCborValue() : m_document->value(item);
}

std::unique_ptr<KSTCoding> KSTUnarchiver::decodeObjectAt(qsizetype item) const
{
    if (m_document->kind(item) != KSTCborDocument::Kind::Map)
        return nullptr;
    const qsizetype className = m_document->find(item, KSTArchiver::ClassKey);
    if (className < 0)
        return nullptr;
    const Factory factory = factoryFor(m_document->string(className));
    if (!factory)
        return nullptr;
    return factory(KSTUnarchiver(m_document, item));
}

std::unique_ptr<KSTCoding> KSTUnarchiver::decodeAnyObject(const QString &key) const
{
    const qsizetype item = find(key);
    return item < 0 ? nullptr : decodeObjectAt(item);
}

std::vector<std::unique_ptr<KSTCoding>> KSTUnarchiver::decodeAnyObjectElements(const QString &key) const
{
    std::vector<std::unique_ptr<KSTCoding>> objects;
    const qsizetype array = find(key);
    if (array < 0 || m_document->kind(array) != KSTCborDocument::Kind::Array)
        return objects;
    for (qsizetype item = array + 1; item < m_document->next(array); item = m_document->next(item))
        objects.push_back(decodeObjectAt(item));
    return objects;
}
