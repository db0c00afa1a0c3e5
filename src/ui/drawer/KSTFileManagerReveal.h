#pragma once

#include <QDBusConnection>
#include <QList>
#include <QUrl>

// Showing files in the user's file manager.
namespace KSTFileManagerReveal {

// Asks org.freedesktop.FileManager1 on `sessionBus` to show the files (asynchronously, 2-s time-out); without a
// connected bus or that service, or when it fails, opens the first file's folder instead. Main thread; returns at
// once.
void showItems(const QDBusConnection &sessionBus, const QList<QUrl> &files);

} // namespace KSTFileManagerReveal
