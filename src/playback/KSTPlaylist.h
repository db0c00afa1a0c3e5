#pragma once

#include "media/KSTMovie.h"
#include "playback/KSTRecentlyOpenedMovie.h"
#include "util/KSTError.h"
#include "util/KSTIndexSet.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <map>

class KSTMoviePlayer;
class KSTPlaylistHistory;
class KSTUserDefaults;

// The ordered movies of one player window with their selection, and what plays next when a movie ends (repeat
// one, shuffle, the next item, repeat all, or stop), moving finished items to the window's history when the user
// wants that. Also turns opened URLs into items, reorders rows, goes back and forward, and reopens history
// entries.
//
// The selection is a set of indexes that follows its items when items are inserted or removed; inserting does
// not select. Removing every selected item selects the item that followed them, else the last one: a list with
// items keeps a current item once it had one. Owned by the window together with its player and history, both
// weak here. Main thread only; operations given impossible indexes log an error and change nothing.
class KSTPlaylist final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool shufflePlay READ shufflePlay WRITE setShufflePlay NOTIFY shufflePlayChanged)
    Q_PROPERTY(bool repeatOneEnabled READ repeatOneEnabled WRITE setRepeatOneEnabled NOTIFY repeatModeChanged)
    Q_PROPERTY(bool repeatAllEnabled READ repeatAllEnabled WRITE setRepeatAllEnabled NOTIFY repeatModeChanged)
    Q_PROPERTY(RepeatMode repeatMode READ repeatMode NOTIFY repeatModeChanged)
    Q_PROPERTY(bool canShuffle READ canShuffle NOTIFY itemsChanged)

public:
    static constexpr qint64 NotFound = -1;

    enum class RepeatMode { Off, One, All };
    Q_ENUM(RepeatMode)

    // The movies added, the errors (the loader's, then the subtitle attachments'), the URLs not supported.
    // Called exactly once, on the main thread from the event loop, while the playlist exists.
    using LoadCompletion = std::function<void(const QList<KSTMoviePtr> &movies, const QList<KSTError> &errors,
                                              const QList<QUrl> &unsupported)>;
    // A uniform integer below a bound (never 0).
    using RandomSource = std::function<quint32(quint32 bound)>;

    // Settings are read from `defaults` at use; it must outlive the playlist.
    explicit KSTPlaylist(KSTUserDefaults &defaults, QObject *parent = nullptr);
    ~KSTPlaylist() override;

    void setRandomSource(RandomSource source);

    KSTMoviePlayer *player() const;
    void setPlayer(KSTMoviePlayer *player);
    KSTPlaylistHistory *playlistHistory() const;
    void setPlaylistHistory(KSTPlaylistHistory *history);

    // The list.
    const QList<KSTMoviePtr> &items() const { return m_items; }
    qsizetype count() const { return m_items.size(); }
    void insertItems(const QList<KSTMoviePtr> &movies, qsizetype index);
    void removeItemsAtIndexes(const KSTIndexSet &indexes);
    const KSTIndexSet &selectionIndexes() const { return m_selection; }
    void setSelectionIndexes(const KSTIndexSet &indexes);
    // The first selected index, or NotFound.
    qint64 selectionIndex() const { return m_selection.empty() ? NotFound : *m_selection.begin(); }
    KSTMoviePtr selectedMovie() const;
    bool canSelectNext() const { return !m_selection.empty() && selectionIndex() + 1 < count(); }
    bool canSelectPrevious() const { return !m_selection.empty() && selectionIndex() > 0; }

    bool shufflePlay() const { return m_shufflePlay; }
    void setShufflePlay(bool shuffle);
    bool repeatOneEnabled() const { return m_repeatOne; }
    // Turning one repeat on turns the other off.
    void setRepeatOneEnabled(bool enabled);
    bool repeatAllEnabled() const { return m_repeatAll; }
    void setRepeatAllEnabled(bool enabled);
    RepeatMode repeatMode() const
    {
        return m_repeatOne ? RepeatMode::One : m_repeatAll ? RepeatMode::All : RepeatMode::Off;
    }
    bool canShuffle() const { return count() > 1; }
    // The player is past the start, or a previous item exists.
    bool canGoBack() const;
    // Exactly one item, and it is watched.
    bool isAtEnd() const;

    // Loading opened URLs: movies (and folders) are probed and inserted at the index (at most the end);
    // subtitle files go to the movies they belong to, or, opened alone, to the item at the index or the
    // selected item (the first file of each movie, read off the main thread before the completion runs); the rest
    // comes back as unsupported. Not appending, the items listed when the opening begins, and those earlier
    // openings still being read bring meanwhile, are removed once movies were read, so an opening of which nothing
    // could be read leaves the list, its selection and the player as they were. The newest opening wins: once a
    // replacing opening has landed, an earlier one that answers later brings nothing (its completion gets no
    // movies, its errors still).
    void addURLs(const QList<QUrl> &urls, bool shouldAppend, LoadCompletion completion);
    void insertAndLoadURLs(const QList<QUrl> &urls, qsizetype index, LoadCompletion completion);
    void insertAndLoadURLs(const QList<QUrl> &urls, qsizetype index, bool clearPlaylist, LoadCompletion completion);
    // Movies of an opening are still being read; they are in the list before its completion runs.
    bool isLoading() const { return !m_openings.empty(); }
    // Moves the items at the indexes as one block before the item at `destination` (both as before the move);
    // answers their new indexes. Indexes past the end are dropped, the destination is clamped to the end.
    KSTIndexSet moveObjectsAtIndexes(const KSTIndexSet &indexes, qint64 destination);

    // The player finished the selected movie: picks what plays next.
    void playbackDidFinish();
    void selectItemAtIndex(qint64 index);
    void goForward();
    // Restarts the movie when past its start, else selects the previous item.
    void goBack();
    // Selects another item at random; with no other item the selection stays.
    void shuffleNext();

    // History.
    void clear();
    void purgeItemsAtIndexes(const KSTIndexSet &indexes);
    void addItemToHistory(const KSTMoviePtr &movie);
    // Loads the entry's movie again and appends it; the entry stays in the history. A file that cannot be found
    // gives one error, naming the entry under KSTRecentlyOpenedMovie::ErrorKey.
    void restoreRecentlyOpenedMovie(const KSTRecentlyOpenedMoviePtr &entry, LoadCompletion completion);

signals:
    void itemsChanged();
    // The selected items changed (the window hands the selected movie to the player).
    void selectionChanged();
    // The selection's indexes changed, also when only the items under it moved.
    void selectionIndexesChanged();
    void shufflePlayChanged();
    void repeatModeChanged();

private:
    QList<KSTMoviePtr> selectedItems() const;
    // Takes the new selection; `selectedBefore` are the items selected before the change that led to it.
    void setSelection(KSTIndexSet selection, const QList<KSTMoviePtr> &selectedBefore);
    void complete(LoadCompletion completion, const QList<KSTMoviePtr> &movies, const QList<KSTError> &errors,
                  const QList<QUrl> &unsupported);
    // Subtitle files opened for one movie.
    struct SubtitleFiles
    {
        KSTMoviePtr movie;
        QList<QUrl> urls;
    };
    // Reads the first file of each movie off the main thread (KSTMovieLoader::loadSubtitleFiles), attaches the
    // tracks it holds as the movie's user-added subtitle tracks, and hands the failures, in the movies' order,
    // to `done` on the main thread; at once when there is nothing to read. No movie or no file: nothing happens.
    void attachSubtitleFiles(const QList<SubtitleFiles> &attachments,
                             std::function<void(const QList<KSTError> &errors)> done);
    void moviesDidLoad(const QList<KSTMoviePtr> &movies, const QList<KSTError> &errors, const QList<QUrl> &subtitleURLs,
                       const QList<QUrl> &unsupported, qsizetype index, quint64 opening, LoadCompletion completion);
    void insertLoadedMovies(const QList<KSTMoviePtr> &movies, const QList<KSTError> &errors,
                            const QList<QUrl> &unsupported, qsizetype index, quint64 opening,
                            LoadCompletion completion);
    // Removes the listed items that are among `items`, moving them to the history as clear() does.
    void removeItems(const QList<KSTMoviePtr> &items);

    KSTUserDefaults &m_defaults;
    RandomSource m_random;
    QPointer<KSTMoviePlayer> m_player;
    QPointer<KSTPlaylistHistory> m_history;
    QList<KSTMoviePtr> m_items;
    KSTIndexSet m_selection;
    bool m_shufflePlay = false;
    bool m_repeatOne = false;
    bool m_repeatAll = false;
    // The openings whose movies are being read, by their number (later ones have higher numbers); a replacing one
    // with what it replaces.
    struct Opening
    {
        bool replacing = false;
        QList<KSTMoviePtr> replaced;
    };
    std::map<quint64, Opening> m_openings;
    quint64 m_nextOpening = 1;
    // The newest replacing opening that landed: openings before it bring nothing.
    quint64 m_landedReplacement = 0;
};
