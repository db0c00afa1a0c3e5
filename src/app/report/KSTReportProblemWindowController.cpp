#include "app/report/KSTReportProblemWindowController.h"

#include "app/report/KSTProblemReportDiagnosticInfoPreview.h"
#include "app/report/KSTReportSettingsKeys.h"
#include "command/KSTFFMPEGTaskFactory.h"
#include "ui/common/KSTUISettingsKeys.h"
#include "ui/common/KSTWindowCloseKeys.h"
#include "util/KSTInternalInconsistencyException.h"
#include "util/KSTMainThread.h"
#include "util/KSTUserDefaults.h"
#include "util/NVByteCountFormatter.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

KSTReportProblemWindowController::Settings
KSTReportProblemWindowController::Settings::fromDefaults(const KSTUserDefaults &defaults)
{
    return {QUrl(defaults.stringValue(KSTReportSettingsKeys::ProblemReportURL)),
            QUrl(defaults.stringValue(KSTUISettingsKeys::WebSiteURL))};
}

KSTReportProblemWindowController::KSTReportProblemWindowController(Settings settings, KSTUserDefaults &defaults,
                                                                   QSslConfiguration tls, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_defaults(defaults)
    , m_uploader(std::move(tls))
{
    buildWindow();
    connect(&m_uploader, &KSTReportUploader::progress, this, [this](qint64 written, qint64 total) {
        setProgress(double(written) / double(total), false, tr("Sending report…"));
    });
}

KSTReportProblemWindowController::~KSTReportProblemWindowController()
{
    // The report's pending body and the uploader's completion point back here: void both before members go.
    ++m_attempt;
    m_report.reset();
}

QWidget *KSTReportProblemWindowController::window() const
{
    return m_window.get();
}

QWidget *KSTReportProblemWindowController::uploadWindow() const
{
    return m_uploadSheet.data();
}

QString KSTReportProblemWindowController::connectionFailureText()
{
    return tr("Could not establish connection with the server. Please try again later.");
}

QString KSTReportProblemWindowController::uploadFailureText()
{
    return tr("Could not upload data. Please try again later.");
}

QUrl KSTReportProblemWindowController::supportURL() const
{
    QUrl base = m_settings.webSiteURL;
    // The help page is asked for over HTTPS whatever the setting says.
    if (base.scheme() == QStringLiteral("http"))
        base.setScheme(QStringLiteral("https"));
    QString text = base.toString();
    while (text.endsWith(u'/'))
        text.chop(1);
    return QUrl(text + QStringLiteral("/help?from=problem-report"));
}

void KSTReportProblemWindowController::buildWindow()
{
    m_window = std::make_unique<QWidget>();
    m_window->setWindowTitle(tr("Report a Problem"));
    m_window->installEventFilter(this);
    // Escape and Ctrl+W are a Cancel: the close asks first when there are typed changes, and nothing is sent.
    KSTWindowCloseKeys::closeWithKeys(m_window.get());
    auto *layout = new QVBoxLayout(m_window.get());
    layout->addWidget(new QLabel(tr("Please describe the problem:")));
    m_bodyTextView = new QPlainTextEdit;
    layout->addWidget(m_bodyTextView, 1);
    auto *form = new QFormLayout;
    m_nameField = new QLineEdit;
    m_emailField = new QLineEdit;
    form->addRow(tr("Name:"), m_nameField);
    form->addRow(tr("E-mail:"), m_emailField);
    layout->addLayout(form);
    m_replyBox = new QCheckBox(tr("I would like a reply"));
    m_diagnosticsBox = new QCheckBox(tr("Include diagnostic information"));
    // A part of the user's movie leaves the machine only when ticked (it starts unticked), and only so much.
    m_fragmentBox =
        new QCheckBox(tr("Include a 10-second fragment of the movie (at most %1)")
                          .arg(NVByteCountFormatter::stringFromByteCount(KSTFFMPEGTaskFactory::FragmentMaximumSize)));
    m_fragmentStatusField = new QLabel;
    m_showDiagnosticsButton = new QPushButton(KSTProblemReportDiagnosticInfoPreview::previewItemTitle());
    for (QWidget *widget : std::initializer_list<QWidget *>{m_replyBox, m_diagnosticsBox, m_showDiagnosticsButton,
                                                            m_fragmentBox, m_fragmentStatusField})
        layout->addWidget(widget);
    m_supportWebsiteTip = new QLabel;
    m_supportWebsiteTip->setTextFormat(Qt::RichText);
    m_supportWebsiteTip->setText(QStringLiteral("<b>") + tr("Tip!").toHtmlEscaped() + QStringLiteral("</b>")
                                 + tr(" Our ").toHtmlEscaped() + QStringLiteral("<a href=\"")
                                 + supportURL().toString(QUrl::FullyEncoded).toHtmlEscaped() + QStringLiteral("\">")
                                 + tr("support website").toHtmlEscaped() + QStringLiteral("</a>")
                                 + tr(" offers solutions to common problems.").toHtmlEscaped());
    connect(m_supportWebsiteTip, &QLabel::linkActivated, this,
            [](const QString &link) { QDesktopServices::openUrl(QUrl(link)); });
    layout->addWidget(m_supportWebsiteTip);
    auto *buttons = new QDialogButtonBox;
    QPushButton *send = buttons->addButton(tr("Send"), QDialogButtonBox::AcceptRole);
    buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    send->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &KSTReportProblemWindowController::sendReport);
    connect(buttons, &QDialogButtonBox::rejected, this, &KSTReportProblemWindowController::cancel);
    connect(m_showDiagnosticsButton, &QPushButton::clicked, this,
            &KSTReportProblemWindowController::showDiagnosticInfo);
    connect(m_bodyTextView, &QPlainTextEdit::textChanged, this, [this] { m_edited = true; });
    // An address typed in means a reply is wanted; nothing turns the wish off again.
    connect(m_emailField, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (text.contains(u'@') && !m_replyBox->isChecked())
            m_replyBox->setChecked(true);
    });

    m_uploadSheet = new QDialog(m_window.get());
    m_uploadSheet->setWindowModality(Qt::WindowModal);
    auto *sheetLayout = new QVBoxLayout(m_uploadSheet);
    m_progressBar = new QProgressBar;
    m_progressLabel = new QLabel;
    auto *cancelButton = new QPushButton(tr("Cancel"));
    sheetLayout->addWidget(m_progressBar);
    sheetLayout->addWidget(m_progressLabel);
    sheetLayout->addWidget(cancelButton, 0, Qt::AlignRight);
    connect(cancelButton, &QPushButton::clicked, this, &KSTReportProblemWindowController::cancelUpload);
    // Escape on the sheet is a cancel too, never a dismissal that leaves the upload running.
    connect(m_uploadSheet, &QDialog::rejected, this, [this] {
        if (m_uploadInProgress)
            cancelUpload();
    });
}

void KSTReportProblemWindowController::setProblemReport(std::unique_ptr<KSTProblemReport> report)
{
    // A send of the old report would otherwise end on a window that shows another one.
    if (m_uploadInProgress)
        cancelUpload();
    ++m_attempt;
    m_report = std::move(report);
}

void KSTReportProblemWindowController::showWindow()
{
    KST_ASSERT(m_report, "showWindow needs a report");
    m_window->show();
    m_window->raise();
    setProgress(0, true, QString());
    if (m_defaults.contains(KSTReportSettingsKeys::ReportProblemName))
        m_report->setName(m_defaults.stringValue(KSTReportSettingsKeys::ReportProblemName));
    if (m_defaults.contains(KSTReportSettingsKeys::ReportProblemEmail))
        m_report->setEmail(m_defaults.stringValue(KSTReportSettingsKeys::ReportProblemEmail));
    if (m_defaults.contains(KSTReportSettingsKeys::ReportProblemWantReply))
        m_report->setUserWantsReply(m_defaults.boolValue(KSTReportSettingsKeys::ReportProblemWantReply));
    m_report->generateDiagnosticInfo();
    m_fragmentStatusField->clear();
    if (m_report->canGenerateFragment()) {
        m_generatingFragment = true;
        m_canIncludeFragment = true;
        m_report->generateVideoFragment([this](quint64 size) {
            m_generatingFragment = false;
            m_fragmentStatusField->setText(NVByteCountFormatter::stringFromByteCount(qint64(size)));
        });
    } else {
        // No fragment will come, so the body must not wait for one.
        m_canIncludeFragment = false;
        m_generatingFragment = false;
        m_report->disableFragment();
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(12.0);
    m_bodyTextView->setFont(font);
    fillFromReport();
    m_bodyTextView->moveCursor(QTextCursor::Start);
    m_overrideWindowCloseWarning = false;
    m_edited = false;
}

void KSTReportProblemWindowController::fillFromReport()
{
    const QSignalBlocker blocker(m_bodyTextView);
    m_bodyTextView->setPlainText(m_report->userComment());
    m_nameField->setText(m_report->name());
    // Filled before the reply box, so that a stored "no reply" stays.
    m_emailField->setText(m_report->email());
    m_replyBox->setChecked(m_report->userWantsReply());
    m_diagnosticsBox->setChecked(m_report->includeDiagnostics());
    m_fragmentBox->setChecked(m_report->includeFragment());
    m_fragmentBox->setEnabled(m_canIncludeFragment);
}

void KSTReportProblemWindowController::readIntoReport()
{
    m_report->setUserComment(m_bodyTextView->toPlainText());
    m_report->setName(m_nameField->text());
    m_report->setEmail(m_emailField->text());
    m_report->setUserWantsReply(m_replyBox->isChecked());
    m_report->setIncludeDiagnostics(m_diagnosticsBox->isChecked());
    m_report->setIncludeFragment(m_canIncludeFragment && m_fragmentBox->isChecked());
}

bool KSTReportProblemWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window.get() || event->type() != QEvent::Close)
        return QObject::eventFilter(watched, event);
    if (!m_edited || m_overrideWindowCloseWarning) {
        // Told once the close went through (after this event), so that the window is hidden by then.
        KSTMainThread::post(this, [this] { windowClosed(); });
        return QObject::eventFilter(watched, event);
    }
    event->ignore();
    askToClose({});
    return true;
}

void KSTReportProblemWindowController::askToClose(std::function<void(bool closed)> answer)
{
    if (answer)
        m_closeAnswers.push_back(std::move(answer));
    // Asked already: the one question answers every request.
    if (m_closeQuestion) {
        m_closeQuestion->raise();
        return;
    }
    const auto answerAll = [this](bool closed) {
        for (const auto &waiting : std::exchange(m_closeAnswers, {}))
            waiting(closed);
    };
    if (!m_window->isVisible() || !m_edited || m_overrideWindowCloseWarning) {
        m_overrideWindowCloseWarning = true;
        m_window->close();
        answerAll(true);
        return;
    }
    auto *alert = new QMessageBox(QMessageBox::Information, QStringLiteral("Kestro"), tr("Close this problem report?"),
                                  QMessageBox::NoButton, m_window.get());
    alert->setInformativeText(tr("You have made changes to this problem report. If you close the window now, you "
                                 "will lose your changes."));
    QPushButton *closeButton = alert->addButton(tr("Close"), QMessageBox::AcceptRole);
    alert->addButton(tr("Cancel"), QMessageBox::RejectRole);
    alert->setDefaultButton(closeButton);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    m_closeQuestion = alert;
    connect(alert, &QMessageBox::finished, this, [this, alert, closeButton, answerAll] {
        m_closeQuestion = nullptr;
        const bool close = alert->clickedButton() == closeButton;
        if (close) {
            m_overrideWindowCloseWarning = true;
            m_window->close();
        }
        answerAll(close);
    });
    alert->open();
}

void KSTReportProblemWindowController::closeForQuit(std::function<void(bool closed)> answer)
{
    askToClose(std::move(answer));
}

void KSTReportProblemWindowController::cancel()
{
    m_window->close();
}

void KSTReportProblemWindowController::sendReport()
{
    if (!m_report || m_uploadInProgress)
        return;
    readIntoReport();
    if (m_report->email().contains(u'@') || !m_report->userWantsReply()) {
        startUpload(false);
        return;
    }
    auto *alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Kestro"), tr("Missing Email Address"),
                                  QMessageBox::NoButton, m_window.get());
    alert->setInformativeText(tr("Please fill in an email address if you would like a reply."));
    QPushButton *ok = alert->addButton(tr("OK"), QMessageBox::AcceptRole);
    alert->addButton(tr("Send Anonymously"), QMessageBox::RejectRole);
    alert->setDefaultButton(ok);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    connect(alert, &QMessageBox::finished, this, [this, alert, ok] {
        if (alert->clickedButton() == ok) {
            m_emailField->setFocus();
            return;
        }
        // On the next turn, once the alert has gone.
        KSTMainThread::post(this, [this] { startUpload(true); });
    });
    alert->open();
}

void KSTReportProblemWindowController::startUpload(bool anonymously)
{
    if (!m_report || m_uploadInProgress)
        return;
    m_uploadSheet->open();
    if (m_report->name().isEmpty())
        m_defaults.remove(KSTReportSettingsKeys::ReportProblemName);
    else
        m_defaults.setValue(KSTReportSettingsKeys::ReportProblemName, m_report->name());
    if (m_report->email().isEmpty())
        m_defaults.remove(KSTReportSettingsKeys::ReportProblemEmail);
    else
        m_defaults.setValue(KSTReportSettingsKeys::ReportProblemEmail, m_report->email());
    m_defaults.setValue(KSTReportSettingsKeys::ReportProblemWantReply, m_report->userWantsReply());
    setUploadInProgress(true);
    setProgress(0, true, tr("Preparing report…"));
    const quint64 attempt = ++m_attempt;
    m_report->generateReportData(anonymously, [this, attempt](const QByteArray &body, const QString &contentType) {
        bodyReady(attempt, body, contentType);
    });
}

void KSTReportProblemWindowController::bodyReady(quint64 attempt, const QByteArray &body, const QString &contentType)
{
    // A cancelled send never connects, even when its fragment arrives later.
    if (attempt != m_attempt || !m_uploadInProgress)
        return;
    if (body.isEmpty()) {
        // A request without its body would only look like a report.
        showUploadAlert(false, uploadFailureText());
        return;
    }
    m_uploader.upload(m_settings.serviceURL, body, contentType,
                      [this](KSTReportUploader::Outcome outcome) { uploadDidEnd(outcome); });
}

void KSTReportProblemWindowController::uploadDidEnd(KSTReportUploader::Outcome outcome)
{
    switch (outcome) {
    case KSTReportUploader::Outcome::Sent:
        setProgress(1.0, false, tr("Report sent."));
        m_edited = false;
        showUploadAlert(true, tr("Thank you for your feedback!"));
        break;
    case KSTReportUploader::Outcome::Failed:
        showUploadAlert(false, uploadFailureText());
        break;
    case KSTReportUploader::Outcome::NotAllowed:
        showUploadAlert(false, connectionFailureText());
        break;
    case KSTReportUploader::Outcome::Cancelled:
        break;
    }
}

void KSTReportProblemWindowController::showUploadAlert(bool success, const QString &message)
{
    setUploadInProgress(false);
    auto *alert = new QMessageBox(success ? QMessageBox::Information : QMessageBox::Critical, QStringLiteral("Kestro"),
                                  success ? tr("Success") : tr("Error"), QMessageBox::NoButton, m_uploadSheet);
    alert->setInformativeText(message);
    alert->addButton(tr("OK"), QMessageBox::AcceptRole);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    connect(alert, &QMessageBox::finished, this, [this, success] {
        endUploadSheet();
        if (success)
            m_window->close();
    });
    alert->open();
}

void KSTReportProblemWindowController::endUploadSheet()
{
    if (m_uploadSheet && m_uploadSheet->isVisible())
        m_uploadSheet->done(QDialog::Accepted);
}

void KSTReportProblemWindowController::cancelUpload()
{
    ++m_attempt;
    if (m_report)
        m_report->cancelPendingReportData();
    m_uploader.cancel();
    endUploadSheet();
    setUploadInProgress(false);
}

void KSTReportProblemWindowController::setUploadInProgress(bool inProgress)
{
    if (m_uploadInProgress == inProgress)
        return;
    m_uploadInProgress = inProgress;
    emit uploadInProgressChanged();
}

void KSTReportProblemWindowController::setProgress(double progress, bool indeterminate, const QString &description)
{
    m_uploadProgress = progress;
    m_uploadProgressDescription = description;
    m_progressBar->setRange(0, indeterminate ? 0 : 1000);
    m_progressBar->setValue(indeterminate ? 0 : int(progress * 1000));
    m_progressLabel->setText(description);
    emit uploadProgressChanged();
}

void KSTReportProblemWindowController::showDiagnosticInfo()
{
    if (!m_report)
        return;
    readIntoReport();
    QString text = m_report->diagnosticInfo();
    // What the body carries with the diagnostics: the log too, so that the user sees all of it.
    if (m_report->log())
        text += QStringLiteral("\n\n--------- Log ---------\n\n") + *m_report->log();
    auto preview = std::make_shared<KSTProblemReportDiagnosticInfoPreview>(text);
    auto *dialog = new QDialog(m_window.get());
    dialog->setWindowTitle(KSTProblemReportDiagnosticInfoPreview::previewItemTitle());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("diagnosticInfoPreview"));
    auto *layout = new QVBoxLayout(dialog);
    auto *view = new QPlainTextEdit;
    view->setReadOnly(true);
    QFile file(preview->temporaryFilePath());
    view->setPlainText(file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : text);
    layout->addWidget(view);
    dialog->setProperty("temporaryFilePath", preview->temporaryFilePath());
    // The file lives as long as the preview window.
    connect(dialog, &QObject::destroyed, this, [preview]() mutable { preview.reset(); });
    dialog->resize(640, 480);
    dialog->show();
}
