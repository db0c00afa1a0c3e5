#pragma once

#include "media/KSTMovie.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class KSTPlaylist;
class QListWidget;

// A plain list standing in for the playlist drawer below the player pane until the window hosts the full drawer of
// drawer/: the playlist's titles, shown or hidden, and the window's requests to scroll to a movie and to flash
// the rows of movies just loaded, kept for whoever inspects the drawer.
//
// Threads: main thread only. A child widget of the player window; the playlist is watched weakly.
class KSTPlaylistDrawerStandIn final : public QWidget
{
    Q_OBJECT

public:
    KSTPlaylistDrawerStandIn(KSTPlaylist &playlist, QWidget *parent = nullptr);

    // Shown (true) or hidden; `completion` runs once the change is made.
    void setVisible(bool visible, const std::function<void()> &completion);
    using QWidget::setVisible;
    void toggleVisibility();
    // Scrolls to the movie's row once the list shows the playlist as it is now.
    void scrollToMovieAfterReload(const KSTMoviePtr &movie, const std::function<void()> &completion);
    void flashRowsForMovies(const QList<KSTMoviePtr> &movies);

    QStringList titles() const;
    int visibilityRequests() const { return m_visibilityRequests; }
    KSTMoviePtr scrolledMovie() const { return m_scrolledMovie; }
    const QList<KSTMoviePtr> &flashedMovies() const { return m_flashedMovies; }

private:
    void reload();

    QPointer<KSTPlaylist> m_playlist;
    QListWidget *m_list;
    int m_visibilityRequests = 0;
    KSTMoviePtr m_scrolledMovie;
    QList<KSTMoviePtr> m_flashedMovies;
};
