#include "media/KSTURLTypes.h"

#include <QFileInfo>

#include <QMimeDatabase>
#include <QSet>
#include <algorithm>

namespace {

// Movie extensions, including the containers the MIME database does not file under video/* (rmvb, asf, mxf, …).
const QSet<QString> &movieExtensions()
{
    static const QSet<QString> extensions = {
        "3g2", "3gp", "asf",  "avi",  "divx", "dv",  "evo", "f4v",  "flv",  "m1v", "m2t", "m2ts",
        "m2v", "m4v", "mk3d", "mkv",  "mov",  "mp4", "mpe", "mpeg", "mpg",  "mts", "mxf", "ogm",
        "ogv", "qt",  "rm",   "rmvb", "tp",   "trp", "ts",  "vob",  "webm", "wmv", "wtv", "xvid",
    };
    return extensions;
}

const QSet<QString> &subtitleExtensions()
{
    static const QSet<QString> extensions = {"srt", "ass", "ssa", "vtt", "sub", "idx", "sup"};
    return extensions;
}

QString extensionOf(const QUrl &url)
{
    return QFileInfo(url.path()).suffix().toLower();
}

bool isVideoMimeType(const QMimeType &type)
{
    if (type.name().startsWith(QLatin1String("video/")))
        return true;
    const QStringList ancestors = type.allAncestors();
    return std::any_of(ancestors.begin(), ancestors.end(),
                       [](const QString &name) { return name.startsWith(QLatin1String("video/")); });
}

// A name can match several types ("x.ts" is both a translation file and an MPEG transport stream), so every
// candidate counts.
bool nameHasVideoMimeType(const QString &fileName)
{
    const QList<QMimeType> candidates = QMimeDatabase().mimeTypesForFileName(fileName);
    return std::any_of(candidates.begin(), candidates.end(), isVideoMimeType);
}

} // namespace

namespace KSTURLTypes {

bool pathExtensionConformsToType(const QUrl &url, const QString &type)
{
    const QString extension = extensionOf(url);
    if (extension.isEmpty())
        return false;
    if (type == movieType())
        return movieExtensions().contains(extension) || nameHasVideoMimeType(QFileInfo(url.path()).fileName());
    if (type == subtitleType())
        return subtitleExtensions().contains(extension);
    if (type == eyeTVRecordingType())
        return extension == QLatin1String("eyetv");
    return false;
}

bool isHTTPURL(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool isEyeTVRecordingFileURL(const QUrl &url)
{
    return url.isLocalFile() && pathExtensionConformsToType(url, eyeTVRecordingType());
}

bool isVOBFileURL(const QUrl &url)
{
    return url.isLocalFile() && extensionOf(url) == QLatin1String("vob");
}

} // namespace KSTURLTypes
