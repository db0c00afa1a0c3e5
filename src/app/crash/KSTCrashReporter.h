#pragma once

#include "app/report/KSTReportUploader.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

class KSTUserDefaults;
class QWidget;

// Offers, once per crash, to send the record of the last run's crash, and sends it only when the user says so.
// The body is an XML property list: "kestro_version", "system_version", "app_id", "signal", "backtrace" (bytes),
// "log" ("CDHash: <build-id>\n" and the crashed run's log) and, only with the user's consent, "name" and
// "email". Sent or declined, the record goes; a send that fails says why and leaves the record on disk until the
// user tries again or deletes it there and then (it is not offered again at the next launch).
//
// Made after launch by the application; reads the settings it is given, owns its uploader. Main thread only.
class KSTCrashReporter final : public QObject
{
    Q_OBJECT

public:
    // This application at the crash-report service.
    static constexpr const char *ApplicationIdentifier = "0e936784cc09413a98ece85c3087184a";

    struct Environment
    {
        QString folder;  // the crash folder (KSTCrashMarker::defaultFolder())
        QUrl serviceURL; // KSTCrashReportURL
        QString shortVersion;
        QString bundleVersion;
        QString systemVersion;
        std::optional<QString> codeDirectoryHash;

        // The default crash folder, KSTCrashReportURL, this build's versions and build-id, QSysInfo's version.
        static Environment current(const KSTUserDefaults &defaults);
    };

    KSTCrashReporter(Environment environment, const KSTUserDefaults &defaults,
                     QSslConfiguration tls = QSslConfiguration::defaultConfiguration(), QObject *parent = nullptr);

    bool hasPendingReport() const { return m_record.has_value(); }
    // Whether the user was asked about the pending record already (in this run or an earlier one).
    bool wasOffered() const;
    // The body for the pending record; name and e-mail (the stored report-problem ones) only when asked for.
    QByteArray reportBody(bool includeNameAndEmail) const;
    // What the question's details show: the signal, the backtrace and the crashed run's log, as text.
    QString detailsText() const;

    // Shows the question window-modally on `parent` (or application-modally without one) when a record waits
    // that was not offered before. "Send Report" sends, "Don't Send" deletes the record; a failed send shows the
    // reason with "Try Again", "Delete Report" and "Keep Report". `finished` is called once the matter is
    // settled, with whether a report went.
    void offer(QWidget *parent, std::function<void(bool sent)> finished = {});

    // Sends the pending record; on success it is deleted. `completion` gets whether it was sent; after a failure
    // `failureReason` says why.
    void send(bool includeNameAndEmail, std::function<void(bool sent)> completion);
    QString failureReason() const { return m_failureReason; }
    // Deletes the pending record unsent.
    void discard();

    KSTReportUploader &uploader() { return m_uploader; }

private:
    // Sends after the user said yes; a failure is shown with its reason and what the user may do next.
    void sendAnswered(QWidget *parent, bool includeNameAndEmail, std::function<void(bool sent)> finished);
    void showFailure(QWidget *parent, bool includeNameAndEmail, std::function<void(bool sent)> finished);

    const Environment m_environment;
    const QString m_name;
    const QString m_email;
    std::optional<QVariantMap> m_record;
    QString m_failureReason;
    KSTReportUploader m_uploader;
};
