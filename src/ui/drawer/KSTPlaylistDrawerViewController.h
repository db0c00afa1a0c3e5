#pragma once

#include "media/KSTMovie.h"
#include "playback/KSTPlaylist.h"
#include "ui/drawer/KSTMovieContextMenuController.h"
#include "ui/drawer/KSTPlaylistDrawerDelegate.h"
#include "ui/drawer/KSTPlaylistDrawerSizing.h"
#include "ui/drawer/KSTPlaylistRowModel.h"
#include "ui/drawer/KSTPlaylistTableViewDelegate.h"
#include "ui/drop/NVDragDelegationView.h"
#include "util/KSTWeakDelegate.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <optional>

class KSTMoviePlayer;
class KSTPlaylistTableView;
class QAction;
class QMimeData;

// The playlist drawer, the lower pane of a player window: one table listing the window's history entries and
// then its playlist (KSTPlaylistRowModel), kept in step with both lists by coalesced reloads. Opens and closes,
// plays the chosen row (double click, Return, Enter), deletes the selected rows of both lists, scrolls to and
// flashes the rows of movies for the window controller. Rows are dragged out as file URLs with their table rows;
// in this table history rows are copied into the playlist and playlist rows moved; dropped movies are inserted
// at the drop row and dropped subtitles attached to the movie they are dropped on.
//
// Threads: main thread only. Owns its root widget (`view()`) until the window takes it into its layout, and the
// table and model inside it; the playlist, the player and the delegate belong to the window and are held weakly.
// Made and owned by the window controller (a QObject child).
class KSTPlaylistDrawerViewController final : public QObject,
                                              public KSTPlaylistTableViewDelegate,
                                              public KSTMovieContextMenuDelegate
{
    Q_OBJECT

public:
    // The playlist's history is read once, here.
    KSTPlaylistDrawerViewController(KSTPlaylist &playlist, KSTMoviePlayer *player, QObject *parent = nullptr);
    ~KSTPlaylistDrawerViewController() override;

    void setDelegate(KSTPlaylistDrawerDelegate *delegate) { m_delegate.reset(delegate); }

    // The drawer's root widget; drops beside the table go to its dragging-destination delegate.
    NVDragDelegationView *view() const { return m_view; }
    KSTPlaylistTableView *tableView() const { return m_table; }
    KSTPlaylistRowModel *rowModel() const { return m_model; }
    // The Delete action (Delete and Backspace on the table), enabled while a row is selected.
    QAction *deleteAction() const { return m_deleteAction; }
    // The row context menu, with the pane's track menus (KSTMovieContextTrackMenus).
    KSTMovieContextMenuController *movieContextMenuController() const { return m_contextMenu; }

    // Opens or closes the drawer; with the current value only `completion` runs. `completion` runs once.
    void setVisible(bool visible, const std::function<void()> &completion);
    void setVisible(bool visible) { setVisible(visible, {}); }
    void toggleVisibility() { setVisible(!isVisible()); }
    bool isVisible() const { return m_sizing->isVisible(); }
    // The drawer's height; the window calls sizing().placeInWindow() once the view is in its layout.
    KSTPlaylistDrawerSizing &sizing() const { return *m_sizing; }

    // The movie is in the playlist and its row exists in the table now.
    bool canScrollToMovie(const KSTMoviePtr &movie) const;
    // Scrolls the movie's row into view (animated); a movie not in the playlist does nothing and `completion`
    // is not called.
    void scrollToMovie(const KSTMoviePtr &movie, const std::function<void()> &completion);
    // The same after the next reload, or now when no list changed since the last one; the completion replaces
    // any earlier one waiting for a reload.
    void scrollToMovieAfterReload(const KSTMoviePtr &movie, const std::function<void()> &completion);
    // Flashes the rows of the movies that are on screen.
    void flashRowsForMovies(const QList<KSTMoviePtr> &movies);
    // After the window restored its lists: a pending reload is dropped and the table reloads at once.
    void restoreState();

    // Plays the clicked row, else the first selected row; a history row reopens its movie at the end.
    void selectPlaylistItem();
    // Removes the selected rows from the history and from the playlist.
    void deleteSelectedRows();

    // The data of a drag of the table rows: their table rows and the file URLs of their items; null for rows of
    // both lists or no row. The drawer keeps the dragged items until dragEnded().
    QMimeData *mimeDataForRows(const QList<int> &rows);
    void dragEnded();
    // Where a drop proposed above `proposedRow` lands, or none: never among the history rows; the table's own
    // rows only while their indexes still name the dragged items.
    std::optional<KSTPlaylistDropTarget> validateDrop(const QMimeData &data, int proposedRow, bool fromThisTable) const;
    // Performs the drop (validated again); false when nothing was taken.
    bool acceptDrop(const QMimeData &data, const KSTPlaylistDropTarget &target, bool fromThisTable);

    bool tableViewShouldRespondToKeyDownEvents(KSTPlaylistTableView &table) override;
    bool tableViewShouldHandleKeyDown(KSTPlaylistTableView &table, int key) override;
    // The current movie's row, else the first movie's; never a history row, which rests out of sight.
    int tableViewRowForKeyboardFocus(KSTPlaylistTableView &table) override;
    QMimeData *tableViewMimeDataForRows(KSTPlaylistTableView &table, const QList<int> &rows) override;
    void tableViewDragEnded(KSTPlaylistTableView &table) override;
    std::optional<KSTPlaylistDropTarget> tableViewValidateDrop(KSTPlaylistTableView &table, const QMimeData &data,
                                                               int proposedRow, bool fromThisTable) override;
    bool tableViewAcceptDrop(KSTPlaylistTableView &table, const QMimeData &data, const KSTPlaylistDropTarget &target,
                             bool fromThisTable) override;

    std::optional<KSTIndexSet> selectedPlaylistIndexesForContextMenu() override;
    std::optional<KSTIndexSet> selectedHistoryIndexesForContextMenu() override;
    KSTAudioTrackPtr selectedAudioTrackForMovie(const KSTMoviePtr &movie) override;
    KSTVideoTrackPtr selectedVideoTrackForMovie(const KSTMoviePtr &movie) override;
    KSTSubtitleTrackPtr selectedSubtitleTrackForMovie(const KSTMoviePtr &movie) override;

private:
    // The dragged table rows of this table's drag, while they still name the items dragged.
    std::optional<KSTIndexSet> ownDraggedRows(const QMimeData &data) const;
    KSTPlaylist::LoadCompletion presentingErrors();
    void tableDidReload(int oldRowCount);
    void playlistSelectionDidChange();
    // The height of the history rows, the table's snap offset.
    double historySnapOffset() const;
    qsizetype tableRowOfMovie(const KSTMoviePtr &movie) const;

    QPointer<KSTPlaylist> m_playlist;
    QPointer<KSTMoviePlayer> m_player;
    KSTWeakDelegate<KSTPlaylistDrawerDelegate> m_delegate;
    QPointer<NVDragDelegationView> m_view;
    KSTPlaylistTableView *m_table;
    KSTPlaylistRowModel *m_model;
    QAction *m_deleteAction;
    KSTMovieContextMenuController *m_contextMenu;
    KSTPlaylistDrawerSizing *m_sizing;
    int m_scrollToRowAfterReload = -1;
    std::function<void()> m_scrollToRowAfterReloadCompletion;
    // Rows to select once the table shows the moved items.
    QList<int> m_selectRowsAfterReload;
    // The items of the current row drag by table row.
    std::map<qint64, KSTPlaylistRowModel::Item> m_draggedItems;
};
