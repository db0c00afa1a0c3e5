#pragma once

#include "media/KSTMovie.h"
#include "playback/KSTMoviePlayerDelegate.h"
#include "ui/KSTPlayerWindowEnvironment.h"
#include "ui/drawer/KSTPlaylistDrawerDelegate.h"
#include "ui/drop/KSTPlayerWindowDraggingDelegate.h"
#include "util/KSTErrorRecoveryAttempter.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <memory>

class KSTError;
class KSTKeepAwakeActivity;
class KSTMoviePlayer;
class KSTOperationQueue;
class KSTPlayerViewController;
class KSTPlayerWindowPopoverManager;
class KSTPlayerWindowTitleController;
class KSTPlaylist;
class KSTPlayerWindowDraggingController;
class KSTPlaylistDrawerViewController;
class KSTPlaylistHistory;
class KSTRecentDocumentsMenu;
class KSTPlayerWindowCloseConfirmation;
class KSTPlayerWindowErrorPresenter;
class KSTPlayerWindowPasswordSheet;
class KSTVideoStreamConnectionSoftTimeout;
class KSTWindowSheetQueue;
class KSTRemoteDeviceResolutionController;
class KSTRemoteDeviceSelectionController;
class KSTRemoteDevicesController;
class QAction;
class QDialog;
class QMenu;
class QTimer;

// The controller of one player window and the hub of the player's user interface. It makes the window with its
// playlist, history, movie player, pane, drawer and popover manager, and wires them; turns every way of opening
// movies into loadURLs(); hands the playlist's selected movie to the player; carries out the transport actions
// of its buttons, the Dock menu and the desktop's requests; is the player's delegate; keeps the system awake
// while a receiver session is active; and runs the movies' snapshot operations one at a time.
//
// Threads: main thread only; the snapshot operations run on the window's own serial queue, which the controller
// owns and lets go without waiting (a cancelled snapshot finishes at once). Owns its window (a
// top-level widget, deleted with the controller) and everything in it. The window manager owns the controller;
// closing the window stops the player and announces `windowWillClose`, after which the owner may delete it.
class KSTPlayerWindowController final : public KSTErrorRecoveryAttempter,
                                        public KSTMoviePlayerDelegate,
                                        public KSTPlaylistDrawerDelegate,
                                        public KSTPlayerWindowDraggingDelegate
{
    Q_OBJECT

public:
    // The recently opened movies' URLs, most recent first, at most RecentDocumentsLimit.
    static constexpr qsizetype RecentDocumentsLimit = 10;
    // The seconds the skip actions move by.
    static constexpr int SkipBackSeconds = -10;
    static constexpr int SkipForwardSeconds = 30;
    // What the keep-awake hold tells the system while a receiver plays: one text for every receiver kind.
    static inline const QString PlaybackActivityReason = QStringLiteral("User requested AirPlay playback");
    // The maker's web site, base of the help pages.

    // Makes the window (not shown) and runs the set-up. `environment.defaults` must be set.
    explicit KSTPlayerWindowController(const KSTPlayerWindowEnvironment &environment, QObject *parent = nullptr);
    ~KSTPlayerWindowController() override;

    QWidget *window() const { return m_window; }
    KSTPlaylist &playlist() const { return *m_playlist; }
    KSTPlaylistHistory &playlistHistory() const { return *m_playlistHistory; }
    // The statistics reporter the window registers its player with; null when none reports.
    KSTPlaybackMonitor *playbackMonitor() const { return m_environment.playbackMonitor; }
    KSTMoviePlayer &player() const { return *m_player; }
    KSTPlayerViewController &playerViewController() const { return *m_playerViewController; }
    KSTPlaylistDrawerViewController &playlistViewController() const { return *m_playlistViewController; }
    KSTPlayerWindowPopoverManager &popoverManager() const { return *m_popoverManager; }
    KSTRemoteDevicesController &remoteDevices() const { return *m_remoteDevices; }
    KSTRemoteDeviceSelectionController &remoteDeviceSelection() const { return *m_remoteDeviceSelection; }
    // The password or code sheet while it is up.
    QDialog *credentialsSheet() const;
    // The window's actions, in the window, for its menu bar: Space, Ctrl+., Ctrl+Left, Ctrl+Right; Left and
    // Right skip back 10 s and forward 30 s (while there is a movie); Ctrl+P shows or hides the playlist
    // ("Show Play&list", "Hide Play&list"); Ctrl+O, Ctrl+L, Ctrl+W.
    QAction *playPauseAction() const { return m_playPauseAction; }
    QAction *stopAction() const { return m_stopAction; }
    QAction *goBackAction() const { return m_goBackAction; }
    QAction *goForwardAction() const { return m_goForwardAction; }
    QAction *skipBackAction() const { return m_skipBackAction; }
    QAction *skipForwardAction() const { return m_skipForwardAction; }
    QAction *togglePlaylistAction() const { return m_togglePlaylistAction; }
    QAction *openAction() const { return m_openAction; }
    QAction *openURLAction() const { return m_openURLAction; }
    QAction *closeAction() const { return m_closeAction; }
    // File ▸ Open Recent, opening into this window; owned by the window.
    KSTRecentDocumentsMenu *recentDocumentsMenu() const { return m_recentDocumentsMenu; }
    // The window's "Device" menu (the receivers to choose from), for the menu bar; owned by the window.
    QMenu *deviceMenu() const { return m_deviceMenu; }

    // Shows the window and brings it to the front; a window never placed (not restored) opens in the middle of
    // its screen.
    void showWindow();
    // Whether the system is being kept awake for this window's playback (until the linger after the session).
    bool holdsPlaybackActivity() const { return m_playbackActivity != nullptr; }

    // Window restoration: the window's state as it is now, and a saved state put back into this window (false,
    // with `error` set, when the bytes are not a window state; the window is then left as it was). Restoring
    // does not start playback.
    QByteArray encodeRestorableState() const;
    bool restoreState(const QByteArray &bytes, KSTError *error = nullptr);
    // Something the saved state holds has changed: announced as restorableStateInvalidated().
    void invalidateRestorableState();
    // The window's title and represented file.
    KSTPlayerWindowTitleController &titleController() const { return *m_titleController; }

    // Opens movies, folders and subtitle files into the playlist, replacing or appending as the settings say
    // (`alternateBehavior` inverts the replace setting). `unsupported`, when given, gets the URLs the playlist
    // could not open.
    void loadURLs(const QList<QUrl> &urls, bool alternateBehavior,
                  std::function<void(const QList<QUrl> &unsupported)> unsupported);
    // The same, not asking for the unsupported URLs (also what files dropped on the window open through).
    void loadURLs(const QList<QUrl> &urls, bool alternateBehavior) override;

    // Transport.
    void playPause();
    void stop();
    void goBack();
    void goForward();
    // Moves the position by the action's tag (its data, whole seconds; negative goes back), within the movie.
    void skip(QObject *sender);
    void togglePlaylistVisibility();
    void toggleRemoteDevicesPopoverVisibility();

    // Dialogs on the window.
    void openDocument();
    void openURL();
    // What the Open URL sheet's address leads to: a file or HTTP(S) URL is opened; any other, or one the
    // playlist cannot open, brings the "could not be opened" alert.
    void openAcceptedURL(const QUrl &url);

    // Errors on their way to the user: one window-modal box; several as one list.
    void presentLoadErrors(const QList<KSTError> &errors) override;
    void presentError(const KSTError &error);
    // The window's sheets, one at a time, and what goes into them (src/ui/window).
    KSTWindowSheetQueue &sheetQueue() const { return *m_sheetQueue; }
    KSTPlayerWindowCloseConfirmation &closeConfirmation() const { return *m_closeConfirmation; }
    KSTVideoStreamConnectionSoftTimeout &videoStreamConnectionSoftTimeout() const { return *m_softTimeout; }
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
    QAction *addAction(const QString &text, const QKeySequence &shortcut, void (KSTPlayerWindowController::*slot)());
    void playlistItemsDidChange();
    void playlistVisibilityDidChange(bool visible);
    void updateSkipActions();
    void handlePlaylistSelectionChange();
    void playerPositionDidChange(double position);
    void playerActiveSessionDidChange();
    void playerDeviceDidChange();
    void followSnapshotOperations();
    void updateThumbnails();
    void noteRecentDocumentURL(const QUrl &url);
    void endPlaybackActivity();
    void windowDidClose();
    void beep() const;
    Qt::KeyboardModifiers keyboardModifiers() const;

    KSTPlayerWindowEnvironment m_environment;
    KSTUserDefaults &m_defaults;
    QPointer<QWidget> m_window;
    KSTPlaylist *m_playlist = nullptr;
    KSTPlaylistHistory *m_playlistHistory = nullptr;
    KSTMoviePlayer *m_player = nullptr;
    KSTPlayerViewController *m_playerViewController = nullptr;
    KSTPlaylistDrawerViewController *m_playlistViewController = nullptr;
    KSTPlayerWindowDraggingController *m_draggingController = nullptr;
    KSTPlayerWindowPopoverManager *m_popoverManager = nullptr;
    KSTRemoteDevicesController *m_remoteDevices = nullptr;
    KSTRemoteDeviceSelectionController *m_remoteDeviceSelection = nullptr;
    KSTRemoteDeviceResolutionController *m_remoteDeviceResolution = nullptr;
    QAction *m_playPauseAction = nullptr;
    QAction *m_stopAction = nullptr;
    QAction *m_goBackAction = nullptr;
    QAction *m_goForwardAction = nullptr;
    QAction *m_skipBackAction = nullptr;
    QAction *m_skipForwardAction = nullptr;
    QAction *m_togglePlaylistAction = nullptr;
    QAction *m_openAction = nullptr;
    QAction *m_openURLAction = nullptr;
    QAction *m_closeAction = nullptr;
    KSTRecentDocumentsMenu *m_recentDocumentsMenu = nullptr;
    QMenu *m_deviceMenu = nullptr;
    KSTPlayerWindowTitleController *m_titleController = nullptr;
    KSTWindowSheetQueue *m_sheetQueue = nullptr;
    KSTPlayerWindowErrorPresenter *m_errorPresenter = nullptr;
    KSTPlayerWindowCloseConfirmation *m_closeConfirmation = nullptr;
    KSTPlayerWindowPasswordSheet *m_passwordSheet = nullptr;
    KSTVideoStreamConnectionSoftTimeout *m_softTimeout = nullptr;

    std::unique_ptr<KSTOperationQueue> m_snapshotOperationQueue;
    // Followed items' snapshot operations; replaced whenever the items change.
    QList<QMetaObject::Connection> m_snapshotConnections;
    KSTKeepAwakeActivity *m_playbackActivity = nullptr;
    QTimer *m_activityDebounceTimer = nullptr;
    bool m_closed = false;
};
