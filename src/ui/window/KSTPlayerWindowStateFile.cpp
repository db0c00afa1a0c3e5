/*
 * Saves one window's encoded state to a file, with a single-shot timer as the debounce: the first
 * change starts it and later changes leave it running, so a burst of changes gives one write at
 * most the delay after the first. writeNow calls the encode callback at write time, makes the
 * folder owner-only and replaces the file atomically through QSaveFile. flush forces a pending
 * write. remove clears the callback, so no later scheduleWrite or writeNow writes again.
 */
#include "ui/window/KSTPlayerWindowStateFile.h"

#include "util/KSTLog.h"
#include "util/KSTRollingFileSink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString KSTPlayerWindowStateFile::standardFolder()
{
    // Beside the log folder, in the application's state folder.
    return QFileInfo(KSTRollingFileSink::defaultFolder()).dir().filePath(QStringLiteral("windows"));
}

KSTPlayerWindowStateFile::KSTPlayerWindowStateFile(QString path, std::function<QByteArray()> encode,
                                                   std::chrono::milliseconds delay, QObject *parent)
    : QObject(parent)
    , m_encode(std::move(encode))
    , m_path(std::move(path))
{
    // Not restarted by later changes: a position that changes every moment still reaches the disk.
    m_timer.setSingleShot(true);
    m_timer.setInterval(delay);
    connect(&m_timer, &QTimer::timeout, this, &KSTPlayerWindowStateFile::writeNow);
}

void KSTPlayerWindowStateFile::scheduleWrite()
{
    // An empty callback (after remove()) schedules nothing, and a running timer is left alone so
    // the delay counts from the first change of a burst.
    if (m_encode && !m_timer.isActive())
        m_timer.start();
}

bool KSTPlayerWindowStateFile::writeNow()
{
    // Stopped first so a write made on request also stands for the pending one, and the next
    // change starts a fresh delay.
    m_timer.stop();
    if (!m_encode)
        return false;
    const QFileInfo info(m_path);
    // The state names the user's files: the folder and the file are the user's alone.
    if (!QDir().mkpath(info.path())
        || !QFile::setPermissions(info.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        KST_LOG_WARN(KSTLogContextGeneral, this, "Could not make the window state folder %s",
                     qUtf8Printable(info.path()));
        return false;
    }
    QSaveFile file(m_path);
    // QSaveFile writes a temporary file and commit renames it over m_path, so a failure at any
    // step leaves the previous file as it was.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(m_encode()) < 0 || !file.commit()) {
        KST_LOG_WARN(KSTLogContextGeneral, this, "Could not write the window state %s: %s", qUtf8Printable(m_path),
                     qUtf8Printable(file.errorString()));
        return false;
    }
    emit written();
    return true;
}

void KSTPlayerWindowStateFile::flush()
{
    if (isWritePending())
        writeNow();
}

void KSTPlayerWindowStateFile::remove()
{
    m_timer.stop();
    // Cleared so that a later scheduleWrite or writeNow cannot bring back the file deleted below.
    m_encode = nullptr;
    if (QFile::exists(m_path) && !QFile::remove(m_path))
        KST_LOG_WARN(KSTLogContextGeneral, this, "Could not remove the window state %s", qUtf8Printable(m_path));
}
