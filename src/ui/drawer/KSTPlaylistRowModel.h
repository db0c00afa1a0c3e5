#pragma once

#include "media/KSTMovie.h"
#include "playback/KSTRecentlyOpenedMovie.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>

#include <memory>
#include <variant>

class KSTPlaylist;
class KSTPlaylistHistory;

// The drawer's rows: the H history entries first, then the P playlist movies; row r ≥ H is playlist index
// r − H. The row count is the one taken at the last reload, while `data` reads the lists as they are now, so a
// row past the current lists reads as empty (with a warning). List changes are coalesced: any number of them
// in one pass of the event loop give one model reset. Changes of the playlist's selection and of a movie's
// progress or title only repaint.
//
// Threads: main thread only. The playlist and its history belong to the window and are held weakly. Made and owned
// by the drawer's controller (a QObject child).
class KSTPlaylistRowModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        // double: the movie's relative progress for the pie; 0 for history rows and movies not read.
        ProgressRole = Qt::UserRole + 1,
        // double: the title's alpha on the table's background: 0.6 history (dimmer than the movies, still above
        // 4.5:1), 0.9 the playlist's selected movie, 0.8 other movies.
        TextAlphaRole,
        // bool: the row shows the playlist's selected movie (drawn bold).
        SelectedMovieRole,
    };

    using Item = std::variant<std::monostate, KSTRecentlyOpenedMoviePtr, KSTMoviePtr>;

    explicit KSTPlaylistRowModel(KSTPlaylist &playlist, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // Every row can be dragged: without the flag the view selects across the rows the pointer passes instead.
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // H and P as the lists are now.
    qsizetype historyCount() const;
    qsizetype playlistCount() const;
    // The item of the row by the current lists; empty past their ends.
    Item itemAtRow(qsizetype row) const;

    // Asks for a reload in the next pass of the event loop (several requests give one).
    void setNeedsReload();
    // Drops a pending reload and resets at once.
    void reloadNow();
    // A list changed since the last reload.
    bool isReloadPending() const { return m_reloadPending; }

signals:
    // The model was reset from the lists; `oldRowCount` was the count before.
    void reloaded(int oldRowCount);
    // The playlist's selected movie changed.
    void playlistSelectionChanged();

private:
    // A movie of the list as of the last reload, with its progress and title connections.
    struct WatchedMovie
    {
        // Weak, which keeps its control block allocated: a new movie at the address of a freed one has another.
        std::weak_ptr<KSTMovie> movie;
        QMetaObject::Connection progress;
        QMetaObject::Connection title;
        // Its first playlist index.
        qsizetype index = 0;
        // The reload that last found it in the list.
        quint64 reload = 0;
    };

    void reload();
    void movieChanged(const KSTMovie *movie);
    void watchMovies();

    QPointer<KSTPlaylist> m_playlist;
    QPointer<KSTPlaylistHistory> m_history;
    int m_rowCount = 0;
    bool m_reloadPending = false;
    quint64 m_reloads = 0;
    QHash<const KSTMovie *, WatchedMovie> m_watchedMovies;
};
