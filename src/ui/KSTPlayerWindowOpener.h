#pragma once

#include "media/KSTMovie.h"
#include "ui/KSTPlayerWindowEnvironment.h"
#include "ui/drop/KSTPlayerWindowDraggingDelegate.h"

#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>

class KSTError;
class KSTPlayerWindowErrorPresenter;
class KSTPlayerWindowPopoverManager;
class KSTPlaylist;
class KSTPlaylistDrawerViewController;
class QWidget;

// Opens movies, folders and subtitle files into one player window's playlist, whichever way they come: the Open
// panel, the Open URL sheet, Open Recent, drops on the window and the application's requests. While the playlist
// reads them an overlay covers the window (only after a delay, so that quick loads never flash it). When they are
// in, it presents the load's errors, connects to the receiver when the settings ask for it (bringing the device
// popover) and opens the drawer where replacing the playlist would not show the new movies, with the new rows in
// view (the current movie's row when they replaced the list) and flashing.
//
// Threads: main thread only. Made and owned by the window controller; the window, playlist, player, drawer,
// popover manager and error presenter are the controller's too and outlive every call into this object (the
// playlist's completions come from its own event-loop calls, and the drawer's from its table, in the window).
class KSTPlayerWindowOpener final : public QObject, public KSTPlayerWindowDraggingDelegate
{
    Q_OBJECT

public:
    KSTPlayerWindowOpener(QWidget &window, KSTPlaylist &playlist, KSTMoviePlayer &player,
                          KSTPlaylistDrawerViewController &drawer, KSTPlayerWindowPopoverManager &popoverManager,
                          KSTPlayerWindowErrorPresenter &errorPresenter, const KSTPlayerWindowEnvironment &environment,
                          QObject *parent = nullptr);

    // Replaces the playlist or appends to it as the settings say (`alternateBehavior` inverts the replace
    // setting). `unsupported`, when given, gets the URLs the playlist could not open.
    void loadURLs(const QList<QUrl> &urls, bool alternateBehavior,
                  std::function<void(const QList<QUrl> &unsupported)> unsupported);
    // The same, not asking for the unsupported URLs (also what files dropped on the window open through).
    void loadURLs(const QList<QUrl> &urls, bool alternateBehavior) override;

    // The Open panel and the Open URL sheet, on the window.
    void openDocument();
    void openURL();
    // What the Open URL sheet's address leads to: a file or HTTP(S) URL is opened; any other, or one the
    // playlist cannot open, brings the "could not be opened" alert.
    void openAcceptedURL(const QUrl &url);

private:
    // After a load: `storedReplace` is the replace setting as stored (not as inverted for the load), `replaced`
    // whether the load replaced the playlist, `countBefore` the playlist's count when the load began, `movies` what
    // it brought.
    void connectAfterLoad(bool storedReplace, qsizetype countBefore, const QList<KSTMoviePtr> &movies);
    void showInDrawer(bool storedReplace, bool replaced, qsizetype countBefore, const QList<KSTMoviePtr> &movies);

    QWidget &m_window;
    KSTPlaylist &m_playlist;
    KSTMoviePlayer &m_player;
    KSTPlaylistDrawerViewController &m_drawer;
    KSTPlayerWindowPopoverManager &m_popoverManager;
    KSTPlayerWindowErrorPresenter &m_errorPresenter;
    KSTUserDefaults &m_defaults;
    const KSTPlayerWindowEnvironment::FileChooser m_chooseFiles;
    const std::chrono::milliseconds m_overlayDelay;
    const std::chrono::milliseconds m_devicePopoverDelay;
};
