#pragma once

#include "app/report/KSTProblemReport.h"
#include "app/report/KSTQuitGuard.h"
#include "app/report/KSTReportUploader.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class KSTProblemReportDiagnosticInfoPreview;
class KSTUserDefaults;
class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

// The problem-report window: the user describes the problem, may give a name and an address for a reply, looks
// at the diagnostic text, and sends; the upload runs under a window-modal sheet with progress and a cancel
// button, and ends in a success or an error alert. One controller for the application's life; each opening gets
// a fresh report (`setProblemReport`). Answers the quit route whether an upload runs.
//
// Owns its window, the upload sheet, the report and the uploader. Reads and writes the three report-problem
// settings in the defaults it is given (which outlive it). Main thread only.
class KSTReportProblemWindowController final : public QObject, public KSTQuitGuard
{
    Q_OBJECT

public:
    struct Settings
    {
        QUrl serviceURL; // KSTProblemReportURL; one that may not be used fails without a connection
        QUrl webSiteURL; // KSTWebSiteURL, the base of the help link

        static Settings fromDefaults(const KSTUserDefaults &defaults);
    };

    KSTReportProblemWindowController(Settings settings, KSTUserDefaults &defaults,
                                     QSslConfiguration tls = QSslConfiguration::defaultConfiguration(),
                                     QObject *parent = nullptr);
    ~KSTReportProblemWindowController() override;

    // Replaces the report (the old one goes, ending its fragment run and any send of it); call before `showWindow`.
    void setProblemReport(std::unique_ptr<KSTProblemReport> report);
    KSTProblemReport *problemReport() const { return m_report.get(); }

    // Shows the window and prepares the report: stored name, address and reply choice, diagnostic text, fragment.
    void showWindow();
    QWidget *window() const;

    // Actions.
    void sendReport();
    void cancel();
    void cancelUpload();
    void showDiagnosticInfo();

    bool isUploadInProgress() const override { return m_uploadInProgress; }
    QWidget *uploadWindow() const override;
    void closeForQuit(std::function<void(bool closed)> answer) override;
    double uploadProgress() const { return m_uploadProgress; }
    QString uploadProgressDescription() const { return m_uploadProgressDescription; }
    bool canIncludeFragment() const { return m_canIncludeFragment; }
    bool isGeneratingFragment() const { return m_generatingFragment; }
    // The help page the tip links to.
    QUrl supportURL() const;

    // The texts of the upload's end.
    static QString connectionFailureText();
    static QString uploadFailureText();

signals:
    // The window closed (and is hidden now).
    void windowClosed();
    void uploadProgressChanged();
    void uploadInProgressChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWindow();
    void fillFromReport();
    void readIntoReport();
    void startUpload(bool anonymously);
    void bodyReady(quint64 attempt, const QByteArray &body, const QString &contentType);
    void uploadDidEnd(KSTReportUploader::Outcome outcome);
    void setUploadInProgress(bool inProgress);
    void setProgress(double progress, bool indeterminate, const QString &description);
    void showUploadAlert(bool success, const QString &message);
    void endUploadSheet();
    // Closes the window; with typed changes only after the user said so in "Close this problem report?".
    // `answer` (may be empty) gets whether it closed.
    void askToClose(std::function<void(bool closed)> answer);

    const Settings m_settings;
    KSTUserDefaults &m_defaults;
    std::unique_ptr<KSTProblemReport> m_report;
    KSTReportUploader m_uploader;

    std::unique_ptr<QWidget> m_window;
    QPointer<QDialog> m_uploadSheet;
    QPointer<QWidget> m_closeQuestion;
    std::vector<std::function<void(bool closed)>> m_closeAnswers; // waiting for the question's answer
    QPlainTextEdit *m_bodyTextView = nullptr;
    QLineEdit *m_nameField = nullptr;
    QLineEdit *m_emailField = nullptr;
    QCheckBox *m_replyBox = nullptr;
    QCheckBox *m_diagnosticsBox = nullptr;
    QCheckBox *m_fragmentBox = nullptr;
    QLabel *m_fragmentStatusField = nullptr;
    QLabel *m_supportWebsiteTip = nullptr;
    QPushButton *m_showDiagnosticsButton = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_progressLabel = nullptr;

    bool m_canIncludeFragment = false;
    bool m_generatingFragment = false;
    bool m_uploadInProgress = false;
    bool m_edited = false;
    bool m_overrideWindowCloseWarning = false;
    double m_uploadProgress = 0;
    QString m_uploadProgressDescription;
    // The current send; a body arriving for an older one (cancelled while preparing) is dropped.
    quint64 m_attempt = 0;
};
