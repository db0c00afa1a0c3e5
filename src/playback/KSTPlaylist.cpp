/*
 * Keeps one window's ordered movie list and its selection, an index set that every edit keeps
 * inside the list, and decides what plays next. Each edit changes m_items, remaps the selection
 * and calls setSelection before itemsChanged goes out. Opening URLs runs in stages:
 * insertAndLoadURLs sorts the URLs and loads movies asynchronously, moviesDidLoad pairs subtitle
 * files with them, and insertLoadedMovies inserts them, settling replacing openings through
 * m_openings and m_landedReplacement. complete then posts the caller's completion.
 * playbackDidFinish picks the next item from the repeat and shuffle modes.
 */
#include "playback/KSTPlaylist.h"

#include "loading/KSTMovieLoader.h"
#include "media/KSTSubtitleTrack.h"
#include "media/KSTURLTypes.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "playback/KSTPlaylistHistory.h"
#include "util/KSTLog.h"
#include "util/KSTMainThread.h"
#include "util/KSTUrlAdditions.h"
#include "util/KSTUserDefaults.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <limits>

namespace {

// Resolve without asking the user; mounting allowed.
constexpr unsigned ResolveWithoutUserInteraction = 256;

// A URL counts as a movie when its extension conforms to the movie type or it names a local
// directory; anything else is tried as a subtitle file or reported as unsupported.
bool isMovieURL(const QUrl &url)
{
    return KSTURLTypes::pathExtensionConformsToType(url, KSTURLTypes::movieType())
        || (url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir());
}

} // namespace

// The default random source returns a value in [0, bound) from Qt's global generator; shuffleNext
// passes the number of candidates as the bound.
KSTPlaylist::KSTPlaylist(KSTUserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_random([](quint32 bound) { return QRandomGenerator::global()->bounded(bound); })
{
}

KSTPlaylist::~KSTPlaylist() = default;

// A replacement source must also return a value below its bound, because shuffleNext uses the
// result as an index into its candidates.
void KSTPlaylist::setRandomSource(RandomSource source)
{
    m_random = std::move(source);
}

KSTMoviePlayer *KSTPlaylist::player() const
{
    return m_player;
}

void KSTPlaylist::setPlayer(KSTMoviePlayer *player)
{
    m_player = player;
}

KSTPlaylistHistory *KSTPlaylist::playlistHistory() const
{
    return m_history;
}

void KSTPlaylist::setPlaylistHistory(KSTPlaylistHistory *history)
{
    m_history = history;
}

// Example: with {1, 4} selected, inserting two movies at index 1 gives {3, 6}; a selected item at
// the insertion index moves down with its item.
void KSTPlaylist::insertItems(const QList<KSTMoviePtr> &movies, qsizetype index)
{
    if (movies.isEmpty())
        return;
    // Out-of-range indexes are clamped: -3 inserts at the front, and anything past count()
    // appends.
    index = std::clamp<qsizetype>(index, 0, count());
    // Captured before the insertion, so setSelection can tell whether the selected movies
    // themselves changed.
    const QList<KSTMoviePtr> selectedBefore = selectedItems();
    for (qsizetype i = 0; i < movies.size(); ++i)
        m_items.insert(index + i, movies.at(i));
    // The selection stays on its items.
    KSTIndexSet selection;
    for (const qint64 selected : m_selection)
        selection.insert(selected >= index ? selected + movies.size() : selected);
    setSelection(std::move(selection), selectedBefore);
    emit itemsChanged();
}

void KSTPlaylist::removeItemsAtIndexes(const KSTIndexSet &indexes)
{
    KSTIndexSet removed;
    // Indexes outside the list are ignored; if none remain, nothing changes and no signal goes
    // out.
    for (const qint64 index : indexes) {
        if (index >= 0 && index < count())
            removed.insert(index);
    }
    if (removed.empty())
        return;
    const QList<KSTMoviePtr> selectedBefore = selectedItems();
    // Removing from the highest index down keeps every index still to be removed valid.
    for (auto it = removed.rbegin(); it != removed.rend(); ++it)
        m_items.removeAt(*it);
    // Maps an old index to its new one by subtracting the removed indexes below it: with {1, 3}
    // removed, old 4 becomes 2.
    const auto shifted = [&removed](qint64 index) {
        return index - std::distance(removed.begin(), removed.lower_bound(index));
    };
    KSTIndexSet selection;
    for (const qint64 selected : m_selection) {
        if (!removed.count(selected))
            selection.insert(shifted(selected));
    }
    // A list that had a current item keeps one: the item after the removed selection, else the last.
    if (selection.empty() && !m_selection.empty() && count() > 0)
        selection.insert(std::min<qint64>(shifted(selectionIndex()), count() - 1));
    setSelection(std::move(selection), selectedBefore);
    emit itemsChanged();
}

void KSTPlaylist::setSelectionIndexes(const KSTIndexSet &indexes)
{
    KSTIndexSet selection;
    for (const qint64 index : indexes) {
        // Out-of-range indexes are dropped, so {-1} or an index past the end clears the selection.
        if (index >= 0 && index < count())
            selection.insert(index);
    }
    setSelection(std::move(selection), selectedItems());
}

QList<KSTMoviePtr> KSTPlaylist::selectedItems() const
{
    QList<KSTMoviePtr> items;
    for (const qint64 index : m_selection)
        items << m_items.at(index);
    return items;
}

// Called with the items already changed, before itemsChanged goes out, so that no observer ever reads a
// selection index outside the list.
void KSTPlaylist::setSelection(KSTIndexSet selection, const QList<KSTMoviePtr> &selectedBefore)
{
    // Example: appending after the selection changes neither the indexes nor the selected items,
    // so no signal is sent.
    if (selection == m_selection && selectedItems() == selectedBefore)
        return;
    const bool indexesChanged = selection != m_selection;
    m_selection = std::move(selection);
    if (indexesChanged)
        emit selectionIndexesChanged();
    // Items moving under a selection that stays on them do not change what is selected.
    if (selectedItems() != selectedBefore)
        emit selectionChanged();
}

KSTMoviePtr KSTPlaylist::selectedMovie() const
{
    // Returns null when nothing is selected.
    return m_selection.empty() ? nullptr : m_items.at(selectionIndex());
}

void KSTPlaylist::setShufflePlay(bool shuffle)
{
    m_shufflePlay = shuffle;
    emit shufflePlayChanged();
}

void KSTPlaylist::setRepeatOneEnabled(bool enabled)
{
    m_repeatOne = enabled;
    // Repeat one and repeat all exclude each other: enabling one turns the other off, and
    // disabling one leaves the other unchanged. repeatModeChanged goes out even when nothing
    // changed.
    if (enabled)
        m_repeatAll = false;
    emit repeatModeChanged();
}

void KSTPlaylist::setRepeatAllEnabled(bool enabled)
{
    m_repeatAll = enabled;
    if (enabled)
        m_repeatOne = false;
    emit repeatModeChanged();
}

bool KSTPlaylist::canGoBack() const
{
    // A position past zero counts as a possible step back, because goBack then restarts the movie
    // instead of moving the selection.
    return (m_player && m_player->position() > 0) || canSelectPrevious();
}

bool KSTPlaylist::isAtEnd() const
{
    // Only a one-item list whose item is watched is at the end; a count of one guarantees that
    // first() exists.
    return count() == 1 && m_items.first()->isWatched();
}

void KSTPlaylist::addURLs(const QList<QUrl> &urls, bool shouldAppend, LoadCompletion completion)
{
    // Not appending means replacing: the new movies still go to the end, and the existing items
    // are removed once the new movies have loaded.
    insertAndLoadURLs(urls, count(), !shouldAppend, std::move(completion));
}

void KSTPlaylist::insertAndLoadURLs(const QList<QUrl> &urls, qsizetype index, LoadCompletion completion)
{
    insertAndLoadURLs(urls, index, false, std::move(completion));
}

void KSTPlaylist::insertAndLoadURLs(const QList<QUrl> &urls, qsizetype index, bool clearPlaylist,
                                    LoadCompletion completion)
{
    QList<QUrl> movieURLs, subtitleURLs, unsupported;
    // A URL that passes the movie test is never treated as a subtitle file.
    for (const QUrl &url : urls) {
        if (isMovieURL(url))
            movieURLs << url;
        else if (KSTSubtitleTrack::isFileSupported(url))
            subtitleURLs << url;
        else
            unsupported << url;
    }
    // The playlist may be gone when the movies or the subtitle files have been read.
    const QPointer<KSTPlaylist> self(this);
    if (movieURLs.isEmpty() && !subtitleURLs.isEmpty()) {
        // Subtitle files alone never clear the playlist: they go to the item at the index, else the selected one.
        const KSTMoviePtr target = index >= 0 && index < count() ? m_items.at(index) : selectedMovie();
        attachSubtitleFiles({{target, subtitleURLs}}, [self, unsupported, completion](const QList<KSTError> &errors) {
            if (self)
                self->complete(completion, {}, errors, unsupported);
        });
        return;
    }
    // What a replacing opening replaces: the items listed now, and what earlier openings bring meanwhile, not
    // what a later opening adds.
    const quint64 opening = m_nextOpening++;
    // A replacing opening snapshots the current items; other openings record nothing to remove.
    m_openings[opening] = {clearPlaylist, clearPlaylist ? m_items : QList<KSTMoviePtr>()};
    KSTMovieLoader::loadFromURLs(movieURLs, m_defaults,
                                 [self, subtitleURLs, unsupported, index, opening,
                                  completion](const QList<KSTMoviePtr> &movies, const QList<KSTError> &errors) {
                                     if (self)
                                         self->moviesDidLoad(movies, errors, subtitleURLs, unsupported, index, opening,
                                                             completion);
                                 });
}

void KSTPlaylist::moviesDidLoad(const QList<KSTMoviePtr> &movies, const QList<KSTError> &errors,
                                const QList<QUrl> &subtitleURLs, const QList<QUrl> &unsupported, qsizetype index,
                                quint64 opening, LoadCompletion completion)
{
    QList<SubtitleFiles> attachments;
    // A single movie takes every subtitle file given. With several, each takes only the files
    // whose base name matches its own URL, so an unmatched file goes nowhere.
    if (movies.size() == 1) {
        attachments.append({movies.first(), subtitleURLs});
    } else {
        for (const KSTMoviePtr &movie : movies) {
            QList<QUrl> matching;
            for (const QUrl &url : subtitleURLs) {
                if (KSTUrlAdditions::nv_matchesBaseNameOfURL(url, movie->urlReference()->url()))
                    matching << url;
            }
            attachments.append({movie, matching});
        }
    }
    // The movies join the list once their subtitle files are attached, so the opening lands in one step.
    const QPointer<KSTPlaylist> self(this);
    attachSubtitleFiles(
        attachments,
        [self, movies, errors, unsupported, index, opening, completion](const QList<KSTError> &attachmentErrors) {
            if (self)
                self->insertLoadedMovies(movies, errors + attachmentErrors, unsupported, index, opening, completion);
        });
}

void KSTPlaylist::insertLoadedMovies(const QList<KSTMoviePtr> &loaded, const QList<KSTError> &errors,
                                     const QList<QUrl> &unsupported, qsizetype index, quint64 opening,
                                     LoadCompletion completion)
{
    // extract removes the entry, so this opening no longer counts as still being read in the loop
    // below.
    const Opening landing = m_openings.extract(opening).mapped();
    // A later opening already replaced what this one would have brought.
    const QList<KSTMoviePtr> movies = opening < m_landedReplacement ? QList<KSTMoviePtr>() : loaded;
    // Replaced only by movies that were read: an opening of which nothing could be read loses nothing.
    if (landing.replacing && !movies.isEmpty()) {
        // removeItems matches by movie, so this removes the snapshot plus whatever earlier
        // openings added since.
        removeItems(landing.replaced);
        m_landedReplacement = opening;
    }
    // Later replacing openings still being read replace these too.
    for (auto later = m_openings.upper_bound(opening); later != m_openings.end(); ++later) {
        if (later->second.replacing)
            later->second.replaced += movies;
    }
    // Every added movie starts unwatched, so isAtEnd does not treat a reopened movie as finished.
    for (const KSTMoviePtr &movie : movies) {
        if (movie->isWatched())
            movie->markUnwatched();
    }
    // The requested index may be past the end after a replacing removal, so it is capped at
    // count().
    insertItems(movies, std::min(index, count()));
    // A list without a selection selects its first item.
    if (m_selection.empty() && count() > 0)
        setSelectionIndexes({0});
    complete(std::move(completion), movies, errors, unsupported);
}

void KSTPlaylist::complete(LoadCompletion completion, const QList<KSTMoviePtr> &movies, const QList<KSTError> &errors,
                           const QList<QUrl> &unsupported)
{
    if (!completion)
        return;
    // Always from the event loop, so a caller never sees its completion run inside its own call.
    KSTMainThread::post(this, [completion, movies, errors, unsupported] { completion(movies, errors, unsupported); });
}

void KSTPlaylist::attachSubtitleFiles(const QList<SubtitleFiles> &attachments,
                                      std::function<void(const QList<KSTError> &errors)> done)
{
    // Only the first file of each movie is read: the others are neither attached nor reported.
    QList<KSTMoviePtr> movies;
    QList<QUrl> files;
    for (const SubtitleFiles &attachment : attachments) {
        if (attachment.movie && !attachment.urls.isEmpty()) {
            movies << attachment.movie;
            files << attachment.urls.first();
        }
    }
    if (files.isEmpty()) {
        done({});
        return;
    }
    // The loader's track and error lists are read by position, one entry per file, each paired
    // with the movie that file was chosen for.
    KSTMovieLoader::loadSubtitleFiles(
        files,
        [movies, done = std::move(done)](const QList<KSTSubtitleTrackList> &tracks, const QList<KSTError> &errors) {
            QList<KSTError> failures;
            for (qsizetype i = 0; i < movies.size(); ++i) {
                // A file that yielded tracks has them set and selected on its movie; one that
                // yielded none is reported only when its error has a domain.
                if (!tracks.at(i).isEmpty())
                    KSTMovieLoader(*movies.at(i)).setAndSelectFirstUserAddedSubtitleTracks(tracks.at(i));
                else if (!errors.at(i).domain().isEmpty())
                    failures << errors.at(i);
            }
            done(failures);
        });
}

// Example: items a b c d e, rows {1, 3}, destination 4: moved is [b, d], kept is [a, c, e], below
// is 2 and start is 2, giving a c b d e and returning {2, 3}.
KSTIndexSet KSTPlaylist::moveObjectsAtIndexes(const KSTIndexSet &indexes, qint64 destination)
{
    // Drag data may carry another window's rows: keep only rows of this list.
    KSTIndexSet rows;
    for (const qint64 index : indexes) {
        if (index >= 0 && index < count())
            rows.insert(index);
    }
    if (rows.empty())
        return {};
    destination = std::clamp<qint64>(destination, 0, count());
    QList<KSTMoviePtr> moved, kept;
    for (qint64 i = 0; i < count(); ++i)
        (rows.count(i) ? moved : kept) << m_items.at(i);
    const QList<KSTMoviePtr> selected = selectedItems();
    // The destination counts rows of the old list, so each moved row above it moves the insertion
    // point up by one.
    const qint64 below = std::distance(rows.begin(), rows.lower_bound(destination));
    const qint64 start = destination - below;
    m_items = kept;
    for (qsizetype i = 0; i < moved.size(); ++i)
        m_items.insert(start + i, moved.at(i));
    KSTIndexSet selection;
    // The selection follows its movies: a moved one is found in the block, a kept one at its new
    // position.
    for (const KSTMoviePtr &movie : selected) {
        const qsizetype inBlock = moved.indexOf(movie);
        selection.insert(inBlock >= 0 ? start + inBlock : m_items.indexOf(movie));
    }
    setSelection(std::move(selection), selected);
    emit itemsChanged();
    KSTIndexSet answer;
    for (qint64 i = 0; i < qint64(moved.size()); ++i)
        answer.insert(start + i);
    return answer;
}

void KSTPlaylist::playbackDidFinish()
{
    const bool moveToHistory = m_defaults.boolValue(KSTPlaybackSettingsKeys::MoveWatchedMoviesToHistory);
    // Cases are tried in order: repeat one, shuffle, next item, wrap-around under repeat all, then
    // stop.
    if (repeatMode() == RepeatMode::One) {
        if (m_player)
            m_player->restartPlaybackFromBeginning();
    } else if (m_shufflePlay && (canSelectNext() || repeatMode() == RepeatMode::All)) {
        shuffleNext();
        if (m_player)
            m_player->setPosition(0);
    } else if (canSelectNext()) {
        // Read before goForward moves the selection. Purging the finished index afterwards shifts
        // the new selection down onto the same movie: finished 2, selected 3, then 2 after the
        // purge.
        const qint64 finished = selectionIndex();
        goForward();
        // Under repeat all, watched movies stay in the list so it can wrap around to them.
        if (moveToHistory && repeatMode() != RepeatMode::All)
            purgeItemsAtIndexes({finished});
    } else if (repeatMode() == RepeatMode::All) {
        selectItemAtIndex(0);
        if (m_player)
            m_player->setPosition(0);
    } else {
        if (m_player)
            m_player->stop();
        // At the end with no repeat, the finished item goes to the history if the setting allows
        // and an item is selected.
        if (moveToHistory && selectionIndex() != NotFound)
            purgeItemsAtIndexes({selectionIndex()});
    }
}

void KSTPlaylist::selectItemAtIndex(qint64 index)
{
    // Media keys, D-Bus and scripts may skip the checks a menu makes: refuse, never raise.
    if (index < 0 || index >= count()) {
        KST_LOG_ERROR(KSTLogContextGeneral, this, "Index of item exceeds bounds");
        return;
    }
    setSelectionIndexes({index});
}

void KSTPlaylist::goForward()
{
    // Refuses and logs instead of moving past the end.
    if (!canSelectNext()) {
        KST_LOG_ERROR(KSTLogContextGeneral, this, "Can not advance if playlist is at end");
        return;
    }
    setSelectionIndexes({selectionIndex() + 1});
}

void KSTPlaylist::goBack()
{
    if (!canGoBack()) {
        KST_LOG_ERROR(KSTLogContextGeneral, this,
                      "Can not select previous item if current item is at beginning of playlist");
        return;
    }
    // This is the same test as canGoBack: a started movie restarts first, and only a movie at
    // position zero steps to the previous item.
    if (m_player && m_player->position() > 0)
        m_player->restartPlaybackFromBeginning();
    else
        setSelectionIndexes({selectionIndex() - 1});
}

void KSTPlaylist::shuffleNext()
{
    QList<qint64> candidates;
    for (qint64 i = 0; i < count(); ++i) {
        // Example: four items with index 1 selected give candidates {0, 2, 3}; a random value of 2
        // selects index 3.
        if (i != selectionIndex())
            candidates << i;
    }
    // With no other item the current one stays selected and plays again.
    if (candidates.isEmpty())
        return;
    setSelectionIndexes({candidates.at(m_random(quint32(candidates.size())))});
}

void KSTPlaylist::clear()
{
    // Removes every item; with the history setting on, each goes to the history first.
    removeItems(m_items);
}

void KSTPlaylist::removeItems(const QList<KSTMoviePtr> &items)
{
    const bool moveToHistory = m_defaults.boolValue(KSTPlaybackSettingsKeys::MoveWatchedMoviesToHistory);
    KSTIndexSet indexes;
    for (qint64 i = 0; i < count(); ++i) {
        // Items are matched by KSTMoviePtr equality, so a given movie that is not in the list is
        // ignored.
        if (!items.contains(m_items.at(i)))
            continue;
        if (moveToHistory)
            addItemToHistory(m_items.at(i));
        indexes.insert(i);
    }
    removeItemsAtIndexes(indexes);
}

void KSTPlaylist::purgeItemsAtIndexes(const KSTIndexSet &indexes)
{
    // Unlike removeItems, this adds to the history regardless of the setting; playbackDidFinish
    // checks the setting before calling it.
    for (const qint64 index : indexes) {
        if (index >= 0 && index < count())
            addItemToHistory(m_items.at(index));
    }
    removeItemsAtIndexes(indexes);
}

void KSTPlaylist::addItemToHistory(const KSTMoviePtr &movie)
{
    // Nothing is recorded without both a movie and a history.
    if (movie && m_history)
        m_history->append(std::make_shared<KSTRecentlyOpenedMovie>(*movie));
}

void KSTPlaylist::restoreRecentlyOpenedMovie(const KSTRecentlyOpenedMoviePtr &entry, LoadCompletion completion)
{
    const KSTURLReferencePtr reference = entry ? entry->URLReference() : nullptr;
    std::optional<KSTError> resolutionError;
    // Only a reference without a URL is resolved, without asking the user; a resolution failure is
    // kept for the report below.
    if (reference && reference->url().isEmpty()) {
        KSTError error;
        if (!reference->resolveURLWithOptions(ResolveWithoutUserInteraction, &error))
            resolutionError = error;
    }
    if (reference && !reference->url().isEmpty()) {
        // The largest index appends, because the index is capped at count() on insertion.
        insertAndLoadURLs({reference->url()}, std::numeric_limits<qsizetype>::max(), false, std::move(completion));
        return;
    }
    // With no reference, or one left without a URL but without an error, the completion gets no
    // movies and no errors.
    if (!resolutionError) {
        complete(std::move(completion), {}, {}, {});
        return;
    }
    // The new error carries the same domain, code, texts, user info and URL, plus the entry under
    // KSTRecentlyOpenedMovie::ErrorKey.
    KSTError error(resolutionError->domain(), resolutionError->code(), resolutionError->localizedDescription(),
                   resolutionError->recoverySuggestion());
    const QVariantMap userInfo = resolutionError->userInfo();
    for (auto it = userInfo.begin(); it != userInfo.end(); ++it)
        error.setUserInfoValue(it.key(), it.value());
    error.setUrl(resolutionError->url());
    error.setUserInfoValue(KSTRecentlyOpenedMovie::ErrorKey, QVariant::fromValue(entry));
    complete(std::move(completion), {}, {error}, {});
}
