#include "ui/drawer/KSTMovieContextTrackMenus.h"

#include "ui/tracks/KSTMovieAudioTracksMenu.h"
#include "ui/tracks/KSTMovieSubtitleTracksMenu.h"
#include "ui/tracks/KSTMovieVideoTracksMenu.h"

std::array<QMenu *, 3> KSTMovieContextTrackMenus::make(const QList<KSTMoviePtr> &movies,
                                                       const std::array<KSTTrackPtr, 3> &servedTracks)
{
    if (movies.size() != 1) {
        return {KSTMovieAudioTracksMenu::createWithMovies(movies).release(),
                KSTMovieVideoTracksMenu::createWithMovies(movies).release(),
                KSTMovieSubtitleTracksMenu::createWithMovies(movies).release()};
    }
    const KSTMoviePtr &movie = movies.first();
    auto *audio = new KSTMovieAudioTracksMenu(movie);
    audio->setTrackSelectedByPlayback(std::dynamic_pointer_cast<const KSTAudioTrack>(servedTracks[0]));
    auto *video = new KSTMovieVideoTracksMenu(movie);
    video->setTrackSelectedByPlayback(std::dynamic_pointer_cast<const KSTVideoTrack>(servedTracks[1]));
    auto *subtitles = new KSTMovieSubtitleTracksMenu(movie);
    subtitles->setTrackSelectedByPlayback(std::dynamic_pointer_cast<const KSTSubtitleTrack>(servedTracks[2]));
    return {audio, video, subtitles};
}
