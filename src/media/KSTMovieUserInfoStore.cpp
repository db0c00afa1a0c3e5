#include "media/KSTMovieUserInfoStore.h"

#include <QFile>
#include <QSaveFile>

#include "media/KSTMovie.h"
#include "media/KSTMovieUserInfoLibrary.h"
#include "util/KSTLog.h"
#include "util/KSTPropertyList.h"

#include <plist/plist.h>

namespace {

// Binary or XML property list bytes as a dictionary; none for anything else.
std::optional<QVariantMap> dictionaryFromPropertyList(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    if (!root)
        return std::nullopt;
    char *xml = nullptr;
    uint32_t length = 0;
    if (plist_get_node_type(root) == PLIST_DICT)
        plist_to_xml(root, &xml, &length);
    plist_free(root);
    if (!xml)
        return std::nullopt;
    const QByteArray xmlBytes(xml, qsizetype(length));
    plist_to_xml_free(xml);
    const std::optional<QVariant> value = KSTPropertyList::fromXml(xmlBytes);
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value->toMap();
}

} // namespace

void KSTMovieUserInfoStore::setContentsHash(quint64 hash)
{
    std::lock_guard lock(m_mutex);
    m_contentsHash = hash;
}

QString KSTMovieUserInfoStore::key() const
{
    std::lock_guard lock(m_mutex);
    if (m_contentsHash == KSTMovieContentsHashUnknown)
        return {};
    return QString::number(m_contentsHash, 16).toUpper();
}

QUrl KSTMovieUserInfoStore::fileURL() const
{
    return KSTMovieUserInfoLibrary::shared().fileURL(key(), m_logObject);
}

QVariantMap KSTMovieUserInfoStore::userInfo()
{
    std::unique_lock lock(m_mutex);
    return userInfoLocked(lock);
}

QVariantMap KSTMovieUserInfoStore::userInfoLocked(std::unique_lock<std::mutex> &lock)
{
    if (m_cache)
        return *m_cache;
    lock.unlock();
    const QUrl url = fileURL();
    std::optional<QVariantMap> read;
    QString problem;
    if (!url.isEmpty()) {
        QFile file(url.toLocalFile());
        if (file.open(QIODevice::ReadOnly))
            read = dictionaryFromPropertyList(file.readAll());
        if (file.exists() && !read)
            problem = file.error() == QFileDevice::NoError ? QStringLiteral("not a property-list dictionary")
                                                           : file.errorString();
    }
    lock.lock();
    // A change made while the file was being read wins over the file.
    if (!m_cache && read)
        m_cache = read;
    if (!problem.isEmpty() && !m_reportedUnreadableFile) {
        m_reportedUnreadableFile = true;
        KST_LOG_WARN(KSTLogContextGeneral, m_logObject, "Movie user info %s could not be read (%s): starting afresh",
                     qUtf8Printable(url.toLocalFile()), qUtf8Printable(problem));
    }
    return m_cache.value_or(QVariantMap());
}

void KSTMovieUserInfoStore::setUserInfo(const QVariantMap &userInfo)
{
    {
        std::lock_guard lock(m_mutex);
        m_cache = userInfo;
        // Without a contents hash there is no file, and the data stays in memory.
        if (m_writePending || m_contentsHash == KSTMovieContentsHashUnknown)
            return;
        m_writePending = true;
    }
    // The job holds the store, so the data of a movie released meanwhile is still written.
    KSTMovieUserInfoLibrary::shared().queueWrite([store = shared_from_this()] { store->write(); });
}

void KSTMovieUserInfoStore::write()
{
    QVariantMap userInfo;
    {
        std::unique_lock lock(m_mutex);
        // Cleared before the dictionary is taken: a change from now on queues a write of its own.
        m_writePending = false;
        userInfo = userInfoLocked(lock);
    }
    const QUrl url = fileURL();
    if (url.isEmpty())
        return; // hash unknown or no folder: the data stays in memory
    QSaveFile file(url.toLocalFile());
    const bool written =
        file.open(QIODevice::WriteOnly) && file.write(KSTPropertyList::toXml(userInfo)) >= 0 && file.commit();
    if (!written)
        KST_LOG_WARN(KSTLogContextGeneral, m_logObject, "Could not write movie user info to %s",
                     qUtf8Printable(url.toDisplayString()));
}
