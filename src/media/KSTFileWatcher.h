#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>
#include <mutex>
#include <unordered_map>

#include "media/KSTFilePresenter.h"

class QSocketNotifier;

// The process's one inotify watcher: follows single files through renames and deletions and tells their
// presenters on the main thread. It watches each file's folder (IN_MOVED_FROM/IN_MOVED_TO paired by cookie, so a
// rename names the new file; IN_DELETE) and the file itself (IN_DELETE_SELF, IN_MOVE_SELF, IN_ATTRIB for a last
// link removed elsewhere). A file moved to a folder that is not watched is reported as moved out of sight.
//
// watch() and stopWatching() may be called on any thread; presenters are held weakly and called on the main thread
// without any lock held, so they may call back into the watcher.
class KSTFileWatcher final : public QObject
{
    Q_OBJECT
public:
    static KSTFileWatcher &shared();

    // Starts following the file at path (absolute); returns a token for stopWatching, or 0 when the file cannot be
    // watched (gone already, or the watch limit reached).
    quint64 watch(const QString &path, std::weak_ptr<KSTFilePresenter> presenter);
    void stopWatching(quint64 token);

private:
    KSTFileWatcher();
    ~KSTFileWatcher() override;

    enum class Change { Moved, Deleted, MovedOutOfSight };
    struct Action
    {
        std::weak_ptr<KSTFilePresenter> presenter;
        Change change;
        QString newPath;
    };
    struct Entry
    {
        QString path;
        quint64 inode = 0;
        int fileWatch = -1;
        int folderWatch = -1;
        std::weak_ptr<KSTFilePresenter> presenter;
    };

    void startNotifier();                                 // main thread
    void readEvents();                                    // main thread
    QList<Action> handleEvents(const QByteArray &buffer); // with m_mutex held

    // With m_mutex held.
    int addWatch(const QString &path, uint32_t mask);
    void releaseWatch(int watch);
    void removeEntry(quint64 token);

    const int m_fd;
    QSocketNotifier *m_notifier = nullptr; // main thread only

    std::mutex m_mutex;
    // Guarded by m_mutex.
    quint64 m_nextToken = 1;
    std::unordered_map<quint64, Entry> m_entries;
    QHash<int, int> m_watchUseCounts;
    QHash<int, QString> m_folderPaths;
};
