#pragma once

#include "media/KSTMovie.h"

#include <QMenu>

#include <optional>

// The common body of the audio and the video track menu: one item per track of the movie, its tag the track's
// index, built once (the track list is not followed; the owner makes a new menu when the movie changes).
//
// A one-movie menu follows the movie's selected index and checks one item: the track playback serves when the
// owner told it, else the movie's choice (none for automatic choice). A several-movie menu is a snapshot of the
// movies' choices (on when they agree, mixed when not) and writes a choice into every movie.
//
// Threads: main thread only. Holds its movies strongly; owned by its parent widget or its creator.
class KSTMovieIndexedTracksMenu : public QMenu
{
    Q_OBJECT

public:
    // What sets the audio and the video menu apart.
    struct Kind
    {
        KSTTrackList (*tracks)(const KSTMovie &movie);
        quint64 (KSTMovie::*selectedIndex)() const;
        void (KSTMovie::*setSelectedIndex)(quint64 index);
        void (KSTMovie::*selectedIndexChanged)();
        QString (*title)(const KSTTrack &track, quint64 index);
        // Two tracks at one index of several movies stand for the same choice.
        bool (*matches)(const KSTTrack &track, const KSTTrack &other);
        QString noTracksTitle;
    };

    // The movie of a one-movie menu; none in a several-movie menu.
    const KSTMoviePtr &movie() const { return m_movie; }
    // The movies of a several-movie menu, in the order given; empty in a one-movie menu.
    const QList<KSTMoviePtr> &movies() const { return m_movies; }

    // Recomputes the check marks of a one-movie menu; does nothing in a several-movie menu.
    void updateSelection();
    // Writes the index into the movie, or into every movie. An index not below a movie's track count (a menu
    // older than the movie's tracks) is ignored with a warning for that movie.
    void selectTrack(quint64 index);

protected:
    // A one-movie menu, filled and checked.
    KSTMovieIndexedTracksMenu(Kind kind, const KSTMoviePtr &movie, QWidget *parent);
    // A several-movie menu over movies whose tracks match (see matchingSelection()); `selection` is the set of
    // their selected indexes.
    KSTMovieIndexedTracksMenu(Kind kind, const QList<KSTMoviePtr> &movies, const QList<quint64> &selection,
                              QWidget *parent);

    // The selected indexes of the movies when their tracks match index by index (automatic choice kept as
    // KSTMovieTrackIndexAutomaticInIndexSet), or none when they do not or there are no movies.
    static std::optional<QList<quint64>> matchingSelection(const Kind &kind, const QList<KSTMoviePtr> &movies);

    // One-movie menu: the track that playback serves, or none; checks its item in place of the movie's choice.
    void setPlaybackTrack(KSTTrackPtr track);

private:
    void populateMenuItems(const KSTMovie &movie);

    const Kind m_kind;
    KSTMoviePtr m_movie;
    QList<KSTMoviePtr> m_movies;
    KSTTrackPtr m_trackSelectedByPlayback;
};
