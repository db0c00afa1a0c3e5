#include "ui/tracks/KSTMovieIndexedTracksMenu.h"

#include "ui/tracks/KSTMenuItemState.h"
#include "util/KSTLog.h"

#include <algorithm>
#include <optional>
#include <set>

KSTMovieIndexedTracksMenu::KSTMovieIndexedTracksMenu(Kind kind, const KSTMoviePtr &movie, QWidget *parent)
    : QMenu(parent)
    , m_kind(std::move(kind))
    , m_movie(movie)
{
    populateMenuItems(*movie);
    connect(movie.get(), m_kind.selectedIndexChanged, this, &KSTMovieIndexedTracksMenu::updateSelection);
    updateSelection();
}

KSTMovieIndexedTracksMenu::KSTMovieIndexedTracksMenu(Kind kind, const QList<KSTMoviePtr> &movies,
                                                     const QList<quint64> &selection, QWidget *parent)
    : QMenu(parent)
    , m_kind(std::move(kind))
    , m_movies(movies)
{
    populateMenuItems(*movies.first());
    const std::set<quint64> distinct(selection.begin(), selection.end());
    const KSTMenuItemState state = distinct.size() == 1 ? KSTMenuItemState::On : KSTMenuItemState::Mixed;
    for (QAction *action : actions()) {
        if (action->data().isValid())
            KSTMenuItemStates::set(action,
                                   distinct.contains(action->data().toULongLong()) ? state : KSTMenuItemState::Off);
    }
}

std::optional<QList<quint64>> KSTMovieIndexedTracksMenu::matchingSelection(const Kind &kind,
                                                                           const QList<KSTMoviePtr> &movies)
{
    if (movies.isEmpty())
        return std::nullopt;
    const KSTTrackList reference = kind.tracks(*movies.first());
    QList<quint64> selection;
    for (const KSTMoviePtr &movie : movies) {
        const KSTTrackList tracks = kind.tracks(*movie);
        if (tracks.size() != reference.size())
            return std::nullopt;
        for (qsizetype i = 0; i < tracks.size(); ++i) {
            if (!kind.matches(*tracks[i], *reference[i]))
                return std::nullopt;
        }
        const quint64 index = ((*movie).*kind.selectedIndex)();
        selection.append(index == KSTMovieTrackIndexAutomatic ? KSTMovieTrackIndexAutomaticInIndexSet : index);
    }
    return selection;
}

void KSTMovieIndexedTracksMenu::populateMenuItems(const KSTMovie &movie)
{
    const KSTTrackList tracks = m_kind.tracks(movie);
    if (tracks.isEmpty()) {
        QAction *none = addAction(m_kind.noTracksTitle);
        none->setEnabled(false);
        return;
    }
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        QAction *item = addAction(m_kind.title(*tracks[i], quint64(i)));
        item->setData(quint64(i));
        item->setEnabled(true);
        KSTMenuItemStates::set(item, KSTMenuItemState::Off);
        connect(item, &QAction::triggered, this, [this, i] { selectTrack(quint64(i)); });
    }
}

void KSTMovieIndexedTracksMenu::setPlaybackTrack(KSTTrackPtr track)
{
    if (!m_movie)
        return;
    m_trackSelectedByPlayback = std::move(track);
    updateSelection();
}

void KSTMovieIndexedTracksMenu::updateSelection()
{
    if (!m_movie)
        return;
    // The track playback serves, when known, stands in for the user's choice: the menu shows what plays.
    quint64 checked = ((*m_movie).*m_kind.selectedIndex)();
    if (m_trackSelectedByPlayback) {
        const KSTTrackList tracks = m_kind.tracks(*m_movie);
        const auto found = std::find(tracks.begin(), tracks.end(), m_trackSelectedByPlayback);
        checked = found == tracks.end() ? KSTMovieTrackIndexAutomatic : quint64(found - tracks.begin());
    }
    for (QAction *action : actions()) {
        if (action->data().isValid())
            KSTMenuItemStates::set(
                action, action->data().toULongLong() == checked ? KSTMenuItemState::On : KSTMenuItemState::Off);
    }
}

void KSTMovieIndexedTracksMenu::selectTrack(quint64 index)
{
    const QList<KSTMoviePtr> targets = m_movie ? QList<KSTMoviePtr>{m_movie} : m_movies;
    for (const KSTMoviePtr &movie : targets) {
        // The items were made from the track list as it was; a reload may have shortened it since.
        if (index >= quint64(m_kind.tracks(*movie).size())) {
            KST_LOG_WARN(KSTLogContextGeneral, this, "Ignoring track %llu, %s has %lld", index,
                         qUtf8Printable(movie->description()), qint64(m_kind.tracks(*movie).size()));
            continue;
        }
        ((*movie).*m_kind.setSelectedIndex)(index);
    }
}
