#include "app/crash/KSTCrashReporter.h"

#include "app/crash/KSTCodeDirectoryHash.h"
#include "app/crash/KSTCrashMarker.h"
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
    environment.serviceURL = QUrl(defaults.stringValue(QStringLiteral("KSTCrashReportURL")));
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
    , m_name(defaults.stringValue(QStringLiteral("KSTReportProblemName")))
    , m_email(defaults.stringValue(QStringLiteral("KSTReportProblemEmail")))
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

void KSTCrashReporter::send(bool includeNameAndEmail, std::function<void(bool)> completion)
{
    const QByteArray body = reportBody(includeNameAndEmail);
    if (body.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [completion] { completion(false); }, Qt::QueuedConnection);
        return;
    }
    m_uploader.upload(m_environment.serviceURL, body, QStringLiteral("application/plist+xml"),
                      [this, completion](KSTReportUploader::Outcome outcome) {
                          const bool sent = outcome == KSTReportUploader::Outcome::Sent;
                          if (sent)
                              discard();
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
    if (!m_record)
        return;
    auto *alert =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Kestro"),
                        tr("Kestro quit unexpectedly the last time it was used."), QMessageBox::NoButton, parent);
    alert->setInformativeText(tr("Would you like to send a crash report? It holds the recent log of Kestro and "
                                 "helps fix the problem."));
    alert->setDetailedText(QString::fromUtf8(reportBody(false)));
    auto *includeIdentity = new QCheckBox(tr("Include my name and e-mail address"), alert);
    alert->setCheckBox(includeIdentity);
    QPushButton *sendButton = alert->addButton(tr("Send Report"), QMessageBox::AcceptRole);
    alert->addButton(tr("Don't Send"), QMessageBox::RejectRole);
    alert->setDefaultButton(sendButton);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    connect(alert, &QMessageBox::finished, this, [this, alert, sendButton, includeIdentity, finished] {
        const auto done = [finished](bool sent) {
            if (finished)
                finished(sent);
        };
        if (alert->clickedButton() != sendButton) {
            discard();
            done(false);
            return;
        }
        send(includeIdentity->isChecked(), done);
    });
    alert->open();
}
