#include "ui/KSTPlayerWindowController.h"

#include "media/KSTURLTypes.h"
#include "playback/KSTDiscoveryManager.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaybackMonitor.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "playback/KSTPlaylist.h"
#include "playback/KSTPlaylistHistory.h"
#include "playback/KSTRemoteDeviceResolutionController.h"
#include "playback/KSTRemoteDeviceSelectionController.h"
#include "playback/KSTRemoteDevicesController.h"
#include "ui/KSTDeviceResolutionSheets.h"
#include "ui/KSTKeepAwakeActivity.h"
#include "ui/KSTOpenMoviePanelController.h"
#include "ui/KSTOpenURLWindowController.h"
#include "ui/KSTPlayerControlsViewController.h"
#include "ui/KSTPlayerViewController.h"
#include "ui/KSTPlayerWindowPopoverManager.h"
#include "ui/KSTProgressIndicatorOverlay.h"
#include "ui/KSTRecentDocumentsMenu.h"
#include "ui/common/KSTUISettingsKeys.h"
#include "ui/devices/KSTRemoteDevicesMenu.h"
#include "ui/drawer/KSTPlaylistDrawerViewController.h"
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
#include "util/KSTOperationQueue.h"
#include "util/KSTUserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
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
    endPlaybackActivity();
    // The window's widgets watch the player and playlist: they go first.
    delete m_window;
    // Without a movie the player has no sessions left, so no process outlives the window.
    m_player->setDelegate(nullptr);
    m_player->setMovie(nullptr);
    // Cancelled snapshots finish at once and hand nothing over: letting the queue go waits for none of them.
    m_snapshotOperationQueue.reset();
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
    m_playPauseAction = addAction(tr("&Play/Pause"), Qt::Key_Space, &KSTPlayerWindowController::playPause);
    m_stopAction = addAction(tr("&Stop"), QKeySequence(Qt::CTRL | Qt::Key_Period), &KSTPlayerWindowController::stop);
    m_goBackAction =
        addAction(tr("Pre&vious"), QKeySequence(Qt::CTRL | Qt::Key_Left), &KSTPlayerWindowController::goBack);
    m_goForwardAction =
        addAction(tr("&Next"), QKeySequence(Qt::CTRL | Qt::Key_Right), &KSTPlayerWindowController::goForward);
    for (const auto &[action, text, key, seconds] :
         {std::tuple{&m_skipBackAction, tr("Skip &Back 10 Seconds"), Qt::Key_Left, SkipBackSeconds},
          std::tuple{&m_skipForwardAction, tr("Skip &Forward 30 Seconds"), Qt::Key_Right, SkipForwardSeconds}}) {
        QAction *skipAction = *action = new QAction(text, m_window);
        skipAction->setShortcut(key);
        skipAction->setData(seconds);
        connect(skipAction, &QAction::triggered, this, [this, skipAction] { skip(skipAction); });
        m_window->addAction(skipAction);
    }
    m_togglePlaylistAction = addAction(tr("Show Play&list"), QKeySequence(Qt::CTRL | Qt::Key_P),
                                       &KSTPlayerWindowController::togglePlaylistVisibility);
    m_openAction = addAction(tr("&Open…"), QKeySequence::Open, &KSTPlayerWindowController::openDocument);
    m_openURLAction =
        addAction(tr("Open &URL…"), QKeySequence(Qt::CTRL | Qt::Key_L), &KSTPlayerWindowController::openURL);
    m_closeAction = new QAction(tr("&Close Window"), m_window);
    m_closeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(m_closeAction, &QAction::triggered, m_window, &QWidget::close);
    m_window->addAction(m_closeAction);
    m_recentDocumentsMenu = new KSTRecentDocumentsMenu(m_defaults, KSTUISettingsKeys::RecentDocumentURLs, m_window);
    connect(m_recentDocumentsMenu, &KSTRecentDocumentsMenu::documentChosen, this,
            [this](const QUrl &url) { loadURLs({url}, false); });

    m_deviceMenu = new KSTRemoteDevicesMenu(*m_remoteDevices, *m_remoteDeviceSelection, m_window);
    m_titleController = new KSTPlayerWindowTitleController(m_window, m_playlist, m_player, m_remoteDevices, this);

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
    // Files dropped on the pane, or on the drawer beside its table, open as the window opens files.
    m_draggingController = new KSTPlayerWindowDraggingController(*m_playlist, m_remoteDevices, m_defaults, this);
    m_draggingController->setDelegate(this);
    m_draggingController->setPresenter(m_playerViewController);
    m_playlistViewController->view()->setDraggingDestinationDelegate(m_draggingController);
    (new NVDragDelegation(*m_playerViewController))->setDraggingDestinationDelegate(m_draggingController);
    m_remoteDeviceResolution =
        new KSTRemoteDeviceResolutionController(*m_player, std::make_unique<KSTDeviceResolutionSheets>(m_window),
                                                QUrl(m_defaults.stringValue(KSTUISettingsKeys::WebSiteURL)),
                                                KSTRemoteDeviceResolutionController::ResolvingSheetDelay,
                                                KSTRemoteDeviceResolutionController::ConnectingSheetDelay, this);
    m_sheetQueue = new KSTWindowSheetQueue(m_window, this);
    m_errorPresenter = new KSTPlayerWindowErrorPresenter(*m_sheetQueue, *m_playlist, *m_player,
                                                         m_environment.applicationRecoveryAttempter, this, this);
    m_closeConfirmation = new KSTPlayerWindowCloseConfirmation(*m_window, *m_player, m_defaults, *m_sheetQueue, this);
    m_passwordSheet = new KSTPlayerWindowPasswordSheet(*m_player, *m_sheetQueue, this);
    m_softTimeout = new KSTVideoStreamConnectionSoftTimeout(*m_player, *m_sheetQueue,
                                                            QUrl(m_defaults.stringValue(KSTUISettingsKeys::WebSiteURL)),
                                                            m_environment.videoStreamConnectionSoftTimeout, this);
}

QAction *KSTPlayerWindowController::addAction(const QString &text, const QKeySequence &shortcut,
                                              void (KSTPlayerWindowController::*slot)())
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
    // The actions go with the window, before the player lets go of its movie.
    connect(m_player, &KSTMoviePlayer::movieChanged, m_window.data(), [this] { updateSkipActions(); });
    updateSkipActions();

    m_snapshotOperationQueue = std::make_unique<KSTOperationQueue>();
    m_snapshotOperationQueue->setMaxConcurrentOperationCount(1);

    // The player's reactions come before the playlist's.
    connect(m_player, &KSTMoviePlayer::positionChanged, this, &KSTPlayerWindowController::playerPositionDidChange);
    connect(m_player, &KSTMoviePlayer::hasActiveSessionChanged, this,
            &KSTPlayerWindowController::playerActiveSessionDidChange);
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
            QRect frame(QPoint(), m_window->testAttribute(Qt::WA_Resized) ? m_window->size() : m_window->sizeHint());
            frame.moveCenter(screen->availableGeometry().center());
            m_window->move(frame.topLeft());
        }
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// MARK: Restoration

QByteArray KSTPlayerWindowController::encodeRestorableState() const
{
    return KSTPlayerWindowState::ofWindow(*this).encoded();
}

bool KSTPlayerWindowController::restoreState(const QByteArray &bytes, KSTError *error)
{
    const std::optional<KSTPlayerWindowState> state = KSTPlayerWindowState::decode(bytes, error);
    if (!state)
        return false;
    state->restore(*this);
    // The drawer shows the restored lists at once rather than after its coalesced reload.
    m_playlistViewController->restoreState();
    return true;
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
    followSnapshotOperations();
}

void KSTPlayerWindowController::playlistVisibilityDidChange(bool visible)
{
    m_togglePlaylistAction->setText(visible ? tr("Hide Play&list") : tr("Show Play&list"));
    m_playerViewController->setPlaylistVisible(visible);
    invalidateRestorableState();
}

void KSTPlayerWindowController::updateSkipActions()
{
    const bool hasMovie = m_player->movie() != nullptr;
    m_skipBackAction->setEnabled(hasMovie);
    m_skipForwardAction->setEnabled(hasMovie);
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
        noteRecentDocumentURL(url);
}

void KSTPlayerWindowController::noteRecentDocumentURL(const QUrl &url)
{
    QStringList recent = m_defaults.stringListValue(KSTUISettingsKeys::RecentDocumentURLs);
    const QString entry = url.toString(QUrl::FullyEncoded);
    recent.removeAll(entry);
    recent.prepend(entry);
    while (recent.size() > RecentDocumentsLimit)
        recent.removeLast();
    m_defaults.setValue(KSTUISettingsKeys::RecentDocumentURLs, recent);
}

void KSTPlayerWindowController::followSnapshotOperations()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_snapshotConnections))
        disconnect(connection);
    m_snapshotConnections.clear();
    for (const KSTMoviePtr &movie : m_playlist->items())
        m_snapshotConnections << connect(movie.get(), &KSTMovie::snapshotOperationChanged, this,
                                         &KSTPlayerWindowController::updateThumbnails);
    updateThumbnails();
}

void KSTPlayerWindowController::updateThumbnails()
{
    const std::vector<std::shared_ptr<KSTOperation>> queued = m_snapshotOperationQueue->operations();
    for (const KSTMoviePtr &movie : m_playlist->items()) {
        const std::shared_ptr<KSTOperation> operation = movie->snapshotOperation();
        if (!operation || operation->isFinished() || operation->isExecuting()
            || std::find(queued.begin(), queued.end(), operation) != queued.end())
            continue;
        m_snapshotOperationQueue->addOperation(operation);
    }
}

// MARK: Keeping the system awake

void KSTPlayerWindowController::playerActiveSessionDidChange()
{
    if (m_player->hasActiveSession()) {
        delete m_activityDebounceTimer;
        m_activityDebounceTimer = nullptr;
        if (!m_playbackActivity)
            m_playbackActivity = new KSTKeepAwakeActivity(PlaybackActivityReason, this);
        return;
    }
    if (!m_playbackActivity || m_activityDebounceTimer)
        return;
    // A session that pauses for a moment (next movie, reconnect) keeps the same activity.
    m_activityDebounceTimer = new QTimer(this);
    m_activityDebounceTimer->setSingleShot(true);
    connect(m_activityDebounceTimer, &QTimer::timeout, this, &KSTPlayerWindowController::endPlaybackActivity);
    m_activityDebounceTimer->start(m_environment.keepAwakeLinger);
}

void KSTPlayerWindowController::endPlaybackActivity()
{
    delete m_activityDebounceTimer;
    m_activityDebounceTimer = nullptr;
    delete m_playbackActivity;
    m_playbackActivity = nullptr;
}

// MARK: Opening

void KSTPlayerWindowController::loadURLs(const QList<QUrl> &urls, bool alternateBehavior,
                                         std::function<void(const QList<QUrl> &)> unsupported)
{
    // Quick loads never flash the overlay; a child of the window, so closing the window takes it along.
    QPointer<KSTProgressIndicatorOverlay> overlay = KSTProgressIndicatorOverlay::create(m_window);
    auto *overlayTimer = new QTimer(overlay);
    overlayTimer->setSingleShot(true);
    connect(overlayTimer, &QTimer::timeout, overlay, &QWidget::show);
    overlayTimer->start(m_environment.overlayDelay);

    const qsizetype countBefore = m_playlist->count();
    const bool replace = m_defaults.boolValue(KSTUISettingsKeys::ReplacePlaylistWhenOpeningFiles) != alternateBehavior;
    // The playlist is this controller's child and completes only from its own event-loop calls: this is alive then.
    m_playlist->addURLs(
        urls, !replace,
        [this, overlay, countBefore, unsupported](const QList<KSTMoviePtr> &movies, const QList<KSTError> &errors,
                                                  const QList<QUrl> &unsupportedURLs) {
            delete overlay.data();
            KSTPlayerWindowController &self = *this;
            if (!errors.isEmpty())
                self.presentLoadErrors(errors);
            // A play request made during the load found nothing to play.
            if (!self.m_player->movie() && self.m_player->isPlaying() && !self.m_playlist->isLoading())
                self.m_player->setPlaying(false);
            if (unsupported && !unsupportedURLs.isEmpty())
                unsupported(unsupportedURLs);

            // The stored value, not the one inverted for this load.
            const bool storedReplace = self.m_defaults.boolValue(KSTUISettingsKeys::ReplacePlaylistWhenOpeningFiles);
            // Connecting for a load that brought nothing would play whatever was there before.
            if ((storedReplace || countBefore == 0)
                && self.m_defaults.boolValue(KSTPlaybackSettingsKeys::EnableConnectOnLoad) && !movies.isEmpty()) {
                self.m_player->setShouldPauseOnNextConnect(
                    self.m_defaults.boolValue(KSTUISettingsKeys::EnableConnectAndPauseOnLoad));
                self.m_player->setPlaying(true);
                self.m_popoverManager->showPopoverAfterDelay(KSTPlayerWindowPopoverManager::PopoverType::Device,
                                                             self.m_environment.devicePopoverDelay);
            }

            const qsizetype countAfter = self.m_playlist->count();
            const bool grew = countAfter > countBefore;
            const bool leaveDrawer =
                storedReplace && !(grew && countBefore == 1) && !(grew && countBefore == 0 && countAfter >= 2);
            if (leaveDrawer)
                return;
            self.m_playlistViewController->setVisible(true, {});
            const KSTMoviePtr last = countAfter > 0 ? self.m_playlist->items().last() : KSTMoviePtr();
            QPointer<KSTPlaylistDrawerViewController> drawer = self.m_playlistViewController;
            self.m_playlistViewController->scrollToMovieAfterReload(last, [drawer, movies] {
                if (drawer)
                    drawer->flashRowsForMovies(movies);
            });
        });
}

void KSTPlayerWindowController::loadURLs(const QList<QUrl> &urls, bool alternateBehavior)
{
    loadURLs(urls, alternateBehavior, {});
}

void KSTPlayerWindowController::openDocument()
{
    if (m_environment.chooseFiles) {
        QPointer<KSTPlayerWindowController> weakSelf = this;
        m_environment.chooseFiles(m_window, [weakSelf](const QList<QUrl> &urls) {
            if (weakSelf)
                weakSelf->loadURLs(urls, false);
        });
        return;
    }
    auto *panel = new KSTOpenMoviePanelController(m_window);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    connect(panel, &QDialog::accepted, this, [this, panel] { loadURLs(panel->urls(), false); });
    panel->open();
}

void KSTPlayerWindowController::openURL()
{
    auto *sheet = new KSTOpenURLWindowController(m_window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::accepted, this, [this, sheet] { openAcceptedURL(sheet->resultURL()); });
    sheet->open();
}

void KSTPlayerWindowController::openAcceptedURL(const QUrl &url)
{
    const QString name = url.fileName().isEmpty() ? url.toDisplayString() : url.fileName();
    const KSTError couldNotOpen(KSTMovieLoadingErrorDomain, 0, tr("The movie “%1” could not be opened.").arg(name),
                                KSTOpenURLWindowController::InvalidURLInformativeText);
    if (!url.isLocalFile() && !KSTURLTypes::isHTTPURL(url)) {
        presentError(couldNotOpen);
        return;
    }
    loadURLs({url}, false, [this, couldNotOpen](const QList<QUrl> &) { presentError(couldNotOpen); });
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

// MARK: Transport

void KSTPlayerWindowController::playPause()
{
    if (m_playlist->count() == 0) {
        // While opened movies are read the request waits in the player for the first of them.
        if (m_playlist->isLoading())
            m_player->togglePlay();
        else
            beep();
        return;
    }
    // Read now: Alt released over another window would otherwise leave "stop" armed.
    if (m_player->isPlaying() && keyboardModifiers().testFlag(Qt::AltModifier)) {
        m_player->stop();
        return;
    }
    if (m_player->isPlaying())
        m_popoverManager->cancelPresentationForPopoverWithType(KSTPlayerWindowPopoverManager::PopoverType::Device);
    else
        m_popoverManager->showPopoverAfterDelay(KSTPlayerWindowPopoverManager::PopoverType::Device,
                                                m_environment.devicePopoverDelay);
    const KSTMoviePtr &movie = m_player->movie();
    if (!m_player->isPlaying() && movie && movie->isWatched()) {
        movie->markUnwatched();
        m_player->setPosition(0);
    }
    m_player->togglePlay();
}

void KSTPlayerWindowController::stop()
{
    m_player->stop();
}

void KSTPlayerWindowController::goBack()
{
    if (!m_playlist->canGoBack()) {
        beep();
        return;
    }
    const bool wasActive = m_player->hasActiveSession();
    m_playlist->goBack();
    if (wasActive)
        m_player->setPlaying(true);
}

void KSTPlayerWindowController::goForward()
{
    if (!m_playlist->canSelectNext()) {
        beep();
        return;
    }
    const bool wasActive = m_player->hasActiveSession();
    m_playlist->goForward();
    if (wasActive)
        m_player->setPlaying(true);
}

void KSTPlayerWindowController::skip(QObject *sender)
{
    const auto *action = qobject_cast<const QAction *>(sender);
    const int seconds = action ? action->data().toInt() : 0;
    if (seconds == 0) {
        KST_LOG_ERROR(KSTLogContextGeneral, this, "Skipping needs an action with a non-zero number of seconds");
        return;
    }
    const KSTMoviePtr &movie = m_player->movie();
    const double position = m_player->position();
    if (!movie || !std::isfinite(position))
        return;
    double target = position + seconds;
    if (std::isfinite(movie->duration()))
        target = std::min(target, movie->duration());
    m_player->setPosition(std::max(target, 0.0));
}

void KSTPlayerWindowController::togglePlaylistVisibility()
{
    m_playlistViewController->toggleVisibility();
}

void KSTPlayerWindowController::toggleRemoteDevicesPopoverVisibility()
{
    m_popoverManager->togglePopoverWithType(KSTPlayerWindowPopoverManager::PopoverType::Device);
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

QDialog *KSTPlayerWindowController::credentialsSheet() const
{
    return m_passwordSheet->sheet();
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
    endPlaybackActivity();
    emit windowWillClose(this);
}

void KSTPlayerWindowController::beep() const
{
    if (m_environment.beep)
        m_environment.beep();
    else
        QApplication::beep();
}

Qt::KeyboardModifiers KSTPlayerWindowController::keyboardModifiers() const
{
    return m_environment.keyboardModifiers ? m_environment.keyboardModifiers()
                                           : QGuiApplication::queryKeyboardModifiers();
}
