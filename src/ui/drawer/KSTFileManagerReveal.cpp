/*
 * Asks the session bus's FileManager1 service to show files, and falls back to opening the first
 * file's folder through QDesktopServices.
 */
#include "ui/drawer/KSTFileManagerReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

namespace {

void openFolderOf(const QUrl &file)
{
    // Opens the directory that holds the file, not the file itself.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath()));
}

} // namespace

void KSTFileManagerReveal::showItems(const QDBusConnection &sessionBus, const QList<QUrl> &files)
{
    if (files.isEmpty())
        return;
    if (!sessionBus.isConnected()) {
        openFolderOf(files.first());
        return;
    }
    QStringList uris;
    for (const QUrl &file : files)
        uris << file.toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // The watcher has no parent; the finished handler deletes it, and any error, including a
    // time-out or a missing service, falls back to the folder.
    auto *watcher = new QDBusPendingCallWatcher(sessionBus.asyncCall(call, 2000));
    // Copied into the handler because `files` may be gone when the reply arrives.
    const QUrl first = files.first();
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [first](QDBusPendingCallWatcher *done) {
        if (done->isError())
            openFolderOf(first);
        done->deleteLater();
    });
}
