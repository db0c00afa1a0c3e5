#pragma once

#include "ui/tracks/KSTMovieIndexedTracksMenu.h"

#include <memory>

// The video tracks of a movie ("Track 1 (1920x1080, English)"), or "No Video Tracks"; a choice sets the movie's
// selected video track index. Used by the movie context menu and the main menu. See KSTMovieIndexedTracksMenu
// for what is checked.
//
// Threads: main thread only. Owned by its parent widget or its creator.
class KSTMovieVideoTracksMenu final : public KSTMovieIndexedTracksMenu
{
    Q_OBJECT

public:
    // A menu for one movie (never none).
    explicit KSTMovieVideoTracksMenu(const KSTMoviePtr &movie, QWidget *parent = nullptr);
    // A menu for several movies, or none when their video tracks differ in count, or at one index in dimensions,
    // stream index or language.
    static std::unique_ptr<KSTMovieVideoTracksMenu> createWithMovies(const QList<KSTMoviePtr> &movies,
                                                                     QWidget *parent = nullptr);

    // The track the current playback serves, or none; ignored by a several-movie menu.
    void setTrackSelectedByPlayback(const KSTVideoTrackPtr &track) { setPlaybackTrack(track); }

private:
    KSTMovieVideoTracksMenu(const QList<KSTMoviePtr> &movies, const QList<quint64> &selection, QWidget *parent);
    static Kind kind();
};
