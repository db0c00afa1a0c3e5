#pragma once

#include "media/KSTMovie.h"
#include "media/KSTTrack.h"

#include <QList>

#include <array>

class QMenu;

// The track submenus of the drawer's row context menu, made of the track menus the player pane uses.
// Main thread only.
namespace KSTMovieContextTrackMenus {

// The audio, video and subtitle menus for the movies (never none): a single movie's menus check the tracks
// playback serves (`servedTracks`, audio/video/subtitle, each may be null); a menu for several movies is null
// when their tracks do not match. The caller owns the menus.
std::array<QMenu *, 3> make(const QList<KSTMoviePtr> &movies, const std::array<KSTTrackPtr, 3> &servedTracks);

} // namespace KSTMovieContextTrackMenus
