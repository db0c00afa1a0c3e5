#pragma once

#include "playback/KSTMoviePlayer.h"
#include "playback/KSTMoviePlayerDelegate.h"
#include "playback/KSTPlaylist.h"
#include "util/KSTError.h"

#include <QObject>

// The player window's part of a playback: hands the playlist's selected movie to the player (from 0 when it
// was watched), asks the playlist for the next item when a movie ends, and on a quick toggle made on the
// receiver moves to the next item and plays on.
class TestWindow final : public QObject, public KSTMoviePlayerDelegate
{
    Q_OBJECT

public:
    TestWindow(KSTMoviePlayer &player, KSTPlaylist &playlist)
        : m_player(player)
        , m_playlist(playlist)
    {
        player.setDelegate(this);
        playlist.setPlayer(&player);
        QObject::connect(&playlist, &KSTPlaylist::selectionChanged, this, [this] {
            const KSTMoviePtr movie = m_playlist.selectedMovie();
            m_player.setMovie(movie);
            if (movie && movie->isWatched())
                m_player.setPosition(0);
        });
    }

    QStringList finishedTitles;
    QList<KSTError> errors;

    void moviePlayerDidFinish(KSTMoviePlayer &player) override
    {
        finishedTitles << (player.movie() ? player.movie()->title() : QString());
        m_playlist.playbackDidFinish();
    }
    void moviePlayerNeedsAuthenticationForDevice(KSTMoviePlayer &, const std::shared_ptr<KSTRemoteDevice> &,
                                                 bool) override
    {
    }
    void moviePlayerDidFailWithError(KSTMoviePlayer &, const KSTError &error) override { errors << error; }
    void moviePlayerDidRecieveExternalPlayPausePlayChange(KSTMoviePlayer &player) override
    {
        if (!m_playlist.canSelectNext())
            return;
        m_playlist.goForward();
        player.setPlaying(true);
    }

private:
    KSTMoviePlayer &m_player;
    KSTPlaylist &m_playlist;
};
