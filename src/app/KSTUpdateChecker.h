#pragma once

#include <QDateTime>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <optional>

class KSTUserDefaults;
class QNetworkReply;

// Tells the user, when the setting `KSTCheckForUpdates` allows it, that a newer version is out: at most once a
// day, one GET of `KSTUpdateFeedURL` with the feed parameters as its query, answered by a JSON object
// {"version", "build", "url"}; a newer version (by version components, then build) shows a notice whose
// "Download…" opens the HTTPS page in the browser. It never downloads or runs anything itself.
// Only HTTPS goes out (plain HTTP to a loopback address too, for tests), redirects only to such a URL and never
// from HTTPS down to HTTP, and no path ignores TLS errors. Any failure logs one warning and shows nothing.
//
// Main thread only. Made by the application at launch; the settings belong to the application and must outlive
// this object; owns its network access and its notice.
class KSTUpdateChecker final : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        NotChecked,      // the setting is off, or the last check is less than a day old
        UpToDate,        // the feed names this version or an older one
        UpdateAvailable, // the notice is shown
        Failed,          // the URL is not allowed, or no usable answer came
    };

    struct Environment
    {
        QString shortVersion;  // this build's, as the user knows it ("3.2")
        QString bundleVersion; // this build's number
        std::optional<QString> codeDirectoryHash;

        // This build's versions and build-id.
        static Environment current();
    };

    // Registers `KSTCheckForUpdates` as the build decided (the CMake option KESTRO_UPDATE_CHECK, off where the
    // package manager updates the application).
    static void registerDefaults(KSTUserDefaults &defaults);

    // The extra feed parameters, each {"key", "value", "displayKey", "displayValue"}: "CDHash" always (both
    // values null without a hash), "channel" "beta" only with `KSTUseAppCastChannelBeta`.
    static QList<QVariantMap> feedParameters(const KSTUserDefaults &defaults,
                                             const std::optional<QString> &codeDirectoryHash);
    // `feedURL` with the parameters that have a value added to its query.
    static QUrl feedRequestURL(const QUrl &feedURL, const QList<QVariantMap> &parameters);

    KSTUpdateChecker(KSTUserDefaults &defaults, Environment environment,
                     QSslConfiguration tls = QSslConfiguration::defaultConfiguration(), QObject *parent = nullptr);
    ~KSTUpdateChecker() override;

    void setTransferTimeout(std::chrono::milliseconds timeout) { m_transferTimeout = timeout; }

    // The launch's check: asks the feed when the setting allows it and the last check (`KSTLastUpdateCheckDate`)
    // is not within a day before `now`, and writes `now` as the last check. Ignored while a check runs.
    void checkForUpdatesInBackground(const QDateTime &now);

    // The notice while it is shown.
    QMessageBox *notice() const { return m_notice; }

signals:
    // Once per checkForUpdatesInBackground, from the event loop.
    void finished(KSTUpdateChecker::Outcome outcome);

private:
    void answered(QNetworkReply *reply);
    void finish(Outcome outcome);
    void showUpdateNotice(const QString &version, const QString &build, const QUrl &page);

    KSTUserDefaults &m_defaults;
    const Environment m_environment;
    const QSslConfiguration m_tls;
    QNetworkAccessManager m_network;
    std::chrono::milliseconds m_transferTimeout = std::chrono::seconds(30);
    QPointer<QNetworkReply> m_reply;
    QPointer<QMessageBox> m_notice;
};
