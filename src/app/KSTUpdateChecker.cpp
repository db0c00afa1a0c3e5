#include "app/KSTUpdateChecker.h"

#include "app/KSTAppSettingsKeys.h"
#include "app/KSTVersionHistory.h"
#include "app/crash/KSTCodeDirectoryHash.h"
#include "app/report/KSTReportUploader.h"
#include "util/KSTLog.h"
#include "util/KSTMainThread.h"
#include "util/KSTUserDefaults.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QUrlQuery>

namespace {

constexpr qint64 SecondsBetweenChecks = 24 * 60 * 60;
constexpr const char *RefusedRedirectProperty = "kstRefusedRedirect";

} // namespace

KSTUpdateChecker::Environment KSTUpdateChecker::Environment::current()
{
    return {KSTVersionHistory::shortBundleVersion(), KSTVersionHistory::bundleVersion(),
            KSTCodeDirectoryHash::ofMainExecutable()};
}

void KSTUpdateChecker::registerDefaults(KSTUserDefaults &defaults)
{
    defaults.registerDefaults({{KSTAppSettingsKeys::CheckForUpdates, bool(KESTRO_UPDATE_CHECK)}});
}

QList<QVariantMap> KSTUpdateChecker::feedParameters(const KSTUserDefaults &defaults,
                                                    const std::optional<QString> &codeDirectoryHash)
{
    const QVariant hash = codeDirectoryHash ? QVariant(*codeDirectoryHash) : QVariant();
    QList<QVariantMap> parameters = {{{QStringLiteral("key"), QStringLiteral("CDHash")},
                                      {QStringLiteral("value"), hash},
                                      {QStringLiteral("displayKey"), tr("Code Directory Hash")},
                                      {QStringLiteral("displayValue"), hash}}};
    if (defaults.boolValue(KSTAppSettingsKeys::UseAppCastChannelBeta))
        parameters.append({{QStringLiteral("key"), QStringLiteral("channel")},
                           {QStringLiteral("value"), QStringLiteral("beta")},
                           {QStringLiteral("displayKey"), tr("Release Channel")},
                           {QStringLiteral("displayValue"), tr("Pre-Release")}});
    return parameters;
}

QUrl KSTUpdateChecker::feedRequestURL(const QUrl &feedURL, const QList<QVariantMap> &parameters)
{
    QUrl url = feedURL;
    QUrlQuery query(url);
    for (const QVariantMap &parameter : parameters) {
        const QVariant value = parameter.value(QStringLiteral("value"));
        if (!value.isNull())
            query.addQueryItem(parameter.value(QStringLiteral("key")).toString(), value.toString());
    }
    url.setQuery(query);
    return url;
}

KSTUpdateChecker::KSTUpdateChecker(KSTUserDefaults &defaults, Environment environment, QSslConfiguration tls,
                                   QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_environment(std::move(environment))
    , m_tls(std::move(tls))
{
}

KSTUpdateChecker::~KSTUpdateChecker()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    delete m_notice;
}

void KSTUpdateChecker::checkForUpdatesInBackground(const QDateTime &now)
{
    if (m_reply)
        return;
    const QDateTime last = m_defaults.value(KSTAppSettingsKeys::LastUpdateCheckDate).toDateTime();
    // A last check in the future means the clock was put back: it does not hold the next one off.
    const bool checkedRecently = last.isValid() && last <= now && last.secsTo(now) < SecondsBetweenChecks;
    if (!m_defaults.boolValue(KSTAppSettingsKeys::CheckForUpdates) || checkedRecently) {
        finish(Outcome::NotChecked);
        return;
    }
    m_defaults.setValue(KSTAppSettingsKeys::LastUpdateCheckDate, now);
    const QUrl feedURL(m_defaults.stringValue(KSTAppSettingsKeys::UpdateFeedURL));
    if (!KSTReportUploader::isAllowedServiceURL(feedURL)) {
        KST_LOG_WARN(KSTLogContextNetwork, this, "Update check: feed URL not allowed: %s",
                     qUtf8Printable(feedURL.toDisplayString()));
        finish(Outcome::Failed);
        return;
    }
    QNetworkRequest request(feedRequestURL(feedURL, feedParameters(m_defaults, m_environment.codeDirectoryHash)));
    request.setSslConfiguration(m_tls);
    request.setTransferTimeout(int(m_transferTimeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QNetworkReply *reply = m_network.get(request);
    m_reply = reply;
    const bool secure = feedURL.scheme() == QStringLiteral("https");
    connect(reply, &QNetworkReply::redirected, this, [this, reply, secure](const QUrl &target) {
        if (KSTReportUploader::isAllowedServiceURL(target) && (!secure || target.scheme() == QStringLiteral("https"))) {
            emit reply->redirectAllowed();
            return;
        }
        // Named once the reply ends, so that the refusal is the one warning of this check.
        reply->setProperty(RefusedRedirectProperty, target);
        reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { answered(reply); });
}

void KSTUpdateChecker::answered(QNetworkReply *reply)
{
    reply->deleteLater();
    m_reply = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (const QVariant refused = reply->property(RefusedRedirectProperty); refused.isValid()) {
        KST_LOG_WARN(KSTLogContextNetwork, this, "Update check: redirect to %s not followed",
                     qUtf8Printable(refused.toUrl().toDisplayString()));
        finish(Outcome::Failed);
        return;
    }
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        KST_LOG_WARN(KSTLogContextNetwork, this, "Update check failed: %d %s", status,
                     qUtf8Printable(reply->errorString()));
        finish(Outcome::Failed);
        return;
    }
    // The body is small; a feed that sends megabytes is not one we want to read anyway.
    const QJsonDocument document = QJsonDocument::fromJson(reply->read(64 * 1024));
    const QJsonObject feed = document.object();
    const QString version = feed.value(QStringLiteral("version")).toString();
    const QJsonValue buildValue = feed.value(QStringLiteral("build"));
    const QString build = buildValue.isDouble() ? QString::number(buildValue.toInteger()) : buildValue.toString();
    const QUrl page(feed.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    if (version.isEmpty() || build.isEmpty() || page.scheme() != QStringLiteral("https") || page.host().isEmpty()) {
        KST_LOG_WARN(KSTLogContextNetwork, this, "Update check: the feed's answer is not usable");
        finish(Outcome::Failed);
        return;
    }
    using KSTVersionHistory::versionComponentsForVersionString;
    const auto offered =
        std::pair(versionComponentsForVersionString(version), versionComponentsForVersionString(build));
    const auto running = std::pair(versionComponentsForVersionString(m_environment.shortVersion),
                                   versionComponentsForVersionString(m_environment.bundleVersion));
    if (offered <= running) {
        finish(Outcome::UpToDate);
        return;
    }
    KST_LOG_INFO(KSTLogContextNetwork, this, "Update check: %s (%s) is available", qUtf8Printable(version),
                 qUtf8Printable(build));
    showUpdateNotice(version, build, page);
    finish(Outcome::UpdateAvailable);
}

void KSTUpdateChecker::showUpdateNotice(const QString &version, const QString &build, const QUrl &page)
{
    delete m_notice;
    auto *notice = new QMessageBox(QMessageBox::Information, QStringLiteral("Kestro"),
                                   tr("A new version of Kestro is available."));
    notice->setInformativeText(tr("Kestro %1 (%2) is available. You have %3 (%4).")
                                   .arg(version, build, m_environment.shortVersion, m_environment.bundleVersion));
    QPushButton *download = notice->addButton(tr("Download…"), QMessageBox::AcceptRole);
    QPushButton *notNow = notice->addButton(tr("Not Now"), QMessageBox::RejectRole);
    notice->setDefaultButton(download);
    notice->setEscapeButton(notNow);
    notice->setAttribute(Qt::WA_DeleteOnClose);
    connect(notice, &QMessageBox::finished, this, [notice, download, page] {
        if (notice->clickedButton() == download)
            QDesktopServices::openUrl(page);
    });
    m_notice = notice;
    notice->open();
}

void KSTUpdateChecker::finish(Outcome outcome)
{
    KSTMainThread::post(this, [this, outcome] { emit finished(outcome); });
}
