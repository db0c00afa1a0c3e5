#pragma once

// The text-track descriptions a movie gives a cast receiver in its media load request.

#include <QList>
#include <QString>

#include <optional>

#include "cast/halyard/HYMediaTrack.h"
#include "media/KSTSubtitleTrack.h"

class KSTMovie;

namespace KSTMovieCastTracks {

// The description of the movie's subtitle track at `index`: none for a track that is not plain text or an index
// outside the movie's subtitle tracks.
std::optional<HYMediaTrack> hy_subtitleTrackForIndex(const KSTMovie &movie, qint64 index, const QString &baseURLString);
// The description of a track served as "<base>/subtitles/<index>" (exactly one slash between the two), WebVTT,
// named in English and tagged with the track's language, both only when known.
HYMediaTrack hy_subtitleTrackForIndex(qint64 index, const QString &baseURLString, const KSTSubtitleTrackPtr &track);
// One description per subtitle track of the movie, text or not, with its position as index. Kept as this
// header's operation for a sender that offers every track; Kestro's cast session names the one it serves.
QList<HYMediaTrack> hy_mediaSubtitleTracksForBaseURLString(const KSTMovie &movie, const QString &baseURLString);

} // namespace KSTMovieCastTracks
