#include "ui/drawer/KSTPlaylistRowModel.h"

#include "playback/KSTPlaylist.h"
#include "playback/KSTPlaylistHistory.h"
#include "util/KSTLog.h"

#include <QSet>

#include <algorithm>
#include <cmath>

KSTPlaylistRowModel::KSTPlaylistRowModel(KSTPlaylist &playlist, QObject *parent)
    : QAbstractListModel(parent)
    , m_playlist(&playlist)
    , m_history(playlist.playlistHistory())
{
    connect(&playlist, &KSTPlaylist::itemsChanged, this, &KSTPlaylistRowModel::setNeedsReload);
    if (m_history)
        connect(m_history, &KSTPlaylistHistory::itemsChanged, this, &KSTPlaylistRowModel::setNeedsReload);
    connect(&playlist, &KSTPlaylist::selectionIndexesChanged, this, [this] {
        if (m_rowCount > 0)
            emit dataChanged(index(0), index(m_rowCount - 1), {TextAlphaRole, SelectedMovieRole, Qt::FontRole});
        emit playlistSelectionChanged();
    });
    m_rowCount = int(historyCount() + playlistCount());
    watchMovies();
}

int KSTPlaylistRowModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rowCount;
}

qsizetype KSTPlaylistRowModel::historyCount() const
{
    return m_history ? m_history->items().size() : 0;
}

qsizetype KSTPlaylistRowModel::playlistCount() const
{
    return m_playlist ? m_playlist->count() : 0;
}

KSTPlaylistRowModel::Item KSTPlaylistRowModel::itemAtRow(qsizetype row) const
{
    const qsizetype history = historyCount();
    if (row < 0)
        return {};
    if (row < history)
        return m_history->items().at(row);
    if (row - history < playlistCount())
        return m_playlist->items().at(row - history);
    return {};
}

QVariant KSTPlaylistRowModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const Item item = itemAtRow(index.row());
    if (std::holds_alternative<std::monostate>(item)) {
        // The lists shrank since the last reload, which is on its way.
        KST_LOG_WARN(KSTLogContextGeneral, this, "Caught exception: row %d beyond %lld history and %lld playlist items",
                     index.row(), qlonglong(historyCount()), qlonglong(playlistCount()));
        return {};
    }
    if (const auto *entry = std::get_if<KSTRecentlyOpenedMoviePtr>(&item)) {
        switch (role) {
        case Qt::DisplayRole:
            return (*entry)->title();
        case ProgressRole:
            return 0.0;
        case TextAlphaRole:
            return 0.4;
        case SelectedMovieRole:
            return false;
        default:
            return {};
        }
    }
    const KSTMoviePtr &movie = std::get<KSTMoviePtr>(item);
    const bool selected = m_playlist->selectedMovie() == movie;
    switch (role) {
    case Qt::DisplayRole:
        return movie->title();
    case ProgressRole: {
        const double progress = movie->relativeProgress();
        return std::isfinite(progress) ? progress : 0.0;
    }
    case TextAlphaRole:
        return selected ? 0.9 : 0.8;
    case SelectedMovieRole:
        return selected;
    default:
        return {};
    }
}

void KSTPlaylistRowModel::setNeedsReload()
{
    if (m_reloadPending)
        return;
    m_reloadPending = true;
    QMetaObject::invokeMethod(this, &KSTPlaylistRowModel::reload, Qt::QueuedConnection);
}

void KSTPlaylistRowModel::reloadNow()
{
    m_reloadPending = true;
    reload();
}

void KSTPlaylistRowModel::reload()
{
    // A queued call left over after reloadNow() finds nothing pending.
    if (!m_reloadPending)
        return;
    m_reloadPending = false;
    const int old = m_rowCount;
    beginResetModel();
    m_rowCount = int(historyCount() + playlistCount());
    watchMovies();
    endResetModel();
    emit reloaded(old);
}

void KSTPlaylistRowModel::watchMovies()
{
    // The connections are kept in place: only movies new to the list are connected and only those gone are
    // disconnected, so a reload of a long list after a few changes stays cheap.
    QSet<const KSTMovie *> current;
    if (m_playlist) {
        current.reserve(m_playlist->count());
        for (const KSTMoviePtr &movie : m_playlist->items()) {
            const KSTMovie *raw = movie.get();
            if (current.contains(raw))
                continue;
            current.insert(raw);
            auto kept = m_movieConnections.find(raw);
            // A movie freed since has lost its connections, and a new one may have its address.
            if (kept != m_movieConnections.end()
                && std::all_of(kept->begin(), kept->end(), [](const auto &connection) { return bool(connection); }))
                continue;
            const auto changed = [this, raw] { movieChanged(raw); };
            m_movieConnections.insert(raw,
                                      {connect(raw, &KSTMovie::relativeProgressChanged, this, changed),
                                       connect(raw, &KSTMovie::titleChanged, this, changed)});
        }
    }
    for (auto it = m_movieConnections.begin(); it != m_movieConnections.end();) {
        if (current.contains(it.key())) {
            ++it;
            continue;
        }
        for (const QMetaObject::Connection &connection : std::as_const(*it))
            disconnect(connection);
        it = m_movieConnections.erase(it);
    }
}

void KSTPlaylistRowModel::movieChanged(const KSTMovie *movie)
{
    // The coming reset redraws every row anyway, and the rows may not match the list until then.
    if (m_reloadPending)
        return;
    const auto &items = m_playlist->items();
    const auto found =
        std::find_if(items.begin(), items.end(), [movie](const KSTMoviePtr &item) { return item.get() == movie; });
    const qsizetype row = historyCount() + (found - items.begin());
    if (found != items.end() && row < m_rowCount)
        emit dataChanged(index(int(row)), index(int(row)), {Qt::DisplayRole, ProgressRole});
}
