#include "ui/KSTPlaylistDrawerStandIn.h"

#include "playback/KSTPlaylist.h"

#include <QListWidget>
#include <QVBoxLayout>

KSTPlaylistDrawerStandIn::KSTPlaylistDrawerStandIn(KSTPlaylist &playlist, QWidget *parent)
    : QWidget(parent)
    , m_playlist(&playlist)
    , m_list(new QListWidget(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    connect(&playlist, &KSTPlaylist::itemsChanged, this, &KSTPlaylistDrawerStandIn::reload);
    reload();
}

void KSTPlaylistDrawerStandIn::setVisible(bool visible, const std::function<void()> &completion)
{
    ++m_visibilityRequests;
    setVisible(visible);
    if (completion)
        completion();
}

void KSTPlaylistDrawerStandIn::toggleVisibility()
{
    setVisible(isHidden(), {});
}

void KSTPlaylistDrawerStandIn::scrollToMovieAfterReload(const KSTMoviePtr &movie,
                                                        const std::function<void()> &completion)
{
    m_scrolledMovie = movie;
    if (m_playlist) {
        const qsizetype row = m_playlist->items().indexOf(movie);
        if (row >= 0)
            m_list->scrollToItem(m_list->item(int(row)));
    }
    if (completion)
        completion();
}

void KSTPlaylistDrawerStandIn::flashRowsForMovies(const QList<KSTMoviePtr> &movies)
{
    m_flashedMovies = movies;
}

QStringList KSTPlaylistDrawerStandIn::titles() const
{
    QStringList titles;
    for (int row = 0; row < m_list->count(); ++row)
        titles << m_list->item(row)->text();
    return titles;
}

void KSTPlaylistDrawerStandIn::reload()
{
    m_list->clear();
    if (!m_playlist)
        return;
    for (const KSTMoviePtr &movie : m_playlist->items())
        m_list->addItem(movie->title());
}
