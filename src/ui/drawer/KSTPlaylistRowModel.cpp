#include "ui/drawer/KSTPlaylistRowModel.h"

#include "playback/KSTPlaylist.h"
#include "playback/KSTPlaylistHistory.h"
#include "util/KSTLog.h"
#include "util/KSTMainThread.h"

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

Qt::ItemFlags KSTPlaylistRowModel::flags(const QModelIndex &index) const
{
    const Qt::ItemFlags flags = QAbstractListModel::flags(index);
    return index.isValid() ? flags | Qt::ItemIsDragEnabled : flags;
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
            return 0.6;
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
    KSTMainThread::post(this, [this] { reload(); });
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
    // disconnected, so a reload of a long list after a few changes stays cheap. Gone movies leave before new ones
    // come, so a list of steady length never grows the hash.
    const quint64 reload = ++m_reloads;
    const QList<KSTMoviePtr> items = m_playlist ? m_playlist->items() : QList<KSTMoviePtr>();
    QList<qsizetype> added;
    for (qsizetype index = 0; index < items.size(); ++index) {
        const KSTMoviePtr &movie = items.at(index);
        const auto watched = m_watchedMovies.find(movie.get());
        if (watched == m_watchedMovies.end()) {
            added << index;
            continue;
        }
        if (watched->reload == reload)
            continue; // listed twice: the first row is its row
        // Another owner: the movie watched was freed and this one took its address.
        if (watched->movie.owner_before(movie) || movie.owner_before(watched->movie)) {
            m_watchedMovies.erase(watched);
            added << index;
            continue;
        }
        watched->index = index;
        watched->reload = reload;
    }
    m_watchedMovies.removeIf([reload](const auto &entry) {
        const WatchedMovie &watched = entry.value();
        if (watched.reload == reload)
            return false;
        disconnect(watched.progress);
        disconnect(watched.title);
        return true;
    });
    for (const qsizetype index : std::as_const(added)) {
        const KSTMoviePtr &movie = items.at(index);
        const KSTMovie *raw = movie.get();
        if (m_watchedMovies.contains(raw))
            continue; // listed twice
        const auto changed = [this, raw] { movieChanged(raw); };
        m_watchedMovies.insert(raw,
                               {movie, connect(raw, &KSTMovie::relativeProgressChanged, this, changed),
                                connect(raw, &KSTMovie::titleChanged, this, changed), index, reload});
    }
}

void KSTPlaylistRowModel::movieChanged(const KSTMovie *movie)
{
    // The coming reset redraws every row anyway, and the rows may not match the list until then.
    if (m_reloadPending)
        return;
    const auto watched = m_watchedMovies.constFind(movie);
    if (watched == m_watchedMovies.cend())
        return;
    const qsizetype row = historyCount() + watched->index;
    if (row < m_rowCount)
        emit dataChanged(index(int(row)), index(int(row)), {Qt::DisplayRole, ProgressRole});
}
