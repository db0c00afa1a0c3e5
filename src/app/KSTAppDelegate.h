#pragma once

#include "app/report/KSTQuitGuard.h"
#include "ui/KSTPlayerWindowEnvironment.h"
#include "util/KSTErrorRecoveryAttempter.h"
#include "util/KSTWeakDelegate.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class KSTAppMoveAlerts;
class KSTApplicationActions;
class KSTDiscoveryManager;
class KSTSingleInstance;
class NVAppMoveDetector;
class KSTUserDefaults;
class KSTWindowManager;
class QMenu;

// The application's entry and exit: runs the launch steps in their order, answers files and requests from
// outside (through the window manager's current window), builds the Dock menu, and carries every way of quitting
// (the last player window closing, the session ending, a Quit item) through one requestQuit(); SIGINT and SIGTERM
// go through terminate(), which asks nothing.
//
// It carries the application's actions (KSTApplicationActions, which every player window's menu bar offers) and is
// the windows' attempter of the application-wide error options: option 1 ("Report…") opens the problem report
// with the error.
//
// Threads: main thread only. Lives for the whole process; owns the window manager and the application actions.
// The settings, the discovery managers and the quit guard belong to others: the first two must outlive the
// delegate, the guard is weak (the report window's controller, once made, takes its place).
class KSTAppDelegate final : public KSTErrorRecoveryAttempter
{
    Q_OBJECT

public:
    // The launch's steps that reach outside the process, replaceable for tests. Empty members do nothing.
    struct LaunchSteps
    {
        std::function<void()> setupLogging;
        std::function<void()> registerDefaults;
        std::function<void()> prepareUserInfoFolder;
        // The last of the launch: the firewall warning and the update feed, each answering later on its own.
        std::function<void()> checkFirewallStatus;
        std::function<void()> checkForUpdates;
    };

    // Names of the Dock menu's items, also the application's actions on the session bus.
    static inline const QStringList DockActionNames = {QStringLiteral("play-pause"), QStringLiteral("stop"),
                                                       QStringLiteral("previous"), QStringLiteral("next")};

    // `environment.defaults` holds the settings; the windows are made with the environment and the discovery
    // managers set below.
    KSTAppDelegate(LaunchSteps steps, const KSTPlayerWindowEnvironment &environment, QObject *parent = nullptr);
    ~KSTAppDelegate() override;

    KSTWindowManager &windowManager() const { return *m_windowManager; }
    KSTApplicationActions &applicationActions() const { return *m_applicationActions; }
    // The receiver browsers the windows list from and the launch starts, which must outlive the delegate; set
    // between the two halves of the launch, once the settings are registered. Either may be null (nothing
    // found of that kind).
    void setDiscoveryManagers(KSTDiscoveryManager *airplayManager, KSTDiscoveryManager *chromecastManager);
    void setQuitGuard(KSTQuitGuard *guard) { m_quitGuard.reset(guard); }
    // The move of the installation: the detector (started at launch, stopped when quitting) and the owner of the
    // single-instance name (given up for the relaunched copy). Both optional and held weakly.
    void setAppMoveDetector(NVAppMoveDetector *detector);
    void setSingleInstance(KSTSingleInstance *instance);

    // Launch, before and after the event loop starts: logging, settings, the hardware encoder probe following its
    // setting, the user-data folder, then the version history, a player window, and the receivers' discovery
    // (AirPlay first).
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    bool isFinishingLaunching() const { return m_finishingLaunching; }

    // Files and addresses from outside go to the current window, in one load.
    void openURLs(const QList<QUrl> &urls);
    // The desktop asked for the application again: a window if there is none, raised.
    void reopen();

    // The Dock menu's four items (Play or Pause, Stop, Previous, Next), aimed at the current window and enabled
    // as that window allows; all disabled without one. The caller owns the menu.
    QMenu *applicationDockMenu() const;
    // Triggers the Dock item of that name when it is enabled; false when it is not or the name is unknown.
    bool activateDockAction(const QString &name);

    // Quits unless the user holds it back: a report still uploading ("Continue Upload") or one with typed changes
    // ("Close this problem report?" cancelled); asked before any window closes. Ignored while asking or quitting.
    void requestQuit();
    // Quits without asking anything (a signal): saves the windows' states and ends the event loop.
    void terminate();
    bool isTerminating() const { return m_terminating; }

    // The installation is now at `path`: asks to relaunch, then quits as requestQuit() does and starts the copy
    // at `path`. When that copy cannot start, says so and keeps running.
    void appBundleDidMove(const QString &path);
    // KSTErrorRecoveryAttempter: option 1 reports the error; the others do nothing.
    void attemptRecovery(const KSTError &error, int optionIndex) override;

signals:
    // The application is about to quit (after every player window closed).
    void willTerminate();

private:
    void applicationShouldTerminate(std::function<void(bool)> reply);
    void applicationWillTerminate();
    bool relaunchFrom(const QString &path);

    LaunchSteps m_steps;
    KSTPlayerWindowEnvironment m_environment;
    KSTUserDefaults &m_defaults;
    QPointer<KSTDiscoveryManager> m_airplayManager;
    QPointer<KSTDiscoveryManager> m_chromecastManager;
    KSTWeakDelegate<KSTQuitGuard> m_quitGuard;
    std::unique_ptr<KSTWindowManager> m_windowManager;
    QPointer<NVAppMoveDetector> m_moveDetector;
    QPointer<KSTSingleInstance> m_singleInstance;
    std::unique_ptr<KSTAppMoveAlerts> m_moveAlerts;
    QString m_movedTo;      // where the installation is, while the move alert is up
    QString m_relaunchPath; // set while a quit for the relaunch is asked
    bool m_finishingLaunching = false;
    bool m_askingToQuit = false;
    bool m_terminating = false;
    std::unique_ptr<KSTApplicationActions> m_applicationActions;
};
