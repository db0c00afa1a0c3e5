/*
 * Builds the drawer's row context menu once. Each time it is about to show, it asks the delegate
 * for the selected playlist and history indexes, turns them into items, and shows, hides and
 * retitles the actions to suit. Each action reads the same selection again when it fires. Track
 * submenus come from a factory, hang on the Audio, Video and Subtitles actions, and are deleted
 * when they are replaced or when the controller is destroyed.
 */
#include "ui/drawer/KSTMovieContextMenuController.h"

#include "playback/KSTPlaylist.h"
#include "playback/KSTPlaylistHistory.h"

#include <QFileInfo>
#include <QMenu>

#include <cmath>

namespace {

constexpr unsigned ResolveWithoutUserInteraction = 256;

// The file URL of the reference when the file exists, resolving an unresolved reference once.
std::optional<QUrl> existingFile(const KSTURLReferencePtr &reference)
{
    if (!reference)
        return std::nullopt;
    // Only a reference with no URL yet is resolved, and its error is dropped; whatever URL results
    // must still name an existing local file.
    if (reference->url().isEmpty()) {
        KSTError ignored;
        reference->resolveURLWithOptions(ResolveWithoutUserInteraction, &ignored);
    }
    const QUrl url = reference->url();
    if (!url.isLocalFile() || !QFileInfo::exists(url.toLocalFile()))
        return std::nullopt;
    return url;
}

} // namespace

KSTMovieContextMenuController::KSTMovieContextMenuController(KSTPlaylist &playlist, QObject *parent)
    : QObject(parent)
    , m_playlist(&playlist)
    , m_menu(std::make_unique<QMenu>())
{
    m_markAsWatched = m_menu->addAction(tr("Mark as Watched"), this, &KSTMovieContextMenuController::markAsWatched);
    m_markAsUnwatched =
        m_menu->addAction(tr("Mark as Unwatched"), this, &KSTMovieContextMenuController::markAsUnwatched);
    m_menu->addSeparator();
    m_reveal = m_menu->addAction(tr("Show in File Manager"), this, &KSTMovieContextMenuController::revealInFileManager);
    // The separator and the three track actions are kept so menuNeedsUpdate can hide the whole
    // track section.
    m_trackSeparator = m_menu->addSeparator();
    // These actions have no handler; only their submenus act.
    m_audio = m_menu->addAction(tr("Audio"));
    m_video = m_menu->addAction(tr("Video"));
    m_subtitles = m_menu->addAction(tr("Subtitles"));
    m_menu->addSeparator();
    m_remove = m_menu->addAction(tr("Remove"), this, &KSTMovieContextMenuController::remove);
    connect(m_menu.get(), &QMenu::aboutToShow, this, &KSTMovieContextMenuController::menuNeedsUpdate);
}

KSTMovieContextMenuController::~KSTMovieContextMenuController()
{
    // Deletes the submenus still hanging on the track actions before the menu itself goes.
    setTrackSubmenus({});
}

std::optional<QList<KSTMoviePtr>> KSTMovieContextMenuController::playlistItems() const
{
    KSTMovieContextMenuDelegate *delegate = m_delegate.get();
    // With no delegate, or no selection named, the result is nullopt, which is not the same as an
    // empty list.
    const std::optional<KSTIndexSet> indexes =
        delegate ? delegate->selectedPlaylistIndexesForContextMenu() : std::nullopt;
    if (!indexes || !m_playlist)
        return std::nullopt;
    QList<KSTMoviePtr> movies;
    for (const qint64 index : *indexes) {
        // Out-of-range indexes are skipped, so the list can be shorter than the selection, or
        // empty.
        if (index >= 0 && index < m_playlist->count())
            movies << m_playlist->items().at(index);
    }
    return movies;
}

std::optional<QList<KSTRecentlyOpenedMoviePtr>> KSTMovieContextMenuController::historyItems() const
{
    KSTMovieContextMenuDelegate *delegate = m_delegate.get();
    const std::optional<KSTIndexSet> indexes =
        delegate ? delegate->selectedHistoryIndexesForContextMenu() : std::nullopt;
    const KSTPlaylistHistory *history = m_playlist ? m_playlist->playlistHistory() : nullptr;
    if (!indexes || !history)
        return std::nullopt;
    QList<KSTRecentlyOpenedMoviePtr> entries;
    for (const qint64 index : *indexes) {
        if (index >= 0 && index < history->items().size())
            entries << history->items().at(index);
    }
    return entries;
}

void KSTMovieContextMenuController::menuNeedsUpdate()
{
    const std::optional<QList<KSTMoviePtr>> movies = playlistItems();
    // With any history rows, both mark items and the track section stay hidden.
    const bool hasHistory = historyItems().has_value();
    // With no playlist rows, any_of gives false and all_of gives true, so both mark items hide.
    const QList<KSTMoviePtr> concerned = movies.value_or(QList<KSTMoviePtr>());
    // A movie whose duration is unknown has no watched state to store: it is never marked watched, and only a
    // movie with a known duration that is not watched offers the mark.
    const bool canMarkWatched = std::any_of(concerned.begin(), concerned.end(), [](const KSTMoviePtr &movie) {
        return std::isfinite(movie->duration()) && movie->duration() > 0 && !movie->isWatched();
    });
    // Unwatched is offered unless every movie already is: one unwatched movie and one partly
    // watched movie show it.
    const bool allUnwatched =
        std::all_of(concerned.begin(), concerned.end(), [](const KSTMoviePtr &movie) { return movie->isUnwatched(); });
    m_markAsWatched->setVisible(canMarkWatched && !hasHistory);
    m_markAsUnwatched->setVisible(!allUnwatched && !hasHistory);

    bool trackSection = false;
    if (movies && !movies->isEmpty() && !hasHistory && m_trackMenus) {
        std::array<KSTTrackPtr, 3> served;
        // With several movies, the served tracks stay null.
        if (movies->size() == 1) {
            if (KSTMovieContextMenuDelegate *delegate = m_delegate.get()) {
                const KSTMoviePtr &movie = movies->first();
                served = {delegate->selectedAudioTrackForMovie(movie), delegate->selectedVideoTrackForMovie(movie),
                          delegate->selectedSubtitleTrackForMovie(movie)};
            }
        }
        // The previous submenus are deleted and replaced on every showing.
        setTrackSubmenus(m_trackMenus(*movies, served));
        // The section shows only if the factory returned at least one menu, and each action shows
        // only with its own menu.
        trackSection = m_audio->menu() || m_video->menu() || m_subtitles->menu();
    }
    m_trackSeparator->setVisible(trackSection);
    for (QAction *item : {m_audio, m_video, m_subtitles})
        item->setVisible(trackSection && item->menu());

    // Playlist rows alone give the playlist title and history rows alone the history title; both
    // or neither give plain Remove.
    if (movies && !hasHistory)
        m_remove->setText(tr("Remove from Playlist"));
    else if (hasHistory && !movies)
        m_remove->setText(tr("Remove from History"));
    else
        m_remove->setText(tr("Remove"));
}

void KSTMovieContextMenuController::setTrackSubmenus(const std::array<QMenu *, 3> &menus)
{
    const std::array<QAction *, 3> items{m_audio, m_video, m_subtitles};
    for (size_t i = 0; i < items.size(); ++i) {
        // The old submenu is deleted before the new one, which may be null, is set.
        delete items[i]->menu();
        items[i]->setMenu(menus[i]);
    }
}

void KSTMovieContextMenuController::markAsWatched()
{
    for (const KSTMoviePtr &movie : playlistItems().value_or(QList<KSTMoviePtr>())) {
        // Follows the menu's rule: movies of unknown or zero duration are skipped.
        if (std::isfinite(movie->duration()) && movie->duration() > 0)
            movie->markWatched();
    }
}

void KSTMovieContextMenuController::markAsUnwatched()
{
    for (const KSTMoviePtr &movie : playlistItems().value_or(QList<KSTMoviePtr>()))
        movie->markUnwatched();
}

void KSTMovieContextMenuController::revealInFileManager()
{
    QList<QUrl> files;
    // History files come first, then playlist files; with no existing file, or no revealer,
    // nothing happens.
    for (const KSTRecentlyOpenedMoviePtr &entry : historyItems().value_or(QList<KSTRecentlyOpenedMoviePtr>())) {
        if (const std::optional<QUrl> file = existingFile(entry->URLReference()))
            files << *file;
    }
    for (const KSTMoviePtr &movie : playlistItems().value_or(QList<KSTMoviePtr>())) {
        if (const std::optional<QUrl> file = existingFile(movie->urlReference()))
            files << *file;
    }
    if (!files.isEmpty() && m_revealer)
        m_revealer(files);
}

void KSTMovieContextMenuController::remove()
{
    const std::optional<QList<KSTMoviePtr>> movies = playlistItems();
    const std::optional<QList<KSTRecentlyOpenedMoviePtr>> entries = historyItems();
    if (movies && m_playlist) {
        KSTIndexSet indexes;
        // Each movie is looked up in the playlist's current items; one no longer there gives -1,
        // which is dropped before removal.
        for (const KSTMoviePtr &movie : *movies)
            indexes.insert(m_playlist->items().indexOf(movie));
        indexes.erase(-1);
        m_playlist->removeItemsAtIndexes(indexes);
    }
    KSTPlaylistHistory *history = m_playlist ? m_playlist->playlistHistory() : nullptr;
    if (entries && history) {
        // Each entry is looked up again, because every removal shifts the indexes that follow it.
        for (const KSTRecentlyOpenedMoviePtr &entry : *entries) {
            const qsizetype index = history->items().indexOf(entry);
            if (index >= 0)
                history->removeAt(index);
        }
    }
}
