/*
 * Keeps one inotify descriptor for the process and a table of followed files, each with a watch on
 * the file and one on its folder. Folder watches may be shared, so each watch descriptor's uses
 * are counted. watch() and stopWatching() edit the table under m_mutex from any thread. The main
 * thread's socket notifier drains the descriptor, turns the events into actions under the lock,
 * and calls the presenters after releasing it. An entry leaves the table with its report of
 * deletion or of a move out of sight.
 */
#include "media/KSTFileWatcher.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>

#include "util/KSTLog.h"
#include "util/KSTMainThread.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// IN_ONLYDIR makes the folder watch fail on a path that is not a directory, and addWatch() uses it
// to tell folder watches apart.
constexpr uint32_t kFolderMask = IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_ONLYDIR;
// IN_ATTRIB arrives when the link count drops, so a last link removed through an unwatched folder
// is still seen.
constexpr uint32_t kFileMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB;

// lstat gives a symbolic link's own inode, not its target's.
std::optional<ino_t> inodeAt(const QString &path)
{
    struct stat status = {};
    if (lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return status.st_ino;
}

} // namespace

KSTFileWatcher &KSTFileWatcher::shared()
{
    // Never destroyed: presenters may stop watching during static destruction.
    static KSTFileWatcher *const watcher = new KSTFileWatcher;
    return *watcher;
}

KSTFileWatcher::KSTFileWatcher()
    : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (m_fd < 0)
        KST_LOG_ERROR(KSTLogContextGeneral, this, "inotify is not available: %s", std::strerror(errno));
    // The notifier has to be created in the watcher's own thread, so off the main thread the
    // watcher moves there first and creates it in a posted call.
    QThread *mainThread = QCoreApplication::instance()->thread();
    if (QThread::currentThread() == mainThread) {
        startNotifier();
    } else {
        // Events wait in the descriptor until the main thread starts reading them.
        moveToThread(mainThread);
        KSTMainThread::post(this, [this] { startNotifier(); });
    }
}

KSTFileWatcher::~KSTFileWatcher()
{
    if (m_fd >= 0)
        close(m_fd);
}

void KSTFileWatcher::startNotifier()
{
    // Does nothing without a descriptor or once started; the notifier is a child of the watcher.
    if (m_fd < 0 || m_notifier)
        return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &KSTFileWatcher::readEvents);
}

quint64 KSTFileWatcher::watch(const QString &path, std::weak_ptr<KSTFilePresenter> presenter)
{
    // m_nextToken starts at 1, so 0 is never a token and signals failure.
    if (m_fd < 0)
        return 0;
    std::lock_guard lock(m_mutex);
    Entry entry;
    entry.path = path;
    entry.presenter = std::move(presenter);
    const std::optional<ino_t> inode = inodeAt(path);
    // A file already gone gives 0 before any watch is added.
    if (!inode)
        return 0;
    entry.inode = *inode;
    entry.fileWatch = addWatch(path, kFileMask);
    // The kernel returns the same descriptor for a folder already watched, and addWatch() counts
    // each use.
    entry.folderWatch = addWatch(QFileInfo(path).absolutePath(), kFolderMask);
    if (entry.fileWatch < 0 || entry.folderWatch < 0) {
        KST_LOG_WARN(KSTLogContextGeneral, this, "Cannot watch %s: %s", qUtf8Printable(path), std::strerror(errno));
        // Either watch may have succeeded; releaseWatch() ignores -1, so both are released without
        // checking which.
        releaseWatch(entry.fileWatch);
        releaseWatch(entry.folderWatch);
        return 0;
    }
    const quint64 token = m_nextToken++;
    m_entries.emplace(token, std::move(entry));
    return token;
}

void KSTFileWatcher::stopWatching(quint64 token)
{
    std::lock_guard lock(m_mutex);
    removeEntry(token);
}

int KSTFileWatcher::addWatch(const QString &path, uint32_t mask)
{
    const int watch = inotify_add_watch(m_fd, QFile::encodeName(path).constData(), mask);
    if (watch < 0)
        return -1;
    ++m_watchUseCounts[watch];
    if (mask & IN_ONLYDIR)
        m_folderPaths.insert(watch, path);
    return watch;
}

void KSTFileWatcher::releaseWatch(int watch)
{
    // Descriptors without a count are ones the kernel already dropped (IN_IGNORED cleared them),
    // so no inotify_rm_watch is sent for them.
    if (watch < 0 || !m_watchUseCounts.contains(watch))
        return;
    // The kernel watch is removed only when its last user releases it.
    if (--m_watchUseCounts[watch] > 0)
        return;
    m_watchUseCounts.remove(watch);
    m_folderPaths.remove(watch);
    inotify_rm_watch(m_fd, watch);
}

void KSTFileWatcher::removeEntry(quint64 token)
{
    const auto found = m_entries.find(token);
    if (found == m_entries.end())
        return;
    releaseWatch(found->second.fileWatch);
    releaseWatch(found->second.folderWatch);
    m_entries.erase(found);
}

void KSTFileWatcher::readEvents()
{
    QByteArray buffer;
    char chunk[64 * 1024];
    for (;;) {
        // One activation handles every queued event, since reading stops only when the descriptor
        // has nothing more.
        const ssize_t count = read(m_fd, chunk, sizeof chunk);
        if (count <= 0)
            break;
        buffer.append(chunk, count);
    }
    QList<Action> actions;
    {
        std::lock_guard lock(m_mutex);
        // Presenters are called after the lock is released, so they may call watch() or
        // stopWatching() themselves.
        actions = handleEvents(buffer);
    }
    for (const Action &action : actions) {
        // A presenter destroyed since the event was queued is skipped.
        const std::shared_ptr<KSTFilePresenter> presenter = action.presenter.lock();
        if (!presenter)
            continue;
        switch (action.change) {
        case Change::Moved:
            presenter->presentedItemDidMove(action.newPath);
            break;
        case Change::Deleted:
            presenter->presentedItemWasDeleted();
            break;
        case Change::MovedOutOfSight:
            presenter->presentedItemMovedOutOfSight();
            break;
        }
    }
}

QList<KSTFileWatcher::Action> KSTFileWatcher::handleEvents(const QByteArray &buffer)
{
    QList<Action> actions;
    // Cookies pair a MOVED_FROM with its MOVED_TO within this buffer.
    QHash<uint32_t, QString> movedFrom; // cookie → old path
    // Every entry leaves the table with its last report, so a file is reported deleted once.
    auto finish = [&](quint64 token, Change change) {
        actions.append({m_entries.at(token).presenter, change, {}});
        removeEntry(token);
    };
    auto tokensWhere = [&](auto predicate) {
        QList<quint64> tokens;
        for (const auto &[token, entry] : m_entries) {
            if (predicate(entry))
                tokens.append(token);
        }
        return tokens;
    };

    // Each record is the fixed header followed by len bytes of NUL-padded name, and the offset
    // skips both.
    for (qsizetype offset = 0; offset + qsizetype(sizeof(inotify_event)) <= buffer.size();) {
        const auto *event = reinterpret_cast<const inotify_event *>(buffer.constData() + offset);
        offset += qsizetype(sizeof(inotify_event)) + event->len;
        const QString name = event->len ? QFile::decodeName(event->name) : QString();
        const QString folder = m_folderPaths.value(event->wd);
        // Only events on folder watches carry a name, so path is empty for events on a file
        // itself.
        const QString path = folder.isEmpty() || name.isEmpty() ? QString() : folder + QLatin1Char('/') + name;

        if (event->mask & IN_IGNORED) {
            // The kernel dropped the watch (its file is gone); it must not be removed again later.
            m_watchUseCounts.remove(event->wd);
            m_folderPaths.remove(event->wd);
        } else if ((event->mask & IN_MOVED_FROM) && !path.isEmpty()) {
            movedFrom.insert(event->cookie, path);
        } else if ((event->mask & IN_MOVED_TO) && !path.isEmpty()) {
            const QString oldPath = movedFrom.take(event->cookie);
            // A file renamed over a watched one replaces it: the old file is gone.
            for (quint64 token : tokensWhere([&](const Entry &entry) { return entry.path == path; }))
                finish(token, Change::Deleted);
            // A MOVED_TO with no earlier MOVED_FROM came from an unwatched folder, so no entry is
            // renamed.
            if (oldPath.isEmpty())
                continue;
            for (quint64 token : tokensWhere([&](const Entry &entry) { return entry.path == oldPath; })) {
                Entry &entry = m_entries.at(token);
                entry.path = path;
                // A move to another watched folder takes a use of that folder's watch and gives up
                // the old one, keeping the counts right.
                if (entry.folderWatch != event->wd) {
                    ++m_watchUseCounts[event->wd];
                    releaseWatch(entry.folderWatch);
                    entry.folderWatch = event->wd;
                }
                actions.append({entry.presenter, Change::Moved, path});
            }
        } else if ((event->mask & IN_DELETE) && !path.isEmpty()) {
            for (quint64 token : tokensWhere([&](const Entry &entry) { return entry.path == path; }))
                finish(token, Change::Deleted);
        } else if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB)) {
            for (quint64 token : tokensWhere([&](const Entry &entry) { return entry.fileWatch == event->wd; })) {
                const Entry &entry = m_entries.at(token);
                if (event->mask & IN_DELETE_SELF) {
                    finish(token, Change::Deleted);
                    continue;
                }
                // A rename seen in a watched folder has updated the path already, and a change of attributes
                // (the link count among them) matters only once no watched name holds the file any more.
                if (inodeAt(entry.path) == entry.inode)
                    continue;
                // Otherwise a self-move means the file left for an unwatched folder, and a change
                // of attributes means its last link is gone.
                finish(token, (event->mask & IN_MOVE_SELF) ? Change::MovedOutOfSight : Change::Deleted);
            }
        }
    }
    return actions;
}
