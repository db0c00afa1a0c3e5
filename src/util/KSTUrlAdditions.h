#pragma once

#include <QUrl>

namespace KSTUrlAdditions {

// True when `url`'s file name is the other URL's file name without its extension, followed by a dot and more
// (case-insensitive): Movie.en.srt and Movie.srt go with movie.mkv; a file with the same name
// (Movie.mkv itself) and Movies.srt do not.
bool nv_matchesBaseNameOfURL(const QUrl &url, const QUrl &other);

} // namespace KSTUrlAdditions
