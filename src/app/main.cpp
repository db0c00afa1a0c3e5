#include "airplay/KSTAirPlayDeviceDiscoveryManager.h"
#include "airplay/KSTFairplayController.h"
#include "airplay/keychain/KSTKeyStore.h"
#include "app/KSTAppDelegate.h"
#include "app/KSTAppLogging.h"
#include "app/KSTFirewallCheck.h"
#include "app/KSTIdleDiscoveryManager.h"
#include "app/KSTMediaKeysEventsController.h"
#include "app/KSTScriptingAdaptor.h"
#include "app/KSTShippedDefaults.h"
#include "app/KSTSignalPipe.h"
#include "app/KSTSingleInstance.h"
#include "app/KSTSmokeCheck.h"
#include "app/KSTStartup.h"
#include "app/KSTUpdateChecker.h"
#include "app/KSTWindowManager.h"
#include "app/NVAppMoveDetector.h"
#include "app/crash/KSTCrashMarker.h"
#include "app/crash/KSTCrashReporter.h"
#include "cast/KSTChromecastDeviceDiscoveryManager.h"
#include "command/KSTHardwareEncoderProbe.h"
#include "media/KSTMovieUserInfoLibrary.h"
#include "media/KSTSystemSleepMonitor.h"
#include "playback/KSTPlaybackMonitor.h"
#include "playback/KSTPlaybackNotificationsController.h"
#include "playback/dnssd/KSTAvahiServiceDiscovery.h"
#include "ui/KSTDarkAppearance.h"
#include "ui/common/KSTWindowCloseKeys.h"
#include "ui/window/KSTPlayerWindowStateFile.h"
#include "util/KSTBackgroundQueues.h"
#include "util/KSTMainThread.h"
#include "util/KSTRollingFileSink.h"
#include "util/KSTUserDefaults.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDateTime>

#include <cstdio>
#include <unistd.h>

namespace {

// How long a signalled quit may take once the windows' states are saved.
constexpr unsigned TerminationGraceSeconds = 5;

// The application's settings. Never destroyed: a movie still loading on a worker thread at exit may read them;
// their last changes are written when the application object goes.
KSTUserDefaults *applicationDefaults = nullptr;

void syncApplicationDefaults()
{
    applicationDefaults->sync();
}

// What every run of the application registers before it reads a setting; the smoke check runs the same.
void registerApplicationDefaults(KSTUserDefaults &defaults)
{
    KSTShippedDefaults::registerIn(defaults);
    KSTUpdateChecker::registerDefaults(defaults);
}

// The player windows' application: one per desktop session, fed by later `kestro` runs.
int runApplication(int argc, char *argv[], const QStringList &items)
{
    QApplication app(argc, argv);
    KSTStartup::applicationCreated();
    const QList<QUrl> urls = KSTSingleInstance::urlsFromArguments(items);
    KSTSingleInstance instance(QDBusConnection::sessionBus());
    const KSTSingleInstance::Outcome outcome = instance.claimOrForward(urls);
    if (outcome == KSTSingleInstance::Outcome::Forwarded)
        return 0;
    // Windows closing one by one must not end the event loop before the quit path has run.
    app.setQuitOnLastWindowClosed(false);
    KSTDarkAppearance::applyToApplication();
    KSTWindowCloseKeys::installOnApplication();

    applicationDefaults = new KSTUserDefaults(KSTUserDefaults::standardFileName());
    qAddPostRoutine(syncApplicationDefaults);
    KSTUserDefaults &defaults = *applicationDefaults;
    KSTAppDelegate::LaunchSteps steps;
    steps.setupLogging = [&defaults] {
        // The crashed run's log is read before this run writes or rolls a file.
        const QString crashFolder = KSTCrashMarker::defaultFolder();
        KSTCrashMarker::collectPreviousRun(
            crashFolder, KSTRollingFileSink::logFilesNewestFirst(KSTRollingFileSink::defaultFolder()));
        KSTCrashMarker::arm(crashFolder);
        KSTAppLogging::setupLogging(defaults);
    };
    steps.registerDefaults = [&defaults] { registerApplicationDefaults(defaults); };
    steps.prepareUserInfoFolder = [] { KSTMovieUserInfoLibrary::shared().prepareStandardFolder(); };
    KSTSystemSleepMonitor::shared().listen(QDBusConnection::systemBus());
    NVFirewallDetection::Options firewallOptions;
    firewallOptions.systemBus = QDBusConnection::systemBus();
    KSTFirewallCheck firewallCheck(defaults, firewallOptions);
    steps.checkFirewallStatus = [&firewallCheck] { firewallCheck.checkFirewallStatus(); };
    std::unique_ptr<KSTUpdateChecker> updateChecker;
    steps.checkForUpdates = [&updateChecker, &defaults] {
        updateChecker = std::make_unique<KSTUpdateChecker>(defaults, KSTUpdateChecker::Environment::current());
        updateChecker->checkForUpdatesInBackground(QDateTime::currentDateTimeUtc());
    };
    // The services every window shares; declared before the windows' owner, so they outlive every window and
    // device. The receivers' discovery is made below, once the settings it reads are registered.
    KSTPlaybackMonitor playbackMonitor(defaults);
    std::unique_ptr<KSTAvahiServiceDiscovery> serviceDiscovery;
    std::unique_ptr<KSTKeyStore> keyStore;
    std::unique_ptr<KSTFairplayController> fairplay; // this computer's pairing identity, over the key store
    std::unique_ptr<KSTDiscoveryManager> airplayManager;
    std::unique_ptr<KSTDiscoveryManager> chromecastManager;
    KSTHardwareEncoderProbe hardwareEncoderProbe(KSTHardwareEncoderProbe::RenderNodeFolder);
    KSTPlayerWindowEnvironment environment;
    environment.defaults = &defaults;
    environment.playbackMonitor = &playbackMonitor;
    environment.hardwareEncoderProbe = &hardwareEncoderProbe;
    environment.systemBus = QDBusConnection::systemBus();
    environment.sessionBus = QDBusConnection::sessionBus();
    KSTAppDelegate delegate(std::move(steps), environment);
    delegate.windowManager().setStateFolder(KSTPlayerWindowStateFile::standardFolder());
    // The installation is <prefix>/bin/kestro beside <prefix>/libexec/kestro.
    NVAppMoveDetector moveDetector(QCoreApplication::applicationFilePath(),
                                   QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    delegate.setAppMoveDetector(&moveDetector);
    if (outcome == KSTSingleInstance::Outcome::Owner)
        delegate.setSingleInstance(&instance);
    instance.setActionNames(KSTAppDelegate::DockActionNames);
    KSTPlaybackNotificationsController playerState(QDBusConnection::sessionBus());
    playerState.setWindowManager(&delegate.windowManager());
    // Scripts drive the current window through the object that serves the single-instance interface.
    KSTScriptingAdaptor scripting(&delegate.windowManager(), instance.busObject());
    QObject::connect(&instance, &KSTSingleInstance::openRequested, &delegate, &KSTAppDelegate::openURLs);
    QObject::connect(&instance, &KSTSingleInstance::activateRequested, &delegate, &KSTAppDelegate::reopen);
    QObject::connect(&instance, &KSTSingleInstance::actionRequested, &delegate, &KSTAppDelegate::activateDockAction);
    KSTSignalPipe signalPipe;
    QObject::connect(&signalPipe, &KSTSignalPipe::signalReceived, &delegate, [&delegate] {
        // A signal asks nothing and waits for nothing: the windows' states are saved, then whatever is still
        // stopping or tearing down gets a few seconds before the default SIGALRM action ends the process.
        delegate.terminate();
        ::alarm(TerminationGraceSeconds);
    });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &delegate, &KSTAppDelegate::requestQuit);

    delegate.applicationWillFinishLaunching();
    // Receivers are found through the Avahi daemon, unless discovery is switched off (tests, or a machine where
    // nothing may be announced or asked for). Made once the settings they read are registered.
    if (qEnvironmentVariable("KESTRO_DISCOVERY") == QLatin1String("off")) {
        airplayManager = std::make_unique<KSTIdleDiscoveryManager>();
        chromecastManager = std::make_unique<KSTIdleDiscoveryManager>();
    } else {
        serviceDiscovery = std::make_unique<KSTAvahiServiceDiscovery>();
        keyStore = KSTKeyStore::makeStandard(QDBusConnection::sessionBus());
        fairplay = std::make_unique<KSTFairplayController>(*keyStore);
        airplayManager = std::make_unique<KSTAirPlayDeviceDiscoveryManager>(*serviceDiscovery, *keyStore, *fairplay);
        chromecastManager = std::make_unique<KSTChromecastDeviceDiscoveryManager>(
            *serviceDiscovery, KSTChromecastDeviceDiscoveryManager::optionsFromDefaults(defaults));
    }
    delegate.setDiscoveryManagers(airplayManager.get(), chromecastManager.get());
    // The desktop's media controls and media keys, through MPRIS while the setting allows it.
    KSTMediaKeysEventsController mediaKeys(defaults, &delegate.windowManager(),
                                           QStringLiteral(":/com.norva.kestro.desktop"), QDBusConnection::sessionBus());
    std::unique_ptr<KSTCrashReporter> crashReporter;
    KSTMainThread::post(&delegate, [&delegate, &crashReporter, &defaults, urls] {
        delegate.applicationDidFinishLaunching();
        delegate.openURLs(urls);
        // A crash of the last run is offered once; nothing leaves without the user's yes.
        crashReporter = std::make_unique<KSTCrashReporter>(KSTCrashReporter::Environment::current(defaults), defaults);
        crashReporter->offer(nullptr);
    });
    const int status = app.exec();
    // Progress written during the last moments of playback must reach the disk; queued probes and keychain calls
    // no longer start.
    KSTMovieUserInfoLibrary::shared().flushWrites();
    KSTBackgroundQueues::shared().drain();
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    KSTStartup::prepareProcess();

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Plays movies on AirPlay and Chromecast receivers."));
    parser.addPositionalArgument(QStringLiteral("items"), QStringLiteral("Movie files, folders or http(s) URLs."),
                                 QStringLiteral("[FILE|URL…]"));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption smoke(QStringLiteral("smoke"),
                                   QStringLiteral("Set up, check that the media prober runs, print one line."));
    const QCommandLineOption action(QStringLiteral("action"),
                                    QStringLiteral("Ask the running Kestro to play-pause, stop, go to the previous "
                                                   "or the next movie."),
                                    QStringLiteral("name"));
    parser.addOption(smoke);
    parser.addOption(action);
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "kestro: %s\n", qUtf8Printable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(help) || parser.isSet(version)) {
        // Neither needs a display.
        QCoreApplication app(argc, argv);
        parser.process(app);
    }
    if (parser.isSet(smoke)) {
        QCoreApplication app(argc, argv);
        KSTStartup::applicationCreated();
        KSTUserDefaults defaults(KSTUserDefaults::standardFileName());
        return KSTSmokeCheck::run(defaults, registerApplicationDefaults, stdout, stderr);
    }
    if (parser.isSet(action)) {
        const QString name = parser.value(action);
        if (!KSTAppDelegate::DockActionNames.contains(name)) {
            std::fprintf(stderr, "kestro: there is no action \"%s\"; the actions are %s\n", qUtf8Printable(name),
                         qUtf8Printable(KSTAppDelegate::DockActionNames.join(QStringLiteral(", "))));
            return 2;
        }
        QCoreApplication app(argc, argv);
        KSTStartup::applicationCreated();
        QString error;
        if (!KSTSingleInstance::forwardAction(QDBusConnection::sessionBus(), name, &error)) {
            std::fprintf(stderr, "kestro: could not %s: %s\n", qUtf8Printable(name), qUtf8Printable(error));
            return 1;
        }
        return 0;
    }
    return runApplication(argc, argv, parser.positionalArguments());
}
