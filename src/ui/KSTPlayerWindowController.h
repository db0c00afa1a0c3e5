#pragma once

#include "media/KSTMovie.h"
#include "playback/KSTMoviePlayerDelegate.h"
#include "ui/KSTPlayerWindowEnvironment.h"
#include "ui/drawer/KSTPlaylistDrawerDelegate.h"
#include "util/KSTErrorRecoveryAttempter.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class KSTError;
class KSTMoviePlayer;
class KSTPlaybackKeepAwake;
class KSTPlayerViewController;
class KSTPlayerWindowCloseConfirmation;
class KSTPlayerWindowErrorPresenter;
class KSTPlayerWindowOpener;
class KSTPlayerWindowPasswordSheet;
class KSTPlayerWindowPopoverManager;
class KSTPlayerWindowTransport;
class KSTPlaylist;
class KSTPlaylistDrawerViewController;
class KSTPlaylistHistory;
class KSTPlaylistSnapshotQueue;
class KSTRecentDocumentsMenu;
class KSTRemoteDeviceSelectionController;
class KSTRemoteDevicesController;
class QAction;
class QMenu;

// The controller of one player window. It makes the window with its playlist, history, movie player, pane,
// drawer, popover manager and actions, and wires them to the parts that do the work: the opener (every way of
// opening movies), the transport (the actions' requests), the keep-awake hold, the sheets and the error
// presenter. It hands the playlist's selected movie to the player, is the player's delegate, saves and restores
// the window's state (KSTPlayerWindowState) and has the movies' snapshots made one at a time.
//
// Threads: main thread only. Owns its window (a top-level widget, deleted with the controller) and everything in
// it. The window manager owns the controller; closing the window stops the player and announces
// `windowWillClose`, after which the owner may delete it.
class KSTPlayerWindowController final : public KSTErrorRecoveryAttempter,
                                        public KSTMoviePlayerDelegate,
                                        public KSTPlaylistDrawerDelegate
{
    Q_OBJECT

public:
    // The seconds the skip actions move by.
    static constexpr int SkipBackSeconds = -10;
    static constexpr int SkipForwardSeconds = 30;

    // Makes the window (not shown) and runs the set-up. `environment.defaults` must be set.
    explicit KSTPlayerWindowController(const KSTPlayerWindowEnvironment &environment, QObject *parent = nullptr);
    ~KSTPlayerWindowController() override;

    QWidget *window() const { return m_window; }
    KSTPlaylist &playlist() const { return *m_playlist; }
    KSTMoviePlayer &player() const { return *m_player; }
    KSTPlaylistDrawerViewController &playlistViewController() const { return *m_playlistViewController; }
    // The window's actions, in the window, for its menu bar: Space, Ctrl+., Ctrl+Left, Ctrl+Right; Left and Right skip
    // back 10 s and forward 30 s (while there is a movie); Ctrl+P shows or hides the playlist ("Show Play&list", "Hide
    // Play&list"); Ctrl+O, Ctrl+L, Ctrl+W. Previous is enabled while the playlist can go back and Next while it can
    // select a next movie, as the strip's buttons are. Shuffle, Repeat All and Repeat One are checkable, turn the
    // playlist's modes on and off and are checked as the playlist has them; Shuffle is enabled while the playlist can
    // shuffle.
    QAction *playPauseAction() const { return m_playPauseAction; }
    QAction *stopAction() const { return m_stopAction; }
    QAction *goBackAction() const { return m_goBackAction; }
    QAction *goForwardAction() const { return m_goForwardAction; }
    QAction *skipBackAction() const { return m_skipBackAction; }
    QAction *skipForwardAction() const { return m_skipForwardAction; }
    QAction *togglePlaylistAction() const { return m_togglePlaylistAction; }
    QAction *shuffleAction() const { return m_shuffleAction; }
    QAction *repeatAllAction() const { return m_repeatAllAction; }
    QAction *repeatOneAction() const { return m_repeatOneAction; }
    QAction *openAction() const { return m_openAction; }
    QAction *openURLAction() const { return m_openURLAction; }
    QAction *closeAction() const { return m_closeAction; }
    // File ▸ Open Recent, opening into this window; owned by the window.
    KSTRecentDocumentsMenu *recentDocumentsMenu() const { return m_recentDocumentsMenu; }
    // The window's "Device" menu (the receivers to choose from), for the menu bar; owned by the window.
    QMenu *deviceMenu() const { return m_deviceMenu; }

    // Shows the window and brings it to the front; a window never placed (neither restored nor placed after
    // another) opens in the middle of its screen. A window appearing is kept within its screen's available area
    // (KSTScreenFit::fitWindow), as is one restored.
    void showWindow();
    // Places the window, not shown yet, where a window opened after `previous` goes: offset from it so that the
    // title bar of `previous` stays readable, frame and all within the screen's available area
    // (KSTScreenFit::cascadedPosition).
    void placeAfter(const KSTPlayerWindowController &previous);

    // Window restoration: the window's state as it is now, and a saved state put back into this window (false,
    // with `error` set, when the bytes are not a window state; the window is then left as it was). Both go
    // through the plain KSTPlayerWindowState, which this controller fills and applies. Restoring appends to the
    // window's lists and does not start playback.
    QByteArray encodeRestorableState() const;
    bool restoreState(const QByteArray &bytes, KSTError *error = nullptr);

    // Opens movies, folders and subtitle files into the playlist, as the window's opener does for every way of
    // opening (`alternateBehavior` inverts the replace setting).
    void loadURLs(const QList<QUrl> &urls, bool alternateBehavior);

    void togglePlaylistVisibility();
    void toggleRemoteDevicesPopoverVisibility();
    // Previous and Next for the media keys and scripting, which reach the window whatever its menu shows: where
    // the playlist cannot move they beep.
    void goBack();
    void goForward();

    // Errors on their way to the user: one window-modal box; several as one list.
    void presentLoadErrors(const QList<KSTError> &errors) override;
    void presentError(const KSTError &error);
    // Closes the window without asking first (quitting).
    void closeWindowWithoutConfirmation();
    // "Ignore" and "Remove" of a missing-file alert.
    void attemptRecovery(const KSTError &error, int optionIndex) override;
    // The password or code sheet for the receiver; a second request while one is up is ignored.
    void showPasswordWindowForDevice(const std::shared_ptr<KSTRemoteDevice> &device, bool allowRemember);

    // KSTMoviePlayerDelegate
    void moviePlayerDidFinish(KSTMoviePlayer &player) override;
    void moviePlayerNeedsAuthenticationForDevice(KSTMoviePlayer &player, const std::shared_ptr<KSTRemoteDevice> &device,
                                                 bool allowRemember) override;
    void moviePlayerDidFailWithError(KSTMoviePlayer &player, const KSTError &error) override;
    void moviePlayerDidRecieveExternalPlayPausePlayChange(KSTMoviePlayer &player) override;

signals:
    // The window is closing; the player has been stopped.
    void windowWillClose(KSTPlayerWindowController *controller);
    // The state restoration would save has changed.
    void restorableStateInvalidated();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void makeWindow();
    void setUp();
    QAction *addAction(const QString &text, const QKeySequence &shortcut, const std::function<void()> &slot);
    // Something the saved state holds has changed: announced as restorableStateInvalidated().
    void invalidateRestorableState();
    void playlistItemsDidChange();
    void playlistVisibilityDidChange(bool visible);
    void updateSkipActions();
    void updatePlaylistMoveActions();
    void updatePlaylistModeActions();
    void handlePlaylistSelectionChange();
    void playerPositionDidChange(double position);
    void playerDeviceDidChange();
    void windowDidClose();

    KSTPlayerWindowEnvironment m_environment;
    KSTUserDefaults &m_defaults;
    QPointer<QWidget> m_window;
    KSTPlaylist *m_playlist = nullptr;
    KSTPlaylistHistory *m_playlistHistory = nullptr;
    KSTMoviePlayer *m_player = nullptr;
    KSTPlayerViewController *m_playerViewController = nullptr;
    KSTPlaylistDrawerViewController *m_playlistViewController = nullptr;
    KSTPlayerWindowPopoverManager *m_popoverManager = nullptr;
    KSTRemoteDevicesController *m_remoteDevices = nullptr;
    KSTRemoteDeviceSelectionController *m_remoteDeviceSelection = nullptr;
    KSTPlayerWindowTransport *m_transport = nullptr;
    KSTPlayerWindowOpener *m_opener = nullptr;
    QAction *m_playPauseAction = nullptr;
    QAction *m_stopAction = nullptr;
    QAction *m_goBackAction = nullptr;
    QAction *m_goForwardAction = nullptr;
    QAction *m_skipBackAction = nullptr;
    QAction *m_skipForwardAction = nullptr;
    QAction *m_togglePlaylistAction = nullptr;
    QAction *m_shuffleAction = nullptr;
    QAction *m_repeatAllAction = nullptr;
    QAction *m_repeatOneAction = nullptr;
    QAction *m_openAction = nullptr;
    QAction *m_openURLAction = nullptr;
    QAction *m_closeAction = nullptr;
    KSTRecentDocumentsMenu *m_recentDocumentsMenu = nullptr;
    QMenu *m_deviceMenu = nullptr;
    KSTPlayerWindowErrorPresenter *m_errorPresenter = nullptr;
    KSTPlayerWindowCloseConfirmation *m_closeConfirmation = nullptr;
    KSTPlayerWindowPasswordSheet *m_passwordSheet = nullptr;

    // Let go last, when nothing hands it operations any more.
    std::unique_ptr<KSTPlaylistSnapshotQueue> m_snapshots;
    KSTPlaybackKeepAwake *m_keepAwake = nullptr;
    bool m_closed = false;
};
