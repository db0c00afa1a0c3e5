/*
 * Describes a movie's subtitle tracks for a cast load request, each as a WebVTT text track whose
 * content id is the base URL plus "/subtitles/<index>". The movie-based lookup checks the index
 * and the codec before handing the track to the track-based builder, which the list builder also
 * uses for every track.
 */
#include "cast/KSTMovieCastTracks.h"

#include "media/KSTMovie.h"

namespace {

// An empty name or code is left out of the track description rather than sent as an empty string.
std::optional<QString> presentOrNone(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

std::optional<HYMediaTrack> KSTMovieCastTracks::hy_subtitleTrackForIndex(const KSTMovie &movie, qint64 index,
                                                                         const QString &baseURLString)
{
    const KSTSubtitleTrackList tracks = movie.subtitleTracks();
    // The range is checked before at(), so a negative index such as -1 or one past the end gives
    // none.
    if (index < 0 || index >= tracks.size())
        return std::nullopt;
    const KSTSubtitleTrackPtr &track = tracks.at(index);
    // Only text tracks can be served as WebVTT; a track of any other codec gives none.
    if (track->codecType() != KSTSubtitleTrack::CodecType::Text)
        return std::nullopt;
    return KSTMovieCastTracks::hy_subtitleTrackForIndex(index, baseURLString, track);
}

HYMediaTrack KSTMovieCastTracks::hy_subtitleTrackForIndex(qint64 index, const QString &baseURLString,
                                                          const KSTSubtitleTrackPtr &track)
{
    QString base = baseURLString;
    while (base.endsWith(u'/') && !base.endsWith(QLatin1String("://")))
        base.chop(1);
    const QString contentID = base + QStringLiteral("/subtitles/%1").arg(index);
    // The track id is the movie's subtitle index, the same number that appears in the content
    // path.
    return HYMediaTrack(index, contentID, QStringLiteral("text/vtt"), 0, 0,
                        presentOrNone(track->languageNameWithLocale(QStringLiteral("en"))),
                        presentOrNone(track->languageCode()));
}

QList<HYMediaTrack> KSTMovieCastTracks::hy_mediaSubtitleTracksForBaseURLString(const KSTMovie &movie,
                                                                               const QString &baseURLString)
{
    QList<HYMediaTrack> descriptions;
    const KSTSubtitleTrackList tracks = movie.subtitleTracks();
    for (qsizetype index = 0; index < tracks.size(); ++index)
        descriptions.append(KSTMovieCastTracks::hy_subtitleTrackForIndex(index, baseURLString, tracks.at(index)));
    return descriptions;
}
