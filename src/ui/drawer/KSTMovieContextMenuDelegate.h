#pragma once

#include "media/KSTAudioTrack.h"
#include "media/KSTMovie.h"
#include "media/KSTSubtitleTrack.h"
#include "media/KSTVideoTrack.h"
#include "util/KSTIndexSet.h"

#include <optional>

// Tells the movie context menu which rows it acts on and which tracks playback serves. Implemented by a QObject
// (the drawer); held weakly. Asked on the main thread while the menu is about to show or acts.
class KSTMovieContextMenuDelegate
{
public:
    virtual ~KSTMovieContextMenuDelegate() = default;

    // Indexes into the playlist, or none when no playlist row is concerned.
    virtual std::optional<KSTIndexSet> selectedPlaylistIndexesForContextMenu() = 0;
    // Indexes into the history, or none when no history row is concerned.
    virtual std::optional<KSTIndexSet> selectedHistoryIndexesForContextMenu() = 0;
    // The tracks playback serves for the movie; null unless it is the movie playing.
    virtual KSTAudioTrackPtr selectedAudioTrackForMovie(const KSTMoviePtr &movie) = 0;
    virtual KSTVideoTrackPtr selectedVideoTrackForMovie(const KSTMoviePtr &movie) = 0;
    virtual KSTSubtitleTrackPtr selectedSubtitleTrackForMovie(const KSTMoviePtr &movie) = 0;
};
