#pragma once

#include "ui/tracks/KSTMovieIndexedTracksMenu.h"

#include <memory>

// The audio tracks of a movie ("Track 2 (English, 5.1)"), or "No Audio Tracks"; a choice sets the movie's
// selected audio track index. Used by the player pane's audio button, the movie context menu and the main menu.
// See KSTMovieIndexedTracksMenu for what is checked.
//
// Threads: main thread only. Owned by its parent widget or its creator.
class KSTMovieAudioTracksMenu final : public KSTMovieIndexedTracksMenu
{
    Q_OBJECT

public:
    // A menu for one movie (never none).
    explicit KSTMovieAudioTracksMenu(const KSTMoviePtr &movie, QWidget *parent = nullptr);
    // A menu for several movies, or none when their audio tracks differ in count, or at one index in layout,
    // stream index or language.
    static std::unique_ptr<KSTMovieAudioTracksMenu> createWithMovies(const QList<KSTMoviePtr> &movies,
                                                                     QWidget *parent = nullptr);

    // The track the current playback serves, or none; ignored by a several-movie menu.
    void setTrackSelectedByPlayback(const KSTAudioTrackPtr &track) { setPlaybackTrack(track); }

private:
    KSTMovieAudioTracksMenu(const QList<KSTMoviePtr> &movies, const QList<quint64> &selection, QWidget *parent);
    static Kind kind();
};
