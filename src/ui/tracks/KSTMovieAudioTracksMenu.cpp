#include "ui/tracks/KSTMovieAudioTracksMenu.h"

KSTMovieAudioTracksMenu::KSTMovieAudioTracksMenu(const KSTMoviePtr &movie, QWidget *parent)
    : KSTMovieIndexedTracksMenu(kind(), movie, parent)
{
}

KSTMovieAudioTracksMenu::KSTMovieAudioTracksMenu(const QList<KSTMoviePtr> &movies, const QList<quint64> &selection,
                                                 QWidget *parent)
    : KSTMovieIndexedTracksMenu(kind(), movies, selection, parent)
{
}

std::unique_ptr<KSTMovieAudioTracksMenu> KSTMovieAudioTracksMenu::createWithMovies(const QList<KSTMoviePtr> &movies,
                                                                                   QWidget *parent)
{
    const std::optional<QList<quint64>> selection = matchingSelection(kind(), movies);
    if (!selection)
        return nullptr;
    return std::unique_ptr<KSTMovieAudioTracksMenu>(new KSTMovieAudioTracksMenu(movies, *selection, parent));
}

KSTMovieIndexedTracksMenu::Kind KSTMovieAudioTracksMenu::kind()
{
    return {
        [](const KSTMovie &movie) {
            const KSTAudioTrackList audio = movie.audioTracks();
            return KSTTrackList(audio.begin(), audio.end());
        },
        &KSTMovie::selectedAudioTrackIndex,
        &KSTMovie::setSelectedAudioTrackIndex,
        &KSTMovie::selectedAudioTrackIndexChanged,
        [](const KSTTrack &track, quint64 index) {
            return static_cast<const KSTAudioTrack &>(track).localizedTitleForIndex(index);
        },
        [](const KSTTrack &track, const KSTTrack &other) {
            return static_cast<const KSTAudioTrack &>(track).type() == static_cast<const KSTAudioTrack &>(other).type()
                && track.streamIndex() == other.streamIndex() && track.languageCode() == other.languageCode();
        },
        tr("No Audio Tracks"),
    };
}
