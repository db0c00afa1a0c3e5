#include "ui/drop/KSTDroppedURLs.h"

#include "loading/KSTMovieLoader.h"
#include "media/KSTSubtitleTrack.h"

#include <QFileInfo>
#include <QMimeData>

QList<QUrl> KSTDroppedURLs::acceptableMovieURLs(const QMimeData &data)
{
    QList<QUrl> movies;
    for (const QUrl &url : data.urls()) {
        if (KSTMovieLoader::isValidMovieURL(url) || (url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir()))
            movies << url;
    }
    return movies;
}

QList<QUrl> KSTDroppedURLs::acceptableSubtitleURLs(const QMimeData &data)
{
    QList<QUrl> subtitles;
    for (const QUrl &url : data.urls()) {
        if (url.isLocalFile() && KSTSubtitleTrack::isFileSupported(url))
            subtitles << url;
    }
    return subtitles;
}
