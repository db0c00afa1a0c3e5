/*
 * Runs the launch in two halves and carries every quit through requestQuit: it asks the quit
 * guard, if any, through applicationShouldTerminate, then relaunches from a moved installation
 * when that was asked, and ends in applicationWillTerminate. The flags m_askingToQuit and
 * m_terminating keep these paths apart. A second request while one is being asked is dropped, and
 * the ending runs once. The window manager's factory gives each new player window a menu
 * controller over the shared application actions. The Dock menu is rebuilt from the current
 * window's state on each call, and activateDockAction triggers through a throwaway copy of it.
 */
#include "app/KSTAppDelegate.h"

#include "app/KSTAppMoveAlerts.h"
#include "app/KSTAppSettingsKeys.h"
#include "app/KSTApplicationActions.h"
#include "app/KSTKestro1to2UserDefaultsMigration.h"
#include "app/KSTMenuController.h"
#include "app/KSTSingleInstance.h"
#include "app/KSTVersionHistory.h"
#include "app/KSTWindowManager.h"
#include "app/NVAppMoveDetector.h"
#include "app/report/KSTReportProblemWindowController.h"
#include "command/KSTHardwareEncoderProbe.h"
#include "playback/KSTDiscoveryManager.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaylist.h"
#include "ui/KSTPlayerWindowController.h"
#include "util/KSTLog.h"
#include "util/KSTUserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QWidget>

KSTAppDelegate::KSTAppDelegate(LaunchSteps steps, const KSTPlayerWindowEnvironment &environment, QObject *parent)
    : KSTErrorRecoveryAttempter(parent)
    , m_steps(std::move(steps))
    , m_environment(environment)
    , m_defaults(*environment.defaults)
    , m_windowManager(std::make_unique<KSTWindowManager>([this] {
        // The factory dereferences m_applicationActions, which is set only in the constructor
        // body, so it must not run before that body has made the actions.
        auto *controller = new KSTPlayerWindowController(m_environment);
        new KSTMenuController(*controller, *m_applicationActions);
        return controller;
    }))
    , m_moveAlerts(std::make_unique<KSTAppMoveAlerts>())
{
    // Every window is made from this environment, so pointing its attempter here sends the
    // windows' application-wide error options back to attemptRecovery.
    m_environment.applicationRecoveryAttempter = this;
    m_applicationActions = std::make_unique<KSTApplicationActions>(m_environment, *m_windowManager);
    connect(m_applicationActions.get(), &KSTApplicationActions::quitRequested, this, &KSTAppDelegate::requestQuit);
    connect(m_applicationActions.get(), &KSTApplicationActions::reportProblemWindowControllerCreated, this,
            [this](KSTReportProblemWindowController *controller) {
                // The report's controller becomes the quit guard, so later quits ask it (an upload
                // under way, typed changes) before any window closes.
                setQuitGuard(controller);
                // A quit cancelled for the report after the last player window closed leaves the report alone:
                // closing it then ends the application, as closing the last player window does.
                connect(controller, &KSTReportProblemWindowController::windowClosed, this, [this] {
                    // With player windows still open, closing the report does nothing; only with
                    // none left does it end the application.
                    if (m_windowManager->windowControllers().isEmpty())
                        requestQuit();
                });
            });
    // Both the last window closing and the manager's quit handler go through requestQuit, whose
    // m_askingToQuit guard drops a second request made while the first is asked.
    connect(m_windowManager.get(), &KSTWindowManager::lastWindowClosed, this, &KSTAppDelegate::requestQuit);
    m_windowManager->setQuitHandler([this] { requestQuit(); });
}

KSTAppDelegate::~KSTAppDelegate() = default;

void KSTAppDelegate::setDiscoveryManagers(KSTDiscoveryManager *airplayManager, KSTDiscoveryManager *chromecastManager)
{
    // The managers are kept in two places: here for the scanning started at launch, and in the
    // environment for windows made from now on. Being QPointers, managers that were destroyed read
    // as null and are skipped.
    m_airplayManager = airplayManager;
    m_chromecastManager = chromecastManager;
    m_environment.airplayManager = airplayManager;
    m_environment.chromecastManager = chromecastManager;
}

void KSTAppDelegate::setAppMoveDetector(NVAppMoveDetector *detector)
{
    m_moveDetector = detector;
}

void KSTAppDelegate::setSingleInstance(KSTSingleInstance *instance)
{
    m_singleInstance = instance;
}

void KSTAppDelegate::applicationWillFinishLaunching()
{
    // Stays true through the first half of the launch only; applicationDidFinishLaunching clears
    // it.
    m_finishingLaunching = true;
    if (m_steps.setupLogging)
        m_steps.setupLogging();
    // Runs after the logging step, since every log site is silent before it; a problem reading the
    // settings is then logged.
    m_defaults.logReadProblem();
    // Before the shipped defaults are registered, so that only what the user stored is carried over.
    KSTKestro1to2UserDefaultsMigration::executeIfNecessary(m_defaults);
    if (m_steps.registerDefaults)
        m_steps.registerDefaults();
    // A trial encode takes a while: with the setting on, the search starts now, so that its answer is there
    // before the first encoder run (which waits for a search under way).
    if (m_environment.hardwareEncoderProbe)
        m_environment.hardwareEncoderProbe->followSetting(m_defaults);
    if (m_steps.prepareUserInfoFolder)
        m_steps.prepareUserInfoFolder();
    // Connected before start() so that a move reported as soon as detection begins still reaches
    // appBundleDidMove.
    if (m_moveDetector) {
        connect(m_moveDetector, &NVAppMoveDetector::appMoved, this, &KSTAppDelegate::appBundleDidMove);
        m_moveDetector->start();
    }
}

void KSTAppDelegate::applicationDidFinishLaunching()
{
    m_finishingLaunching = false;
    KSTVersionHistory::recordRunningVersion(m_defaults, KSTVersionHistory::bundleVersion(),
                                            KSTVersionHistory::shortBundleVersion(), QDateTime::currentDateTime());
    // When the key is set, no windows are restored, but the next line still makes one when there
    // is none.
    if (!m_defaults.boolValue(KSTAppSettingsKeys::ApplePersistenceIgnoreState))
        m_windowManager->restorePlayerWindows();
    m_windowManager->ensurePlayerWindowPresence();
    KST_LOG_INFO(KSTLogContextGeneral, this, "Kestro %s launched", qUtf8Printable(KSTVersionHistory::bundleVersion()));
    // AirPlay scanning starts before Chromecast; a manager that was never set is skipped.
    if (m_airplayManager)
        m_airplayManager->startScanning();
    if (m_chromecastManager)
        m_chromecastManager->startScanning();
    if (m_steps.checkForUpdates)
        m_steps.checkForUpdates();
    if (m_steps.checkFirewallStatus)
        m_steps.checkFirewallStatus();
}

void KSTAppDelegate::openURLs(const QList<QUrl> &urls)
{
    // An empty list leaves the windows untouched: no window is made or loaded.
    if (urls.isEmpty())
        return;
    m_windowManager->openURLs(urls);
}

void KSTAppDelegate::reopen()
{
    m_windowManager->ensurePlayerWindowPresence();
    m_windowManager->raiseCurrentWindow();
}

QMenu *KSTAppDelegate::applicationDockMenu() const
{
    // Parentless: the caller deletes it, as activateDockAction does through its unique_ptr.
    auto *menu = new QMenu;
    KSTPlayerWindowController *controller = m_windowManager->currentPlayerWindowController();
    // Without a current window both pointers are null, so every item's enabled test is false and
    // nothing is connected.
    const KSTMoviePlayer *player = controller ? &controller->player() : nullptr;
    const KSTPlaylist *playlist = controller ? &controller->playlist() : nullptr;
    struct Item
    {
        QString title;
        bool enabled;
        // The window's action the item triggers.
        QAction *(KSTPlayerWindowController::*action)() const;
    };
    // The index of each item names it through DockActionNames, so the two orders must match: item
    // 0 is "play-pause", item 3 "next".
    const Item items[] = {
        {player && player->isPlaying() ? tr("Pause") : tr("Play"), player && player->movie() != nullptr,
         &KSTPlayerWindowController::playPauseAction},
        {tr("Stop"), player && player->hasActiveSession(), &KSTPlayerWindowController::stopAction},
        {tr("Previous"), playlist && playlist->canSelectPrevious(), &KSTPlayerWindowController::goBackAction},
        {tr("Next"), playlist && playlist->canSelectNext(), &KSTPlayerWindowController::goForwardAction},
    };
    for (qsizetype i = 0; i < qsizetype(std::size(items)); ++i) {
        QAction *action = menu->addAction(items[i].title);
        action->setObjectName(DockActionNames.at(i));
        action->setEnabled(items[i].enabled);
        // The Dock item triggers the window's own action, so it does exactly what that window's
        // menu item does.
        if (controller)
            connect(action, &QAction::triggered, (controller->*items[i].action)(), &QAction::trigger);
    }
    return menu;
}

bool KSTAppDelegate::activateDockAction(const QString &name)
{
    // A fresh menu is built so the enabled states match the current window now. The trigger runs
    // through a direct connection before the menu is deleted on return.
    std::unique_ptr<QMenu> menu(applicationDockMenu());
    QAction *action = menu->findChild<QAction *>(name);
    // An unknown name finds no child; a known but disabled one (for example "next" at the end of
    // the playlist) is refused the same way.
    if (!action || !action->isEnabled()) {
        KST_LOG_INFO(KSTLogContextGeneral, this, "Ignored the action \"%s\": not available now", qUtf8Printable(name));
        return false;
    }
    action->trigger();
    return true;
}

void KSTAppDelegate::requestQuit()
{
    // A request while the guard is asking, or once quitting has begun, is dropped, so two sources
    // cannot raise two alerts.
    if (m_terminating || m_askingToQuit)
        return;
    m_askingToQuit = true;
    // The reply may come much later, from an alert's answer; only then is m_askingToQuit cleared.
    applicationShouldTerminate([this](bool terminate) {
        m_askingToQuit = false;
        // The relaunch path is taken and cleared whatever the answer, so a refused quit does not
        // relaunch on the next one.
        const QString relaunchPath = std::exchange(m_relaunchPath, {});
        // Refused: nothing happens. No relaunch asked: the quit goes on. Relaunch failed: the
        // application keeps running, and relaunchFrom has shown why.
        if (terminate && (relaunchPath.isEmpty() || relaunchFrom(relaunchPath)))
            applicationWillTerminate();
    });
}

void KSTAppDelegate::terminate()
{
    // Bypasses requestQuit and the guard; applicationWillTerminate itself still runs only once.
    applicationWillTerminate();
}

void KSTAppDelegate::appBundleDidMove(const QString &path)
{
    KST_LOG_INFO(KSTLogContextGeneral, this, "Application bundle move detected (to “%s”)", qUtf8Printable(path));
    // Moved again while the alert is up: the answer relaunches from the latest place.
    const bool asking = !m_movedTo.isEmpty();
    m_movedTo = path;
    if (asking || m_terminating)
        return;
    m_moveAlerts->showAppMovedAlert([this] {
        // Clearing m_movedTo lets a later move raise a new alert. The path moves to
        // m_relaunchPath, which requestQuit's reply consumes.
        m_relaunchPath = std::exchange(m_movedTo, {});
        requestQuit();
    });
}

bool KSTAppDelegate::relaunchFrom(const QString &path)
{
    // The copy is started only once our name is free: finding it taken, the copy would hand over to us and exit.
    if (m_singleInstance)
        m_singleInstance->releaseName();
    // Started with no arguments.
    if (QProcess::startDetached(path, {}))
        return true;
    KST_LOG_ERROR(KSTLogContextGeneral, this, "Could not relaunch Kestro from “%s”", qUtf8Printable(path));
    // On failure the name is taken back so that this instance, which keeps running, still answers
    // later launches.
    if (m_singleInstance && !m_singleInstance->reclaimName())
        KST_LOG_WARN(KSTLogContextGeneral, this, "Could not take the single-instance name back");
    m_moveAlerts->showRelaunchFailedAlert();
    return false;
}

void KSTAppDelegate::applicationShouldTerminate(std::function<void(bool)> reply)
{
    // The guard is weak: with none ever set, or one already destroyed, the quit goes ahead at
    // once.
    KSTQuitGuard *guard = m_quitGuard.get();
    if (!guard) {
        reply(true);
        return;
    }
    // Asked before any window closes: a quit the user cancels leaves every window as it was.
    if (!guard->isUploadInProgress()) {
        // No upload under way: the guard decides, for example by asking about typed changes, and
        // answers through the same reply.
        guard->closeForQuit(std::move(reply));
        return;
    }
    // Parented to the upload window and window-modal, so it sheets over the report rather than
    // blocking every window.
    auto *alert = new QMessageBox(QMessageBox::Information, QStringLiteral("Kestro"),
                                  tr("Are you sure you want to quit?"), QMessageBox::NoButton, guard->uploadWindow());
    alert->setInformativeText(tr("Kestro is still uploading your problem report.") + QLatin1Char('\n')
                              + tr("Do you want to stop the upload?"));
    QPushButton *continueUpload = alert->addButton(tr("Continue Upload"), QMessageBox::RejectRole);
    alert->addButton(tr("Quit Anyway"), QMessageBox::AcceptRole);
    alert->setDefaultButton(continueUpload);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    // The reply is true unless Continue Upload was the clicked button. It is captured by value,
    // since the alert outlives this call.
    connect(alert, &QMessageBox::finished, this,
            [alert, continueUpload, reply] { reply(alert->clickedButton() != continueUpload); });
    alert->open();
}

void KSTAppDelegate::attemptRecovery(const KSTError &error, int optionIndex)
{
    if (optionIndex == 1)
        m_applicationActions->reportError(error);
}

void KSTAppDelegate::applicationWillTerminate()
{
    if (m_terminating)
        return;
    m_terminating = true;
    // Stopped first, so that a move noticed during the shutdown raises no alert.
    if (m_moveDetector && m_moveDetector->isStarted())
        m_moveDetector->stop();
    // Each window stops its player as it closes, so no receiver keeps playing and no encoder outlives us.
    m_windowManager->saveWindowStatesForQuit();
    // Iterates a copy, since closing windows changes the manager's own list.
    const QList<KSTPlayerWindowController *> controllers = m_windowManager->windowControllers();
    for (KSTPlayerWindowController *controller : controllers)
        controller->closeWindowWithoutConfirmation();
    // Emitted once every player window has closed and before the event loop ends.
    emit willTerminate();
    // Everything that could hold the quit back was asked before; quit() would ask every window again, and one
    // that refused (an edited report) would cancel it with the player windows already gone.
    QCoreApplication::exit(0);
}
