#pragma once

#include <QUrl>
#include <QVariantMap>

#include <limits>
#include <memory>
#include <mutex>
#include <optional>

// The per-movie user data of one movie: its cached dictionary, the mark of a queued write, and the file it lives
// in. Shared by the movie and its queued writes (a write outlives nothing but this store), so a movie may go away
// while its last write is pending.
//
// Every write runs on the writer of KSTMovieUserInfoLibrary, which says where the file is; a movie has at most one
// write queued at a time, and each write takes the dictionary as it is when the write runs.
class KSTMovieUserInfoStore final : public std::enable_shared_from_this<KSTMovieUserInfoStore>
{
public:
    explicit KSTMovieUserInfoStore(const void *logObject)
        : m_logObject(logObject)
    {
    }

    void setContentsHash(quint64 hash);
    QString key() const;  // "%lX" of the contents hash; empty while it is not known
    QUrl fileURL() const; // empty while the hash is not known or the library has no folder

    // The cached dictionary, or the file's on first use (missing, unreadable or malformed files read as empty).
    QVariantMap userInfo();
    // Caches the dictionary and queues a write unless one is queued already or the contents hash is not known.
    void setUserInfo(const QVariantMap &userInfo);

private:
    void write();
    QVariantMap userInfoLocked(std::unique_lock<std::mutex> &lock);

    const void *const m_logObject; // the movie, for log lines only

    mutable std::mutex m_mutex;
    // Guarded by m_mutex.
    quint64 m_contentsHash = std::numeric_limits<qint64>::max(); // not known
    std::optional<QVariantMap> m_cache;
    bool m_writePending = false;
    bool m_reportedUnreadableFile = false; // the log says once that the file could not be read
};
