#pragma once

#include "ui/KSTPlayerWindowEnvironment.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class KSTAboutWindowController;
class KSTDocumentWindowController;
class KSTError;
class KSTPreferencesWindowController;
class KSTReportProblemWindowController;
class KSTWindowManager;

// What the application offers outside any one player window: the preferences, About, the help and release-notes
// pages, the acknowledgements and the licence, and the problem report. Every player window's menu bar triggers
// these. Opening movies is not here: the menu bar belongs to a player window, so its Open… and Open URL… act on
// that window (KSTPlayerWindowController), and without a player window there is no menu to choose them from.
//
// Threads: main thread only. Owned by the application delegate; the window manager and the environment (held by
// reference: the delegate's own, which sees the discovery managers set later) must outlive it. Owns the
// preferences controller (made once, kept for the application's life), the report controller (made once, a
// fresh report each time), the About controller while its window is open, and the document windows while open.
class KSTApplicationActions final : public QObject
{
    Q_OBJECT

public:
    // The two documents shipped as HTML resources.
    static inline const QString AcknowledgementsDocument = QStringLiteral(":/documents/Acknowledgements.html");
    static inline const QString LicenseDocument = QStringLiteral(":/documents/License.html");
    // How much of the log a problem report carries.
    static constexpr qsizetype ReportLogSize = 1048576;

    KSTApplicationActions(const KSTPlayerWindowEnvironment &environment, KSTWindowManager &windowManager,
                          QObject *parent = nullptr);
    ~KSTApplicationActions() override;

    void showPreferencesWindow();
    void showAboutWindow();
    void showAcknowledgements();
    void showLicense();
    // The maker's help and release-notes pages, in the desktop's browser.
    void showHelp();
    void showReleaseNotes();
    // The report window with a fresh report.
    void reportProblem();
    // The report window with a fresh report carrying `error` (the "Report…" option of an error alert).
    void reportError(const KSTError &error);
    // The report controller (made on first use) holding a fresh report of the current window's player and the log.
    KSTReportProblemWindowController *reportProblemWindowControllerWithReport();
    // Asks the application to quit.
    void quit();

    KSTPreferencesWindowController *preferencesWindowController() const { return m_preferences.get(); }
    KSTAboutWindowController *aboutWindowController() const;
    KSTReportProblemWindowController *reportProblemWindowController() const { return m_reportProblem.get(); }
    // The window of that document while it is open.
    KSTDocumentWindowController *documentWindowController(const QString &document) const;

signals:
    // The report controller was made: it decides from now on whether quitting must ask.
    void reportProblemWindowControllerCreated(KSTReportProblemWindowController *controller);
    void quitRequested();

private:
    void showDocument(const QString &document, const QString &title);

    const KSTPlayerWindowEnvironment &m_environment;
    KSTWindowManager &m_windowManager;
    std::unique_ptr<KSTPreferencesWindowController> m_preferences;
    std::unique_ptr<KSTReportProblemWindowController> m_reportProblem;
    QPointer<KSTAboutWindowController> m_about;
    QPointer<KSTDocumentWindowController> m_acknowledgements;
    QPointer<KSTDocumentWindowController> m_license;
};
