#include "ui/drawer/KSTPlaylistDrawerViewController.h"

#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaylistHistory.h"
#include "ui/drawer/KSTConstrainedClipView.h"
#include "ui/drawer/KSTMovieContextTrackMenus.h"
#include "ui/drawer/KSTPlaylistItemDelegate.h"
#include "ui/drawer/KSTPlaylistTableView.h"
#include "ui/drop/KSTDroppedURLs.h"
#include "ui/drop/NVDragDelegationView.h"
#include "util/KSTPlaylistIndexes.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QVBoxLayout>

KSTPlaylistDrawerViewController::KSTPlaylistDrawerViewController(KSTPlaylist &playlist, KSTMoviePlayer *player,
                                                                 QObject *parent)
    : QObject(parent)
    , m_playlist(&playlist)
    , m_player(player)
    , m_view(new NVDragDelegationView)
    , m_table(new KSTPlaylistTableView(m_view))
    , m_model(new KSTPlaylistRowModel(playlist, this))
    , m_deleteAction(new QAction(tr("Delete"), m_table))
    , m_contextMenu(new KSTMovieContextMenuController(playlist, this))
    , m_sizing(new KSTPlaylistDrawerSizing(
          *m_view, [this] { return m_table->rowHeight(); }, [this] { return m_model->playlistCount(); },
          [this] { return 2 * m_table->frameWidth(); }, this))
{
    auto *layout = new QVBoxLayout(m_view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
    m_view->hide();

    m_table->setModel(m_model);
    m_table->setItemDelegate(new KSTPlaylistItemDelegate(m_table));
    m_table->clipView().snapToOffset(0, false);
    m_table->clipView().setSnapToleranceAfterLiveScroll(0.75 * m_table->rowHeight());
    m_table->setDelegate(this);
    m_contextMenu->setDelegate(this);
    m_contextMenu->setTrackMenusFactory(&KSTMovieContextTrackMenus::make);
    m_table->setContextMenu(m_contextMenu->menu());
    connect(m_table, &KSTPlaylistTableView::rowDoubleClicked, this,
            &KSTPlaylistDrawerViewController::selectPlaylistItem);

    m_deleteAction->setShortcuts({QKeySequence::Delete, QKeySequence(Qt::Key_Backspace)});
    m_deleteAction->setShortcutContext(Qt::WidgetShortcut);
    m_deleteAction->setEnabled(false);
    m_table->addAction(m_deleteAction);
    connect(m_deleteAction, &QAction::triggered, this, &KSTPlaylistDrawerViewController::deleteSelectedRows);
    const auto updateDelete = [this] { m_deleteAction->setEnabled(m_table->selectionModel()->hasSelection()); };
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, updateDelete);
    connect(m_model, &QAbstractItemModel::modelReset, this, updateDelete);

    connect(m_model, &KSTPlaylistRowModel::reloaded, this, &KSTPlaylistDrawerViewController::tableDidReload);
    connect(m_model, &KSTPlaylistRowModel::playlistSelectionChanged, this,
            &KSTPlaylistDrawerViewController::playlistSelectionDidChange);
}

KSTPlaylistDrawerViewController::~KSTPlaylistDrawerViewController()
{
    // Still ours unless the window's layout took it (then the window deletes it, or did).
    if (m_view && !m_view->parent())
        delete m_view;
}

void KSTPlaylistDrawerViewController::setVisible(bool visible, const std::function<void()> &completion)
{
    m_sizing->setVisible(visible, completion);
}

qsizetype KSTPlaylistDrawerViewController::tableRowOfMovie(const KSTMoviePtr &movie) const
{
    if (!m_playlist || !movie)
        return -1;
    const qsizetype index = m_playlist->items().indexOf(movie);
    return index < 0 ? -1 : m_model->historyCount() + index;
}

bool KSTPlaylistDrawerViewController::canScrollToMovie(const KSTMoviePtr &movie) const
{
    const qsizetype row = tableRowOfMovie(movie);
    return row >= 0 && row < m_model->rowCount();
}

void KSTPlaylistDrawerViewController::scrollToMovie(const KSTMoviePtr &movie, const std::function<void()> &completion)
{
    const qsizetype row = tableRowOfMovie(movie);
    if (row >= 0)
        m_table->scrollRowToVisible(int(row), true, completion);
}

void KSTPlaylistDrawerViewController::scrollToMovieAfterReload(const KSTMoviePtr &movie,
                                                               const std::function<void()> &completion)
{
    // The lists may have been reloaded already (a load's completion comes after the reload its insertion asked
    // for): the table shows them as they are, so there is nothing to wait for.
    if (!m_model->isReloadPending()) {
        scrollToMovie(movie, completion);
        return;
    }
    m_scrollToRowAfterReloadCompletion = completion;
    const qsizetype row = tableRowOfMovie(movie);
    if (row >= 0)
        m_scrollToRowAfterReload = int(row);
}

void KSTPlaylistDrawerViewController::flashRowsForMovies(const QList<KSTMoviePtr> &movies)
{
    for (const KSTMoviePtr &movie : movies) {
        const qsizetype row = tableRowOfMovie(movie);
        if (row >= 0 && row < m_model->rowCount())
            m_table->flashRow(int(row));
    }
}

void KSTPlaylistDrawerViewController::restoreState()
{
    m_model->reloadNow();
}

namespace {

constexpr unsigned ResolveWithoutUserInteraction = 256;

// The item's URL, resolving an unresolved history reference once.
QUrl itemURL(const KSTPlaylistRowModel::Item &item)
{
    if (const auto *movie = std::get_if<KSTMoviePtr>(&item))
        return (*movie)->urlReference() ? (*movie)->urlReference()->url() : QUrl();
    const auto *entry = std::get_if<KSTRecentlyOpenedMoviePtr>(&item);
    const KSTURLReferencePtr reference = entry ? (*entry)->URLReference() : nullptr;
    if (!reference)
        return {};
    if (reference->url().isEmpty()) {
        KSTError ignored;
        reference->resolveURLWithOptions(ResolveWithoutUserInteraction, &ignored);
    }
    return reference->url();
}

} // namespace

void KSTPlaylistDrawerViewController::tableDidReload(int oldRowCount)
{
    if (!m_selectRowsAfterReload.isEmpty()) {
        QItemSelection selection;
        for (const int row : std::exchange(m_selectRowsAfterReload, {})) {
            if (row < m_model->rowCount())
                selection.select(m_model->index(row), m_model->index(row));
        }
        m_table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // The history rows stay above the resting position; rows arriving in an empty table do not animate it.
    KSTConstrainedClipView &clip = m_table->clipView();
    if (clip.state() == KSTConstrainedClipState::AtSnapOffset)
        clip.snapToOffset(historySnapOffset(), oldRowCount > 0);
    else
        clip.setSnapOffset(historySnapOffset());

    // Run now or by the sizing, a child of this drawer, once its animation ends.
    const auto scroll = [this] {
        const int row = std::exchange(m_scrollToRowAfterReload, -1);
        std::function<void()> completion = std::exchange(m_scrollToRowAfterReloadCompletion, nullptr);
        if (row >= 0)
            m_table->scrollRowToVisible(row, true, std::move(completion));
    };
    if (oldRowCount > 0)
        m_sizing->updateSizeForNumberOfRowsAdded(m_model->rowCount() - oldRowCount, scroll);
    else
        scroll();
}

double KSTPlaylistDrawerViewController::historySnapOffset() const
{
    return double(m_model->historyCount()) * m_table->rowHeight();
}

void KSTPlaylistDrawerViewController::playlistSelectionDidChange()
{
    // History rows in view leave it.
    if (m_table->clipView().state() == KSTConstrainedClipState::AboveSnapOffset)
        m_table->clipView().snapToOffset(historySnapOffset(), true);
    if (!m_playlist || m_playlist->count() < 2)
        return;
    const KSTMoviePtr movie = m_playlist->selectedMovie();
    if (canScrollToMovie(movie))
        scrollToMovie(movie, {});
    else
        scrollToMovieAfterReload(movie, {});
}

void KSTPlaylistDrawerViewController::selectPlaylistItem()
{
    int row = m_table->clickedRow();
    if (row < 0) {
        const QList<int> selected = m_table->selectedRowNumbers();
        if (selected.isEmpty())
            return;
        row = selected.first();
    }
    const KSTPlaylistRowModel::Item item = m_model->itemAtRow(row);
    if (const auto *entry = std::get_if<KSTRecentlyOpenedMoviePtr>(&item)) {
        const qsizetype countBefore = m_playlist->count();
        // The movie loads on the loader's threads and the playlist, whose life is not tied to this drawer's,
        // answers once it has: the answer may come after the drawer is gone.
        QPointer<KSTPlaylistDrawerViewController> self = this;
        m_playlist->restoreRecentlyOpenedMovie(
            *entry,
            [self, countBefore](const QList<KSTMoviePtr> &, const QList<KSTError> &errors, const QList<QUrl> &) {
                if (!self || !self->m_playlist)
                    return;
                if (!errors.isEmpty()) {
                    if (KSTPlaylistDrawerDelegate *delegate = self->m_delegate.get())
                        delegate->presentLoadErrors(errors);
                    return;
                }
                if (self->m_playlist->count() <= countBefore)
                    return;
                self->m_playlist->selectItemAtIndex(self->m_playlist->count() - 1);
                if (self->m_player)
                    self->m_player->setPlaying(true);
            });
        return;
    }
    if (std::holds_alternative<KSTMoviePtr>(item)) {
        m_playlist->selectItemAtIndex(row - m_model->historyCount());
        if (m_player)
            m_player->setPlaying(true);
    }
}

void KSTPlaylistDrawerViewController::deleteSelectedRows()
{
    // Both index sets are taken before anything is removed: removing history rows changes H.
    const qsizetype history = m_model->historyCount();
    const qsizetype playlist = m_model->playlistCount();
    QList<int> historyRows;
    KSTIndexSet playlistIndexes;
    for (const int row : m_table->selectedRowNumbers()) {
        if (row < history)
            historyRows << row;
        else if (row - history < playlist)
            playlistIndexes.insert(row - history);
    }
    if (KSTPlaylistHistory *historyList = m_playlist ? m_playlist->playlistHistory() : nullptr) {
        for (auto it = historyRows.crbegin(); it != historyRows.crend(); ++it)
            historyList->removeAt(*it);
    }
    if (m_playlist && !playlistIndexes.empty())
        m_playlist->removeItemsAtIndexes(playlistIndexes);
}

bool KSTPlaylistDrawerViewController::tableViewShouldRespondToKeyDownEvents(KSTPlaylistTableView &)
{
    return isVisible();
}

bool KSTPlaylistDrawerViewController::tableViewShouldHandleKeyDown(KSTPlaylistTableView &table, int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        selectPlaylistItem();
        return false;
    }
    if (key == Qt::Key_Down && !table.selectionModel()->hasSelection() && m_model->playlistCount() > 0) {
        const QModelIndex first = m_model->index(int(m_model->historyCount()));
        table.selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return false;
    }
    return true;
}

int KSTPlaylistDrawerViewController::tableViewRowForKeyboardFocus(KSTPlaylistTableView &)
{
    if (m_model->playlistCount() == 0)
        return -1;
    const qsizetype current = m_playlist ? tableRowOfMovie(m_playlist->selectedMovie()) : -1;
    return int(current >= 0 && current < m_model->rowCount() ? current : m_model->historyCount());
}

std::optional<KSTIndexSet> KSTPlaylistDrawerViewController::selectedPlaylistIndexesForContextMenu()
{
    const int clicked = m_table->clickedRow();
    const qsizetype history = m_model->historyCount();
    if (clicked < 0)
        return std::nullopt;
    if (!m_table->selectionModel()->isRowSelected(clicked)) {
        if (clicked < history)
            return std::nullopt;
        return KSTIndexSet{clicked - history};
    }
    const QList<int> selected = m_table->selectedRowNumbers();
    if (selected.last() < history)
        return std::nullopt;
    KSTIndexSet indexes;
    for (const int row : selected) {
        if (row >= history)
            indexes.insert(row - history);
    }
    return indexes;
}

std::optional<KSTIndexSet> KSTPlaylistDrawerViewController::selectedHistoryIndexesForContextMenu()
{
    const int clicked = m_table->clickedRow();
    const qsizetype history = m_model->historyCount();
    if (clicked < 0)
        return std::nullopt;
    if (!m_table->selectionModel()->isRowSelected(clicked)) {
        if (clicked >= history)
            return std::nullopt;
        return KSTIndexSet{clicked};
    }
    const QList<int> selected = m_table->selectedRowNumbers();
    if (selected.first() >= history)
        return std::nullopt;
    KSTIndexSet indexes;
    for (const int row : selected) {
        if (row < history)
            indexes.insert(row);
    }
    return indexes;
}

KSTAudioTrackPtr KSTPlaylistDrawerViewController::selectedAudioTrackForMovie(const KSTMoviePtr &movie)
{
    return m_player && m_player->movie() == movie ? m_player->playbackAudioTrack() : nullptr;
}

KSTVideoTrackPtr KSTPlaylistDrawerViewController::selectedVideoTrackForMovie(const KSTMoviePtr &movie)
{
    return m_player && m_player->movie() == movie ? m_player->playbackVideoTrack() : nullptr;
}

KSTSubtitleTrackPtr KSTPlaylistDrawerViewController::selectedSubtitleTrackForMovie(const KSTMoviePtr &movie)
{
    return m_player && m_player->movie() == movie ? m_player->playbackSubtitleTrack() : nullptr;
}

QMimeData *KSTPlaylistDrawerViewController::mimeDataForRows(const QList<int> &rows)
{
    const qsizetype history = m_model->historyCount();
    const bool hasHistoryRow = std::any_of(rows.begin(), rows.end(), [history](int row) { return row < history; });
    const bool hasPlaylistRow = std::any_of(rows.begin(), rows.end(), [history](int row) { return row >= history; });
    if (rows.isEmpty() || (hasHistoryRow && hasPlaylistRow))
        return nullptr;
    m_draggedItems.clear();
    KSTIndexSet tableRows;
    QList<QUrl> fileURLs;
    for (const int row : rows) {
        const KSTPlaylistRowModel::Item item = m_model->itemAtRow(row);
        if (std::holds_alternative<std::monostate>(item))
            continue;
        m_draggedItems.emplace(row, item);
        tableRows.insert(row);
        const QUrl url = itemURL(item);
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            fileURLs << url;
    }
    if (tableRows.empty())
        return nullptr;
    auto *data = new QMimeData;
    KSTPlaylistIndexes::setPlaylist_indexes(*data, tableRows);
    data->setUrls(fileURLs);
    return data;
}

void KSTPlaylistDrawerViewController::dragEnded()
{
    m_draggedItems.clear();
}

std::optional<KSTIndexSet> KSTPlaylistDrawerViewController::ownDraggedRows(const QMimeData &data) const
{
    const std::optional<KSTIndexSet> rows = KSTPlaylistIndexes::playlist_indexes(data);
    if (!rows || rows->empty() || rows->size() != m_draggedItems.size())
        return std::nullopt;
    for (const qint64 row : *rows) {
        const auto dragged = m_draggedItems.find(row);
        if (dragged == m_draggedItems.end() || dragged->second != m_model->itemAtRow(row))
            return std::nullopt;
    }
    return rows;
}

std::optional<KSTPlaylistDropTarget>
KSTPlaylistDrawerViewController::validateDrop(const QMimeData &data, int proposedRow, bool fromThisTable) const
{
    const int rows = m_model->rowCount();
    const qsizetype history = m_model->historyCount();
    proposedRow = std::clamp(proposedRow, 0, rows);
    std::optional<KSTPlaylistDropTarget> target;
    if (fromThisTable) {
        if (const std::optional<KSTIndexSet> dragged = ownDraggedRows(data))
            target = {*dragged->rbegin() < history ? Qt::CopyAction : Qt::MoveAction, proposedRow, false};
    } else if (!KSTDroppedURLs::acceptableMovieURLs(data).isEmpty()) {
        target = {Qt::CopyAction, proposedRow, false};
    } else if (!KSTDroppedURLs::acceptableSubtitleURLs(data).isEmpty() && rows > 0) {
        target = {Qt::CopyAction, std::min(proposedRow, rows - 1), true};
    }
    if (target && target->row < history)
        return std::nullopt; // never among the history rows
    return target;
}

bool KSTPlaylistDrawerViewController::acceptDrop(const QMimeData &data, const KSTPlaylistDropTarget &target,
                                                 bool fromThisTable)
{
    if (!m_playlist || validateDrop(data, target.row, fromThisTable) != target)
        return false;
    const qsizetype history = m_model->historyCount();
    const qsizetype index = target.row - history;
    if (fromThisTable) {
        const KSTIndexSet dragged = *ownDraggedRows(data);
        if (target.action == Qt::CopyAction) {
            QList<QUrl> urls;
            for (const qint64 row : dragged) {
                const QUrl url = itemURL(m_model->itemAtRow(row));
                if (!url.isEmpty())
                    urls << url;
            }
            m_playlist->insertAndLoadURLs(urls, index, presentingErrors());
            return true;
        }
        KSTIndexSet indexes;
        for (const qint64 row : dragged)
            indexes.insert(row - history);
        m_selectRowsAfterReload.clear();
        for (const qint64 moved : m_playlist->moveObjectsAtIndexes(indexes, index))
            m_selectRowsAfterReload << int(moved + history);
        return true;
    }
    const QList<QUrl> urls = KSTDroppedURLs::acceptableMovieURLs(data) + KSTDroppedURLs::acceptableSubtitleURLs(data);
    if (urls.isEmpty())
        return false;
    m_playlist->insertAndLoadURLs(urls, index, presentingErrors());
    return true;
}

KSTPlaylist::LoadCompletion KSTPlaylistDrawerViewController::presentingErrors()
{
    // Only the delegate is needed, and it is held weakly.
    return [delegate = m_delegate](const QList<KSTMoviePtr> &, const QList<KSTError> &errors, const QList<QUrl> &) {
        if (KSTPlaylistDrawerDelegate *presenter = delegate.get(); presenter && !errors.isEmpty())
            presenter->presentLoadErrors(errors);
    };
}

QMimeData *KSTPlaylistDrawerViewController::tableViewMimeDataForRows(KSTPlaylistTableView &, const QList<int> &rows)
{
    return mimeDataForRows(rows);
}

void KSTPlaylistDrawerViewController::tableViewDragEnded(KSTPlaylistTableView &)
{
    dragEnded();
}

std::optional<KSTPlaylistDropTarget> KSTPlaylistDrawerViewController::tableViewValidateDrop(KSTPlaylistTableView &,
                                                                                            const QMimeData &data,
                                                                                            int proposedRow,
                                                                                            bool fromThisTable)
{
    return validateDrop(data, proposedRow, fromThisTable);
}

bool KSTPlaylistDrawerViewController::tableViewAcceptDrop(KSTPlaylistTableView &, const QMimeData &data,
                                                          const KSTPlaylistDropTarget &target, bool fromThisTable)
{
    return acceptDrop(data, target, fromThisTable);
}
