#pragma once

#include "util/KSTOperationQueue.h"

#include <QUrl>

#include <atomic>
#include <functional>
#include <mutex>

// Where every movie's user data lives, and the one thread that writes it: a folder of XML property lists, one per
// contents hash ("%lX.plist"), holding "Progress" (seconds) and any other keys it had. Without a folder, user data
// stays in memory.
//
// A process resource, made on first use and never destroyed (writes queued at exit run or end with the process,
// as before a flush). The shell prepares the standard folder at launch and flushes the writes at exit; a test sets
// a folder of its own and flushes the same way. Threads: any thread.
class KSTMovieUserInfoLibrary final
{
public:
    static KSTMovieUserInfoLibrary &shared();

    QUrl folder() const;
    void setFolder(const QUrl &folder);
    // Makes "$XDG_DATA_HOME/kestro/Movie User Info" (mode 0700) and sets it as the folder; when it cannot, logs an
    // error for logObject and sets none.
    bool prepareStandardFolder(const void *logObject = nullptr);
    // The file of the user data kept under `key`; empty without a key or a folder (the first time, a warning for
    // logObject says that user data stays in memory).
    QUrl fileURL(const QString &key, const void *logObject);

    // Runs `write` after every write queued before it, one at a time.
    void queueWrite(std::function<void()> write);
    // Blocks until every queued write has run.
    void flushWrites();

private:
    KSTMovieUserInfoLibrary();

    mutable std::mutex m_mutex;
    QUrl m_folder; // guarded by m_mutex
    std::atomic<bool> m_warnedAboutMissingFolder{false};
    KSTOperationQueue m_writes;
};
