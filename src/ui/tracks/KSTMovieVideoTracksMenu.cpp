/*
 * Gives the shared indexed-tracks menu a Kind that describes video tracks: how to list a movie's
 * tracks, read and set its selected video index, which signal reports a change, how to title an
 * item and when two tracks count as the same. Both constructors pass that Kind to the base menu.
 * createWithMovies asks matchingSelection with the same Kind whether the movies can share one
 * menu.
 */
#include "ui/tracks/KSTMovieVideoTracksMenu.h"

KSTMovieVideoTracksMenu::KSTMovieVideoTracksMenu(const KSTMoviePtr &movie, QWidget *parent)
    : KSTMovieIndexedTracksMenu(kind(), movie, parent)
{
}

KSTMovieVideoTracksMenu::KSTMovieVideoTracksMenu(const QList<KSTMoviePtr> &movies, const QList<quint64> &selection,
                                                 QWidget *parent)
    : KSTMovieIndexedTracksMenu(kind(), movies, selection, parent)
{
}

std::unique_ptr<KSTMovieVideoTracksMenu> KSTMovieVideoTracksMenu::createWithMovies(const QList<KSTMoviePtr> &movies,
                                                                                   QWidget *parent)
{
    const std::optional<QList<quint64>> selection = matchingSelection(kind(), movies);
    // Without a common selection the caller gets a null pointer instead of a menu.
    if (!selection)
        return nullptr;
    return std::unique_ptr<KSTMovieVideoTracksMenu>(new KSTMovieVideoTracksMenu(movies, *selection, parent));
}

KSTMovieIndexedTracksMenu::Kind KSTMovieVideoTracksMenu::kind()
{
    return {
        [](const KSTMovie &movie) {
            const KSTVideoTrackList video = movie.videoTracks();
            // The video list is turned into a plain track list, so the base menu treats every kind
            // alike.
            return KSTTrackList(video.begin(), video.end());
        },
        &KSTMovie::selectedVideoTrackIndex,
        &KSTMovie::setSelectedVideoTrackIndex,
        &KSTMovie::selectedVideoTrackIndexChanged,
        [](const KSTTrack &track, quint64 index) {
            // The casts here and in the matcher rely on this Kind's list holding only the video
            // tracks listed above.
            const QSizeF size = static_cast<const KSTVideoTrack &>(track).dimensions();
            // Each side is rounded before printing: for example 1919.6 by 1080.4 gives
            // "1920x1080".
            const QString dimensions = QStringLiteral("%1x%2").arg(qRound64(size.width())).arg(qRound64(size.height()));
            const QString language = track.languageNameWithLocale(QStringLiteral("en"));
            // The index counts from zero, so index 0 with English reads "Track 1 (1920x1080,
            // English)", and without a language "Track 1 (1920x1080)".
            return language.isEmpty() ? tr("Track %1 (%2)").arg(index + 1).arg(dimensions)
                                      : tr("Track %1 (%2, %3)").arg(index + 1).arg(dimensions, language);
        },
        [](const KSTTrack &track, const KSTTrack &other) {
            // The title shows the language name, but matching compares the language code.
            return static_cast<const KSTVideoTrack &>(track).dimensions()
                == static_cast<const KSTVideoTrack &>(other).dimensions()
                && track.streamIndex() == other.streamIndex() && track.languageCode() == other.languageCode();
        },
        tr("No Video Tracks"),
    };
}
