#pragma once

#include "media/KSTMovie.h"
#include "media/KSTTrack.h"
#include "playback/KSTRecentlyOpenedMovie.h"
#include "ui/drawer/KSTMovieContextMenuDelegate.h"
#include "util/KSTWeakDelegate.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class KSTPlaylist;
class QAction;
class QMenu;

// The drawer's row context menu: marks playlist movies watched or unwatched, shows their files in the file
// manager, offers the track menus for one or several playlist movies, and removes rows from the playlist or the
// history. The rows come from the delegate; every time the menu is about to show its items are shown, hidden and
// retitled for them.
//
// Threads: main thread only. Owns its menu and the track submenus it was given; the playlist and the delegate
// belong to the window and are held weakly. Made and owned by the drawer's controller (a QObject child).
class KSTMovieContextMenuController final : public QObject
{
    Q_OBJECT

public:
    // The track menus (audio, video, subtitles; each may be null when the movies' tracks do not match) for the
    // movies, with the tracks playback serves for a single movie (else null); the controller takes them.
    using TrackMenusFactory = std::function<std::array<QMenu *, 3>(const QList<KSTMoviePtr> &movies,
                                                                   const std::array<KSTTrackPtr, 3> &servedTracks)>;
    // Shows the files (existing local files, never none) in the file manager.
    using Revealer = std::function<void(const QList<QUrl> &files)>;

    explicit KSTMovieContextMenuController(KSTPlaylist &playlist, QObject *parent = nullptr);
    ~KSTMovieContextMenuController() override;

    void setDelegate(KSTMovieContextMenuDelegate *delegate) { m_delegate.reset(delegate); }
    void setTrackMenusFactory(TrackMenusFactory factory) { m_trackMenus = std::move(factory); }
    // The window sets KSTFileManagerReveal::showItems on its session bus; without one, nothing is shown.
    void setRevealer(Revealer revealer) { m_revealer = std::move(revealer); }

    QMenu *menu() const { return m_menu.get(); }
    QAction *markAsWatchedAction() const { return m_markAsWatched; }
    QAction *markAsUnwatchedAction() const { return m_markAsUnwatched; }
    QAction *revealAction() const { return m_reveal; }
    QAction *trackSelectionSeparator() const { return m_trackSeparator; }
    QAction *audioAction() const { return m_audio; }
    QAction *videoAction() const { return m_video; }
    QAction *subtitlesAction() const { return m_subtitles; }
    QAction *removeAction() const { return m_remove; }

    // Shows, hides and retitles the items for the rows concerned now (runs as the menu is about to show).
    void menuNeedsUpdate();

    // The playlist movies and the history entries the menu acts on; none when the delegate names none.
    std::optional<QList<KSTMoviePtr>> playlistItems() const;
    std::optional<QList<KSTRecentlyOpenedMoviePtr>> historyItems() const;

private:
    void markAsWatched();
    void markAsUnwatched();
    void revealInFileManager();
    void remove();
    void setTrackSubmenus(const std::array<QMenu *, 3> &menus);

    QPointer<KSTPlaylist> m_playlist;
    KSTWeakDelegate<KSTMovieContextMenuDelegate> m_delegate;
    TrackMenusFactory m_trackMenus;
    Revealer m_revealer;
    std::unique_ptr<QMenu> m_menu;
    QAction *m_markAsWatched;
    QAction *m_markAsUnwatched;
    QAction *m_reveal;
    QAction *m_trackSeparator;
    QAction *m_audio;
    QAction *m_video;
    QAction *m_subtitles;
    QAction *m_remove;
};
