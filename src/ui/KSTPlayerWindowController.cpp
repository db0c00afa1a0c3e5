#include "ui/KSTPlayerWindowController.h"

#include "playback/KSTDiscoveryManager.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaybackMonitor.h"
#include "playback/KSTPlaylist.h"
#include "playback/KSTPlaylistHistory.h"
#include "playback/KSTPlaylistSnapshotQueue.h"
#include "playback/KSTRemoteDevice.h"
#include "playback/KSTRemoteDeviceAttributes.h"
#include "playback/KSTRemoteDeviceResolutionController.h"
#include "playback/KSTRemoteDeviceSelectionController.h"
#include "playback/KSTRemoteDevicesController.h"
#include "ui/KSTDeviceResolutionSheets.h"
#include "ui/KSTFocusRing.h"
#include "ui/KSTPlaybackKeepAwake.h"
#include "ui/KSTPlayerControlsViewController.h"
#include "ui/KSTPlayerViewController.h"
#include "ui/KSTPlayerWindowOpener.h"
#include "ui/KSTPlayerWindowPopoverManager.h"
#include "ui/KSTPlayerWindowTransport.h"
#include "ui/KSTRecentDocumentsMenu.h"
#include "ui/common/KSTScreenFit.h"
#include "ui/common/KSTUISettingsKeys.h"
#include "ui/devices/KSTRemoteDevicesMenu.h"
#include "ui/drawer/KSTFileManagerReveal.h"
#include "ui/drawer/KSTMovieContextMenuController.h"
#include "ui/drawer/KSTPlaylistDrawerViewController.h"
#include "ui/drawer/KSTPlaylistTableView.h"
#include "ui/drop/KSTPlayerWindowDraggingController.h"
#include "ui/drop/NVDragDelegation.h"
#include "ui/window/KSTPlayerWindowCloseConfirmation.h"
#include "ui/window/KSTPlayerWindowErrorPresenter.h"
#include "ui/window/KSTPlayerWindowPasswordSheet.h"
#include "ui/window/KSTPlayerWindowState.h"
#include "ui/window/KSTPlayerWindowTitleController.h"
#include "ui/window/KSTVideoStreamConnectionSoftTimeout.h"
#include "ui/window/KSTWindowSheetQueue.h"
#include "util/KSTError.h"
#include "util/KSTLog.h"
#include "util/KSTUserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <tuple>

KSTPlayerWindowController::KSTPlayerWindowController(const KSTPlayerWindowEnvironment &environment, QObject *parent)
    : KSTErrorRecoveryAttempter(parent)
    , m_environment(environment)
    , m_defaults(*environment.defaults)
{
    makeWindow();
    setUp();
}

KSTPlayerWindowController::~KSTPlayerWindowController()
{
    if (m_environment.playbackMonitor)
        m_environment.playbackMonitor->unregisterMoviePlayer(m_player);
    m_keepAwake->end();
    // The window's widgets watch the player and playlist: they go first.
    delete m_window;
    // Without a movie the player has no sessions left, so no process outlives the window.
    m_player->setDelegate(nullptr);
    m_player->setMovie(nullptr);
    m_snapshots.reset();
}

void KSTPlayerWindowController::makeWindow()
{
    // What an interface file would make: the model objects, then the window with its panes and actions.
    m_playlistHistory = new KSTPlaylistHistory(this);
    m_player = new KSTMoviePlayer(m_defaults, this);
    m_player->setHardwareEncoderProbe(m_environment.hardwareEncoderProbe);
    if (m_environment.playbackSessions)
        m_player->setPlaybackSessionFactory(m_environment.playbackSessions);
    m_player->setDelegate(this);
    m_playlist = new KSTPlaylist(m_defaults, this);
    m_playlist->setPlayer(m_player);
    m_playlist->setPlaylistHistory(m_playlistHistory);
    m_remoteDevices =
        new KSTRemoteDevicesController(m_environment.airplayManager, m_environment.chromecastManager, this);
    m_remoteDeviceSelection = new KSTRemoteDeviceSelectionController(*m_remoteDevices, *m_player, m_defaults, this);
    m_popoverManager = new KSTPlayerWindowPopoverManager(*m_remoteDevices, *m_remoteDeviceSelection, this);

    m_window = new QWidget;
    m_window->setWindowTitle(QStringLiteral("Kestro"));
    m_window->installEventFilter(this);
    m_transport = new KSTPlayerWindowTransport(*m_playlist, *m_player, *m_popoverManager, m_environment, this);
    m_playPauseAction = addAction(tr("&Play/Pause"), Qt::Key_Space, [this] { m_transport->playPause(); });
    m_stopAction = addAction(tr("&Stop"), QKeySequence(Qt::CTRL | Qt::Key_Period), [this] { m_transport->stop(); });
    m_goBackAction = addAction(tr("Pre&vious"), QKeySequence(Qt::CTRL | Qt::Key_Left), [this] { goBack(); });
    m_goForwardAction = addAction(tr("&Next"), QKeySequence(Qt::CTRL | Qt::Key_Right), [this] { goForward(); });
    for (const auto &[action, text, key, seconds] :
         {std::tuple{&m_skipBackAction, tr("Skip &Back 10 Seconds"), Qt::Key_Left, SkipBackSeconds},
          std::tuple{&m_skipForwardAction, tr("Skip &Forward 30 Seconds"), Qt::Key_Right, SkipForwardSeconds}}) {
        QAction *skipAction = *action = new QAction(text, m_window);
        skipAction->setShortcut(key);
        skipAction->setData(seconds);
        connect(skipAction, &QAction::triggered, this, [this, skipAction] { m_transport->skip(skipAction); });
        m_window->addAction(skipAction);
    }
    m_togglePlaylistAction =
        addAction(tr("Show Play&list"), QKeySequence(Qt::CTRL | Qt::Key_P), [this] { togglePlaylistVisibility(); });
    // The playlist's modes; their checks follow the playlist (updatePlaylistModeActions).
    for (const auto &[action, text, setter] :
         {std::tuple{&m_shuffleAction, tr("S&huffle"), &KSTPlaylist::setShufflePlay},
          std::tuple{&m_repeatAllAction, tr("&Repeat All"), &KSTPlaylist::setRepeatAllEnabled},
          std::tuple{&m_repeatOneAction, tr("Repeat &One"), &KSTPlaylist::setRepeatOneEnabled}}) {
        QAction *mode = *action = new QAction(text, m_window);
        mode->setCheckable(true);
        connect(mode, &QAction::triggered, m_playlist, setter);
    }
    m_openAction = addAction(tr("&Open…"), QKeySequence::Open, [this] { m_opener->openDocument(); });
    m_openURLAction = addAction(tr("Open &URL…"), QKeySequence(Qt::CTRL | Qt::Key_L), [this] { m_opener->openURL(); });
    m_closeAction = new QAction(tr("&Close Window"), m_window);
    m_closeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(m_closeAction, &QAction::triggered, m_window, &QWidget::close);
    m_window->addAction(m_closeAction);
    m_recentDocumentsMenu = new KSTRecentDocumentsMenu(m_defaults, KSTUISettingsKeys::RecentDocumentURLs, m_window);
    connect(m_recentDocumentsMenu, &KSTRecentDocumentsMenu::documentChosen, this,
            [this](const QUrl &url) { m_opener->loadURLs({url}, false); });

    m_deviceMenu = new KSTRemoteDevicesMenu(*m_remoteDevices, *m_remoteDeviceSelection, m_window);
    new KSTPlayerWindowTitleController(m_window, m_playlist, m_player, m_remoteDevices, this);

    m_playerViewController = new KSTPlayerViewController(m_window);
    m_playerViewController->setPlaylist(m_playlist);
    m_playerViewController->setPlayer(m_player);
    m_popoverManager->setDelegate(m_playerViewController);
    // The strip's buttons do what the window's actions do.
    const KSTPlayerControlsViewController *controls = m_playerViewController->playerControlsViewController();
    connect(controls->playButton(), &QToolButton::clicked, m_playPauseAction, &QAction::trigger);
    connect(controls->rewindButton(), &QToolButton::clicked, m_goBackAction, &QAction::trigger);
    connect(controls->forwardButton(), &QToolButton::clicked, m_goForwardAction, &QAction::trigger);
    connect(m_playerViewController->devicesButton(), &QToolButton::clicked, this,
            &KSTPlayerWindowController::toggleRemoteDevicesPopoverVisibility);
    connect(m_playerViewController->playlistButton(), &QToolButton::clicked, m_togglePlaylistAction, &QAction::trigger);
    // The device button names the window's chosen receiver.
    const auto showSelectedDevice = [this] {
        const std::shared_ptr<KSTRemoteDevice> &device = m_remoteDevices->selectedDevice();
        m_playerViewController->setDeviceName(device ? device->name() : QString());
    };
    connect(m_remoteDevices, &KSTRemoteDevicesController::selectedDeviceChanged, this, showSelectedDevice);
    showSelectedDevice();
    m_playlistViewController = new KSTPlaylistDrawerViewController(*m_playlist, m_player, this);
    m_playlistViewController->setDelegate(this);
    // The table, reached by Tab after the pane's controls, is ringed like them while it has the focus.
    new KSTFocusRing(m_playlistViewController->view(), KSTFocusRing::Placement::Inside);
    m_playlistViewController->movieContextMenuController()->setRevealer(
        [bus = m_environment.sessionBus](const QList<QUrl> &files) { KSTFileManagerReveal::showItems(bus, files); });
    // Files dropped on the pane, or on the drawer beside its table, open as the window opens files.
    auto *dragging = new KSTPlayerWindowDraggingController(*m_playlist, m_remoteDevices, m_defaults, this);
    dragging->setPresenter(m_playerViewController);
    dragging->setOwnDragTest([table = QPointer<KSTPlaylistTableView>(m_playlistViewController->tableView())](
                                 const QMimeData &data) { return table && table->isDragging(data); });
    m_playlistViewController->view()->setDraggingDestinationDelegate(dragging);
    (new NVDragDelegation(*m_playerViewController))->setDraggingDestinationDelegate(dragging);
    new KSTRemoteDeviceResolutionController(*m_player, std::make_unique<KSTDeviceResolutionSheets>(m_window),
                                            QUrl(m_defaults.stringValue(KSTUISettingsKeys::WebSiteURL)),
                                            KSTRemoteDeviceResolutionController::ResolvingSheetDelay,
                                            KSTRemoteDeviceResolutionController::ConnectingSheetDelay, this);
    auto *sheetQueue = new KSTWindowSheetQueue(m_window, this);
    m_errorPresenter = new KSTPlayerWindowErrorPresenter(*sheetQueue, *m_playlist, *m_player,
                                                         m_environment.applicationRecoveryAttempter, this, this);
    m_closeConfirmation = new KSTPlayerWindowCloseConfirmation(*m_window, *m_player, m_defaults, *sheetQueue, this);
    m_passwordSheet = new KSTPlayerWindowPasswordSheet(*m_player, *sheetQueue, this);
    new KSTVideoStreamConnectionSoftTimeout(*m_player, *sheetQueue,
                                            QUrl(m_defaults.stringValue(KSTUISettingsKeys::WebSiteURL)),
                                            m_environment.videoStreamConnectionSoftTimeout, this);
    m_opener = new KSTPlayerWindowOpener(*m_window, *m_playlist, *m_player, *m_playlistViewController,
                                         *m_popoverManager, *m_errorPresenter, m_environment, this);
    dragging->setDelegate(m_opener);
    m_keepAwake = new KSTPlaybackKeepAwake(*m_player, m_environment.systemBus, m_environment.keepAwakeLinger, this);
}

QAction *KSTPlayerWindowController::addAction(const QString &text, const QKeySequence &shortcut,
                                              const std::function<void()> &slot)
{
    auto *action = new QAction(text, m_window);
    action->setShortcut(shortcut);
    connect(action, &QAction::triggered, this, slot);
    m_window->addAction(action);
    return action;
}

void KSTPlayerWindowController::setUp()
{
    // The panes, top first, edge to edge. The pane keeps its height; the window is as high as the pane and the
    // drawer take, so a closed drawer leaves no empty area and the drawer takes what the user resizes.
    auto *stack = new QVBoxLayout(m_window);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->setSizeConstraint(QLayout::SetMinAndMaxSize);
    m_playerViewController->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    stack->addWidget(m_playerViewController);
    stack->addWidget(m_playlistViewController->view(), 1);
    m_playlistViewController->sizing().placeInWindow();
    connect(&m_playlistViewController->sizing(), &KSTPlaylistDrawerSizing::visibleChanged, m_window.data(),
            [this](bool visible) { playlistVisibilityDidChange(visible); });
    playlistVisibilityDidChange(m_playlistViewController->isVisible());
    // At rest the window itself has the focus, so its keys (Space, the arrows) are not taken by a control the user
    // has not tabbed to: activated without a focus of its own, the window would hand it to its first control.
    m_window->setFocus();
    // The actions go with the window, before the player lets go of its movie.
    connect(m_player, &KSTMoviePlayer::movieChanged, m_window.data(), [this] { updateSkipActions(); });
    updateSkipActions();
    // Going back also restarts a movie past its start, so Previous follows the position too.
    connect(m_player, &KSTMoviePlayer::positionChanged, m_window.data(), [this] { updatePlaylistMoveActions(); });
    for (const auto changed : {&KSTPlaylist::itemsChanged, &KSTPlaylist::selectionIndexesChanged})
        connect(m_playlist, changed, m_window.data(), [this] { updatePlaylistMoveActions(); });
    updatePlaylistMoveActions();
    for (const auto changed :
         {&KSTPlaylist::shufflePlayChanged, &KSTPlaylist::repeatModeChanged, &KSTPlaylist::itemsChanged})
        connect(m_playlist, changed, m_window.data(), [this] { updatePlaylistModeActions(); });
    updatePlaylistModeActions();

    m_snapshots = std::make_unique<KSTPlaylistSnapshotQueue>(*m_playlist);

    // The player's reactions come before the playlist's.
    connect(m_player, &KSTMoviePlayer::positionChanged, this, &KSTPlayerWindowController::playerPositionDidChange);
    connect(m_player, &KSTMoviePlayer::remoteDeviceChanged, this, &KSTPlayerWindowController::playerDeviceDidChange);
    connect(m_playlist, &KSTPlaylist::itemsChanged, this, &KSTPlayerWindowController::playlistItemsDidChange);
    connect(m_playlist, &KSTPlaylist::selectionChanged, this,
            &KSTPlayerWindowController::handlePlaylistSelectionChange);

    // Everything the saved state holds.
    const auto invalidate = [this] { invalidateRestorableState(); };
    connect(m_player, &KSTMoviePlayer::positionChanged, this, invalidate);
    connect(m_player, &KSTMoviePlayer::remoteDeviceChanged, this, invalidate);
    connect(m_playlist, &KSTPlaylist::itemsChanged, this, invalidate);
    connect(m_playlist, &KSTPlaylist::selectionIndexesChanged, this, invalidate);
    connect(m_playlist, &KSTPlaylist::shufflePlayChanged, this, invalidate);
    connect(m_playlist, &KSTPlaylist::repeatModeChanged, this, invalidate);
    connect(m_playlistHistory, &KSTPlaylistHistory::itemsChanged, this, invalidate);
    if (m_environment.playbackMonitor)
        m_environment.playbackMonitor->registerMoviePlayer(m_player);
}

void KSTPlayerWindowController::showWindow()
{
    // Restored geometry moved the window; a new one is placed where the eye looks first.
    if (!m_window->testAttribute(Qt::WA_Moved)) {
        if (const QScreen *screen = m_window->screen()) {
            // A window not sized yet takes its size hint when shown.
            QRect frame = KSTScreenFit::frameGeometry(
                *m_window, m_window->testAttribute(Qt::WA_Resized) ? m_window->size() : m_window->sizeHint());
            frame.moveCenter(screen->availableGeometry().center());
            KSTScreenFit::setFrameGeometry(*m_window, frame);
        }
    }
    const bool appearing = !m_window->isVisible();
    m_window->show();
    // Placed before the desktop framed it, a window may pass the screen's edges by its frame.
    if (appearing)
        KSTScreenFit::fitWindow(*m_window);
    m_window->raise();
    m_window->activateWindow();
}

void KSTPlayerWindowController::placeAfter(const KSTPlayerWindowController &previous)
{
    const QWidget &other = *previous.window();
    const QSize size = m_window->testAttribute(Qt::WA_Resized) ? m_window->size() : m_window->sizeHint();
    const QRect otherFrame = KSTScreenFit::frameGeometry(other);
    // This window gets a frame like the other's once shown.
    const QSize frameSize = KSTScreenFit::frameGeometry(*m_window, size).size();
    const QPoint position = KSTScreenFit::cascadedPosition(
        otherFrame, frameSize, other.geometry().top() - otherFrame.top(), KSTScreenFit::availableGeometry(other));
    KSTScreenFit::setFrameGeometry(*m_window, QRect(position, frameSize));
}

// MARK: Restoration

QByteArray KSTPlayerWindowController::encodeRestorableState() const
{
    KSTPlayerWindowState state;
    state.geometry = m_window->saveGeometry();
    state.drawerVisible = m_playlistViewController->isVisible();
    state.drawerHeight = m_playlistViewController->sizing().openHeight();
    state.shufflePlay = m_playlist->shufflePlay();
    state.repeatOneEnabled = m_playlist->repeatOneEnabled();
    state.repeatAllEnabled = m_playlist->repeatAllEnabled();
    state.movies = m_playlist->items();
    state.selectionIndex = m_playlist->selectionIndex();
    state.history = m_playlistHistory->items();
    state.position = m_player->movie() ? m_player->position() : std::numeric_limits<double>::quiet_NaN();
    const std::shared_ptr<KSTRemoteDevice> &device = m_player->remoteDevice();
    if (device && device->attributes()) {
        const std::optional<QByteArray> deviceID = device->attributes()->deviceID();
        if (deviceID && !deviceID->isEmpty())
            state.deviceID = deviceID;
    }
    return state.encoded();
}

bool KSTPlayerWindowController::restoreState(const QByteArray &bytes, KSTError *error)
{
    const std::optional<KSTPlayerWindowState> state = KSTPlayerWindowState::decode(bytes, error);
    if (!state)
        return false;
    // The steps hand movies and positions to the player; the statistics follow it again once it is settled.
    if (m_environment.playbackMonitor)
        m_environment.playbackMonitor->unregisterMoviePlayer(m_player);
    // The window's height follows the drawer: a hidden one leaves the window only the pane's height.
    m_playlistViewController->sizing().restoreVisible(state->drawerVisible, state->drawerHeight, [&] {
        if (!state->geometry.isEmpty()) {
            m_window->restoreGeometry(state->geometry);
            // Saved on another screen, or before the screen's panels changed, it may not fit this one.
            KSTScreenFit::fitWindow(*m_window);
        }
    });
    for (const KSTRecentlyOpenedMoviePtr &entry : state->history)
        m_playlistHistory->append(entry);
    const qsizetype offset = m_playlist->count();
    m_playlist->insertItems(state->movies, offset);
    // Turning one repeat mode on turns the other off, so this order gives back the stored pair.
    m_playlist->setShufflePlay(state->shufflePlay);
    m_playlist->setRepeatOneEnabled(state->repeatOneEnabled);
    m_playlist->setRepeatAllEnabled(state->repeatAllEnabled);
    // A single watched movie means the list was played through. Asked before the selection: handing a watched
    // movie to the player restarts it at 0, which would mark it unwatched.
    if (m_playlist->isAtEnd())
        m_playlist->clear();
    else if (state->selectionIndex != KSTPlaylist::NotFound)
        m_playlist->setSelectionIndexes({offset + state->selectionIndex});
    // After the selection: handing the movie to the player set its stored progress, which this position beats.
    if (m_player->movie() && std::isfinite(state->position))
        m_player->setPosition(state->position);
    if (state->deviceID)
        m_remoteDeviceSelection->restoreDeviceSelectionWithDeviceID(*state->deviceID);
    else
        m_remoteDeviceSelection->updateSelection();
    if (m_environment.playbackMonitor)
        m_environment.playbackMonitor->registerMoviePlayer(m_player);
    // The drawer shows the restored lists at once rather than after its coalesced reload.
    m_playlistViewController->restoreState();
    return true;
}

void KSTPlayerWindowController::loadURLs(const QList<QUrl> &urls, bool alternateBehavior)
{
    m_opener->loadURLs(urls, alternateBehavior);
}

void KSTPlayerWindowController::invalidateRestorableState()
{
    emit restorableStateInvalidated();
}

// MARK: Following the player and the playlist

void KSTPlayerWindowController::playerPositionDidChange(double position)
{
    // NaN before a movie, or a bogus report, must not overwrite what was watched.
    const KSTMoviePtr &movie = m_player->movie();
    if (movie && std::isfinite(position) && position >= 0)
        movie->setProgress(position);
}

void KSTPlayerWindowController::playlistItemsDidChange()
{
    if (m_playlist->count() == 0)
        m_player->setMovie(nullptr);
    handlePlaylistSelectionChange();
    m_snapshots->followPlaylistItems();
}

void KSTPlayerWindowController::playlistVisibilityDidChange(bool visible)
{
    m_togglePlaylistAction->setText(visible ? tr("Hide Play&list") : tr("Show Play&list"));
    m_playerViewController->setPlaylistVisible(visible);
    // A drawer closing with the focus goes back to the window at rest, not to the pane's first control.
    if (!visible && m_playlistViewController->view()->isAncestorOf(QApplication::focusWidget()))
        m_window->setFocus();
    invalidateRestorableState();
}

void KSTPlayerWindowController::updateSkipActions()
{
    const bool hasMovie = m_player->movie() != nullptr;
    m_skipBackAction->setEnabled(hasMovie);
    m_skipForwardAction->setEnabled(hasMovie);
}

void KSTPlayerWindowController::updatePlaylistMoveActions()
{
    m_goBackAction->setEnabled(m_playlist->canGoBack());
    m_goForwardAction->setEnabled(m_playlist->canSelectNext());
}

void KSTPlayerWindowController::updatePlaylistModeActions()
{
    m_shuffleAction->setChecked(m_playlist->shufflePlay());
    m_shuffleAction->setEnabled(m_playlist->canShuffle());
    m_repeatAllAction->setChecked(m_playlist->repeatAllEnabled());
    m_repeatOneAction->setChecked(m_playlist->repeatOneEnabled());
}

void KSTPlayerWindowController::handlePlaylistSelectionChange()
{
    const KSTMoviePtr movie = m_playlist->selectedMovie();
    if (movie == m_player->movie())
        return;
    m_player->setMovie(movie);
    if (!movie)
        return;
    m_player->setPosition(movie->isWatched() ? 0 : movie->progress());
    const QUrl url = movie->urlReference()->url();
    if (!url.isEmpty())
        m_recentDocumentsMenu->noteDocumentURL(url);
}

// MARK: Errors

void KSTPlayerWindowController::presentLoadErrors(const QList<KSTError> &errors)
{
    m_errorPresenter->presentLoadErrors(errors);
}

void KSTPlayerWindowController::presentError(const KSTError &error)
{
    m_errorPresenter->presentMovieLoadError(error);
}

void KSTPlayerWindowController::attemptRecovery(const KSTError &error, int optionIndex)
{
    // Option 0 ("Ignore") leaves everything as it is.
    if (optionIndex == 1)
        m_errorPresenter->removeFileNamedByError(error);
}

// MARK: The panes

void KSTPlayerWindowController::togglePlaylistVisibility()
{
    m_playlistViewController->toggleVisibility();
}

void KSTPlayerWindowController::toggleRemoteDevicesPopoverVisibility()
{
    m_popoverManager->togglePopoverWithType(KSTPlayerWindowPopoverManager::PopoverType::Device);
}

// MARK: Moving through the playlist

void KSTPlayerWindowController::goBack()
{
    m_transport->goBack();
}

void KSTPlayerWindowController::goForward()
{
    m_transport->goForward();
}

// MARK: Player delegate

void KSTPlayerWindowController::moviePlayerDidFinish(KSTMoviePlayer &)
{
    m_playlist->playbackDidFinish();
}

void KSTPlayerWindowController::moviePlayerNeedsAuthenticationForDevice(KSTMoviePlayer &,
                                                                        const std::shared_ptr<KSTRemoteDevice> &device,
                                                                        bool allowRemember)
{
    showPasswordWindowForDevice(device, allowRemember);
}

void KSTPlayerWindowController::showPasswordWindowForDevice(const std::shared_ptr<KSTRemoteDevice> &device,
                                                            bool allowRemember)
{
    m_passwordSheet->showForDevice(device, allowRemember);
}

void KSTPlayerWindowController::playerDeviceDidChange()
{
    // The request belonged to the device the player has left.
    m_passwordSheet->cancel();
}

void KSTPlayerWindowController::moviePlayerDidFailWithError(KSTMoviePlayer &, const KSTError &error)
{
    m_errorPresenter->presentPlaybackError(error);
}

void KSTPlayerWindowController::moviePlayerDidRecieveExternalPlayPausePlayChange(KSTMoviePlayer &player)
{
    if (!m_playlist->canSelectNext())
        return;
    m_playlist->goForward();
    player.setPlaying(true);
}

// MARK: Closing

bool KSTPlayerWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Close && !m_closed) {
        if (!m_closeConfirmation->windowShouldClose()) {
            event->ignore();
            return true;
        }
        windowDidClose();
    }
    return QObject::eventFilter(watched, event);
}

void KSTPlayerWindowController::closeWindowWithoutConfirmation()
{
    m_closeConfirmation->allowClosing();
    m_window->close();
}

void KSTPlayerWindowController::windowDidClose()
{
    m_closed = true;
    m_player->stop();
    m_keepAwake->end();
    emit windowWillClose(this);
}
