#pragma once

#include <QList>
#include <QUrl>

class QMimeData;

// What a window takes from dropped data: movies (movie files and folders) and subtitle files, each in the order
// of the data; everything else is ignored.
namespace KSTDroppedURLs {

QList<QUrl> acceptableMovieURLs(const QMimeData &data);
QList<QUrl> acceptableSubtitleURLs(const QMimeData &data);

} // namespace KSTDroppedURLs
