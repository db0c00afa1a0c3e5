#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <mutex>

class QSocketNotifier;

// Notices when the installed application is moved or renamed while it runs: the executable itself, or any
// folder between it and the install prefix (the folder holding bin/ and libexec/). It keeps an O_PATH
// descriptor on the executable and asks the kernel for that descriptor's current path once inotify reports
// that one of the watched entries moved; a path that differs from the last one seen is announced once with
// `appMoved`. An executable replaced in place (an upgrade) is no move, nor is anything done inside a folder.
//
// Threads: made, started, stopped and signalled on one thread with an event loop (the main thread); `bundlePath`
// may be read from any thread. Owns its descriptors, closed by `stop()` or the destructor.
class NVAppMoveDetector final : public QObject
{
    Q_OBJECT

public:
    // How long events are gathered before the path is looked at: a move of a tree reports several entries.
    static constexpr int CoalescingInterval = 1000; // ms

    // `executablePath` is the file to follow; `installPrefix` the highest folder watched (an ancestor of the
    // executable; the executable's own folder when it is not one).
    NVAppMoveDetector(QString executablePath, QString installPrefix, QObject *parent = nullptr);
    ~NVAppMoveDetector() override;

    // Opens the executable and starts watching. When the executable cannot be opened or watched it logs a
    // warning and reports nothing afterwards. Starting twice without a stop is a programming error.
    void start();
    // Stops watching and closes the descriptors. Stopping without a start is a programming error.
    void stop();
    bool isStarted() const { return m_started; }

    // The path at which the executable was last seen (empty before the first start).
    QString bundlePath() const;

signals:
    // The executable is now at `currentPath`. Emitted on the detector's thread.
    void appMoved(const QString &currentPath);

private:
    void readEvents();
    void checkPath();
    void closeDescriptors();
    void setBundlePath(const QString &path);

    const QString m_executablePath;
    const QString m_installPrefix;
    mutable std::mutex m_mutex; // guards m_bundlePath
    QString m_bundlePath;
    bool m_started = false;
    int m_fileFd = -1;
    int m_inotifyFd = -1;
    QSocketNotifier *m_notifier = nullptr; // child
    QTimer m_coalescing;
};
