/*
 * Makes each window on its first request and reuses it after. Preferences and the report are held
 * by unique_ptr. The About and document windows are held by QPointer, so once one deletes itself
 * the next request makes a new one. Each report request replaces the report with a fresh one,
 * carrying the settings, the receivers, the newest log and the current window's player.
 */
#include "app/KSTApplicationActions.h"

#include "app/KSTAboutWindowController.h"
#include "app/KSTDocumentWindowController.h"
#include "app/KSTHelpLinks.h"
#include "app/KSTPreferencesWindowController.h"
#include "app/KSTVersionHistory.h"
#include "app/KSTWindowManager.h"
#include "app/report/KSTProblemReport.h"
#include "app/report/KSTReportProblemWindowController.h"
#include "ui/KSTPlayerWindowController.h"
#include "ui/common/KSTUISettingsKeys.h"
#include "util/KSTError.h"
#include "util/KSTLogFileReader.h"
#include "util/KSTRollingFileSink.h"
#include "util/KSTUserDefaults.h"

#include <QDesktopServices>

KSTApplicationActions::KSTApplicationActions(const KSTPlayerWindowEnvironment &environment,
                                             KSTWindowManager &windowManager, QObject *parent)
    : QObject(parent)
    , m_environment(environment)
    , m_windowManager(windowManager)
{
}

KSTApplicationActions::~KSTApplicationActions()
{
    // A window that has already deleted itself reads as null here, and deleting null does nothing.
    delete m_about.data();
    delete m_acknowledgements.data();
    delete m_license.data();
}

void KSTApplicationActions::showPreferencesWindow()
{
    // Made once, with the hardware encoder probe's answer as it stands at that moment.
    if (!m_preferences)
        m_preferences = std::make_unique<KSTPreferencesWindowController>(
            *m_environment.defaults,
            KSTPreferencesWindowController::hardwareEncoderAnswer(m_environment.hardwareEncoderProbe));
    m_preferences->showWindow();
}

void KSTApplicationActions::showAboutWindow()
{
    // Null again after the About controller deleted itself on closing, so a fresh window is made.
    if (!m_about) {
        m_about = new KSTAboutWindowController;
        connect(m_about, &KSTAboutWindowController::acknowledgementsRequested, this,
                &KSTApplicationActions::showAcknowledgements);
        connect(m_about, &KSTAboutWindowController::licenseRequested, this, &KSTApplicationActions::showLicense);
    }
    m_about->showWindow();
}

void KSTApplicationActions::showAcknowledgements()
{
    showDocument(AcknowledgementsDocument, tr("Acknowledgements"));
}

void KSTApplicationActions::showLicense()
{
    showDocument(LicenseDocument, tr("License"));
}

void KSTApplicationActions::showDocument(const QString &document, const QString &title)
{
    // A reference to the member, so the new controller fills the right slot. Any name other than
    // the acknowledgements one lands in the licence's slot.
    QPointer<KSTDocumentWindowController> &controller =
        document == AcknowledgementsDocument ? m_acknowledgements : m_license;
    if (!controller)
        controller = new KSTDocumentWindowController(document, title);
    controller->showWindow();
}

KSTAboutWindowController *KSTApplicationActions::aboutWindowController() const
{
    return m_about;
}

KSTDocumentWindowController *KSTApplicationActions::documentWindowController(const QString &document) const
{
    if (document == AcknowledgementsDocument)
        return m_acknowledgements;
    if (document == LicenseDocument)
        return m_license;
    // An unknown name gives null, even while both windows are open.
    return nullptr;
}

void KSTApplicationActions::showHelp()
{
    // The help address is derived from the "WebSiteURL" setting.
    QDesktopServices::openUrl(
        KSTHelpLinks::helpURL(QUrl(m_environment.defaults->stringValue(KSTUISettingsKeys::WebSiteURL))));
}

void KSTApplicationActions::showReleaseNotes()
{
    QDesktopServices::openUrl(
        KSTHelpLinks::releaseNotesURL(QUrl(m_environment.defaults->stringValue(KSTUISettingsKeys::WebSiteURL)),
                                      KSTVersionHistory::shortBundleVersion()));
}

KSTReportProblemWindowController *KSTApplicationActions::reportProblemWindowControllerWithReport()
{
    KSTUserDefaults &defaults = *m_environment.defaults;
    // The signal is emitted only on first creation, so the delegate installs the controller as its
    // quit guard once.
    if (!m_reportProblem) {
        m_reportProblem = std::make_unique<KSTReportProblemWindowController>(
            KSTReportProblemWindowController::Settings::fromDefaults(defaults), defaults);
        emit reportProblemWindowControllerCreated(m_reportProblem.get());
    }
    // Built anew on each call, so a reopened report shows the log and player as they are now.
    auto report = std::make_unique<KSTProblemReport>(KSTProblemReport::Environment::current(
        defaults, m_environment.airplayManager, m_environment.chromecastManager));
    report->setLog(KSTLogFileReader::contentOfFiles(
        KSTRollingFileSink::logFilesNewestFirst(KSTRollingFileSink::defaultFolder()), ReportLogSize));
    const KSTPlayerWindowController *controller = m_windowManager.currentPlayerWindowController();
    // Without a current window the report carries no player.
    report->setPlayer(controller ? &controller->player() : nullptr);
    m_reportProblem->setProblemReport(std::move(report));
    return m_reportProblem.get();
}

void KSTApplicationActions::reportProblem()
{
    reportProblemWindowControllerWithReport()->showWindow();
}

void KSTApplicationActions::reportError(const KSTError &error)
{
    KSTReportProblemWindowController *controller = reportProblemWindowControllerWithReport();
    // The error is set after the fresh report is in place, so it is not lost when the report is
    // replaced.
    controller->problemReport()->setReportError(error);
    controller->showWindow();
}

void KSTApplicationActions::quit()
{
    // Emitted for the delegate, whose requestQuit asks the quit guard before anything closes.
    emit quitRequested();
}
