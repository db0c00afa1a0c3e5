#pragma once

#include <QString>
#include <QUrl>

// Which kind of item a URL names: the application's own type tables (movies, subtitle files, EyeTV recordings)
// plus the MIME database's video types.
namespace KSTURLTypes {

// Type identifiers the application checks against.
inline QString movieType()
{
    return QStringLiteral("public.movie");
}
inline QString subtitleType()
{
    return QStringLiteral("com.norva.kestro.subtitles");
}
inline QString eyeTVRecordingType()
{
    return QStringLiteral("com.elgato.eyetv.recording");
}

// Whether a type declared for the URL's path extension conforms to the type (by name only).
bool pathExtensionConformsToType(const QUrl &url, const QString &type);

// The scheme is "http" or "https", in any case.
bool isHTTPURL(const QUrl &url);
// A file URL whose extension conforms to the EyeTV recording type.
bool isEyeTVRecordingFileURL(const QUrl &url);
// A file URL whose extension, lower-cased, is "vob".
bool isVOBFileURL(const QUrl &url);

} // namespace KSTURLTypes
