#pragma once

#include <QList>
#include <QUrl>

// Showing files in the user's file manager.
namespace KSTFileManagerReveal {

// Asks org.freedesktop.FileManager1 on the session bus to show the files (asynchronously, 2-s time-out); without
// that service, or when it fails, opens the first file's folder instead. Main thread; returns at once.
void showItems(const QList<QUrl> &files);

} // namespace KSTFileManagerReveal
