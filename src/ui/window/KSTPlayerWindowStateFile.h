#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

// Keeps one player window's saved state in its own file: written at most `delay` after the window announced a
// change through scheduleWrite() (any number of changes in between give one write) and whenever asked,
// atomically and readable by the user alone (0600, in a folder of mode 0700); removed when the window is closed
// for good. `encode` gives the window's state as it is at the time of the write.
//
// Threads: main thread only. Made a child of the window's controller, whose state `encode` reads; the file
// belongs to this object (one writer per path).
class KSTPlayerWindowStateFile final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds DefaultDelay{1000};
    static inline const QString FileSuffix = QStringLiteral(".cbor");

    // The folder of the windows' state files: $XDG_STATE_HOME/kestro/windows, or ~/.local/state/kestro/windows.
    static QString standardFolder();

    KSTPlayerWindowStateFile(QString path, std::function<QByteArray()> encode,
                             std::chrono::milliseconds delay = DefaultDelay, QObject *parent = nullptr);

    const QString &path() const { return m_path; }
    bool isWritePending() const { return m_timer.isActive(); }
    // The window's state changed: a write follows within the delay (nothing after remove()).
    void scheduleWrite();
    // Writes the window's state now; false (and a warning logged) when the file could not be written.
    bool writeNow();
    // Writes now when a write is pending.
    void flush();
    // Stops following the window and deletes the file.
    void remove();

signals:
    void written();

private:
    // Empty once removed.
    std::function<QByteArray()> m_encode;
    const QString m_path;
    QTimer m_timer;
};
