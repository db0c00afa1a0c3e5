#include "app/crash/KSTCrashReporter.h"

#include "app/crash/KSTCodeDirectoryHash.h"
#include "app/crash/KSTCrashMarker.h"
#include "app/report/KSTReportSettingsKeys.h"
#include "util/KSTLog.h"
#include "util/KSTMainThread.h"
#include "util/KSTPropertyList.h"
#include "util/KSTUserDefaults.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSysInfo>

KSTCrashReporter::Environment KSTCrashReporter::Environment::current(const KSTUserDefaults &defaults)
{
    Environment environment;
    environment.folder = KSTCrashMarker::defaultFolder();
    environment.serviceURL = QUrl(defaults.stringValue(KSTReportSettingsKeys::CrashReportURL));
    environment.shortVersion = QStringLiteral(KESTRO_VERSION);
    environment.bundleVersion = QStringLiteral(KESTRO_VERSION);
    environment.systemVersion = QSysInfo::productVersion();
    environment.codeDirectoryHash = KSTCodeDirectoryHash::ofMainExecutable();
    return environment;
}

KSTCrashReporter::KSTCrashReporter(Environment environment, const KSTUserDefaults &defaults, QSslConfiguration tls,
                                   QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_name(defaults.stringValue(KSTReportSettingsKeys::ReportProblemName))
    , m_email(defaults.stringValue(KSTReportSettingsKeys::ReportProblemEmail))
    , m_record(KSTCrashMarker::pendingRecord(m_environment.folder))
    , m_uploader(std::move(tls))
{
}

QByteArray KSTCrashReporter::reportBody(bool includeNameAndEmail) const
{
    if (!m_record)
        return {};
    QVariantMap body;
    body.insert(QStringLiteral("kestro_version"),
                QStringLiteral("%1 (%2)").arg(m_environment.shortVersion, m_environment.bundleVersion));
    if (!m_environment.systemVersion.isEmpty())
        body.insert(QStringLiteral("system_version"), m_environment.systemVersion);
    body.insert(QStringLiteral("app_id"), QLatin1String(ApplicationIdentifier));
    if (m_record->contains(QStringLiteral("signal")))
        body.insert(QStringLiteral("signal"), m_record->value(QStringLiteral("signal")).toLongLong());
    body.insert(QStringLiteral("backtrace"), m_record->value(QStringLiteral("backtrace")).toByteArray());
    const QString log = QStringLiteral("CDHash: %1\n%2")
                            .arg(m_environment.codeDirectoryHash.value_or(QStringLiteral("(null)")),
                                 m_record->value(QStringLiteral("log")).toString());
    body.insert(QStringLiteral("log"), log);
    if (includeNameAndEmail) {
        if (!m_name.isEmpty())
            body.insert(QStringLiteral("name"), m_name);
        if (!m_email.isEmpty())
            body.insert(QStringLiteral("email"), m_email);
    }
    return KSTPropertyList::toXml(body);
}

bool KSTCrashReporter::wasOffered() const
{
    return m_record && m_record->value(QStringLiteral("offered")).toBool();
}

QString KSTCrashReporter::detailsText() const
{
    if (!m_record)
        return {};
    QString text;
    if (m_record->contains(QStringLiteral("signal")))
        text += tr("Signal: %1").arg(m_record->value(QStringLiteral("signal")).toLongLong()) + QStringLiteral("\n\n");
    text += tr("Backtrace:") + u'\n'
        + QString::fromUtf8(m_record->value(QStringLiteral("backtrace")).toByteArray()).trimmed()
        + QStringLiteral("\n\n") + tr("Log of the run that crashed:") + u'\n'
        + m_record->value(QStringLiteral("log")).toString();
    return text;
}

void KSTCrashReporter::send(bool includeNameAndEmail, std::function<void(bool)> completion)
{
    m_failureReason.clear();
    const QByteArray body = reportBody(includeNameAndEmail);
    if (body.isEmpty()) {
        m_failureReason = tr("There is no crash report to send.");
        KSTMainThread::post(this, [completion] { completion(false); });
        return;
    }
    m_uploader.upload(m_environment.serviceURL, body, QStringLiteral("application/plist+xml"),
                      [this, completion](KSTReportUploader::Outcome outcome) {
                          const bool sent = outcome == KSTReportUploader::Outcome::Sent;
                          if (sent)
                              discard();
                          else if (outcome == KSTReportUploader::Outcome::NotAllowed)
                              m_failureReason = m_environment.serviceURL.isEmpty()
                                  ? tr("This copy of Kestro has no address to send crash reports to.")
                                  : tr("The crash report address “%1” may not be used.")
                                        .arg(m_environment.serviceURL.toDisplayString());
                          else if (outcome == KSTReportUploader::Outcome::Cancelled)
                              m_failureReason = tr("The upload was cancelled.");
                          else
                              m_failureReason = m_uploader.failureReason();
                          completion(sent);
                      });
}

void KSTCrashReporter::discard()
{
    KSTCrashMarker::removePendingRecord(m_environment.folder);
    m_record.reset();
}

void KSTCrashReporter::offer(QWidget *parent, std::function<void(bool)> finished)
{
    if (!m_record || wasOffered())
        return;
    // Asked once per crash: whatever the answer, or none (the session ends), the next launch does not ask again.
    m_record->insert(QStringLiteral("offered"), true);
    if (!KSTCrashMarker::markPendingRecordOffered(m_environment.folder))
        KST_LOG_WARN(KSTLogContextGeneral, this, "Could not note in %s that the crash report was offered",
                     qUtf8Printable(KSTCrashMarker::pendingRecordPath(m_environment.folder)));
    auto *alert =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Kestro"),
                        tr("Kestro quit unexpectedly the last time it was used."), QMessageBox::NoButton, parent);
    alert->setInformativeText(tr("Would you like to send a crash report? It holds the recent log of Kestro and "
                                 "helps fix the problem."));
    alert->setDetailedText(detailsText());
    auto *includeIdentity = new QCheckBox(tr("Include my name and e-mail address"), alert);
    alert->setCheckBox(includeIdentity);
    QPushButton *sendButton = alert->addButton(tr("Send Report"), QMessageBox::AcceptRole);
    alert->addButton(tr("Don't Send"), QMessageBox::RejectRole);
    alert->setDefaultButton(sendButton);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    connect(alert, &QMessageBox::finished, this,
            [this, alert, parent = QPointer<QWidget>(parent), sendButton, includeIdentity, finished] {
                if (alert->clickedButton() != sendButton) {
                    discard();
                    if (finished)
                        finished(false);
                    return;
                }
                sendAnswered(parent, includeIdentity->isChecked(), finished);
            });
    alert->open();
}

void KSTCrashReporter::sendAnswered(QWidget *parent, bool includeNameAndEmail, std::function<void(bool)> finished)
{
    // The window may close while the report uploads: a failure then shows application-modally.
    send(includeNameAndEmail, [this, parent = QPointer<QWidget>(parent), includeNameAndEmail, finished](bool sent) {
        if (!sent) {
            showFailure(parent, includeNameAndEmail, finished);
            return;
        }
        if (finished)
            finished(true);
    });
}

void KSTCrashReporter::showFailure(QWidget *parent, bool includeNameAndEmail, std::function<void(bool)> finished)
{
    KST_LOG_WARN(KSTLogContextGeneral, this, "The crash report could not be sent: %s", qUtf8Printable(m_failureReason));
    auto *alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Kestro"),
                                  tr("The crash report could not be sent."), QMessageBox::NoButton, parent);
    alert->setInformativeText(
        m_failureReason + QStringLiteral("\n\n")
        + tr("The report is kept in “%1”.").arg(KSTCrashMarker::pendingRecordPath(m_environment.folder)));
    QPushButton *tryAgain = alert->addButton(tr("Try Again"), QMessageBox::AcceptRole);
    QPushButton *remove = alert->addButton(tr("Delete Report"), QMessageBox::DestructiveRole);
    QPushButton *keep = alert->addButton(tr("Keep Report"), QMessageBox::RejectRole);
    alert->setDefaultButton(keep);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    connect(alert, &QMessageBox::finished, this,
            [this, alert, parent = QPointer<QWidget>(parent), tryAgain, remove, includeNameAndEmail, finished] {
                if (alert->clickedButton() == tryAgain) {
                    sendAnswered(parent, includeNameAndEmail, finished);
                    return;
                }
                if (alert->clickedButton() == remove)
                    discard();
                if (finished)
                    finished(false);
            });
    alert->open();
}
