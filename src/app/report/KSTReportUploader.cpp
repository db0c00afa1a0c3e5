#include "app/report/KSTReportUploader.h"

#include "util/KSTLog.h"
#include "util/KSTMainThread.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>

KSTReportUploader::KSTReportUploader(QSslConfiguration tls, QObject *parent)
    : QObject(parent)
    , m_tls(std::move(tls))
{
}

KSTReportUploader::~KSTReportUploader()
{
    // The completion may belong to an object already on its way out: void the attempt without calling it.
    m_completion = nullptr;
    ++m_attempt;
    if (m_reply)
        m_reply->abort();
}

bool KSTReportUploader::isAllowedServiceURL(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QStringLiteral("https"))
        return true;
    const QHostAddress address(url.host());
    return url.scheme() == QStringLiteral("http") && !address.isNull() && address.isLoopback();
}

void KSTReportUploader::upload(const QUrl &serviceURL, const QByteArray &body, const QString &contentType,
                               Completion completion)
{
    cancel();
    m_failureReason.clear();
    const quint64 attempt = ++m_attempt;
    m_completion = std::move(completion);
    if (!isAllowedServiceURL(serviceURL)) {
        KSTMainThread::post(this, [this, attempt] { finish(attempt, Outcome::NotAllowed); });
        return;
    }
    QUrl url = serviceURL;
    url.setPath(QStringLiteral("/"));
    url.setQuery(QString());
    url.setFragment(QString());
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    request.setSslConfiguration(m_tls);
    request.setTransferTimeout(int(m_transferTimeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QNetworkReply *reply = m_network.post(request, body);
    m_reply = reply;
    connect(reply, &QNetworkReply::uploadProgress, this, [this, attempt](qint64 written, qint64 total) {
        if (attempt == m_attempt && total > 0)
            emit progress(written, total);
    });
    const bool secure = url.scheme() == QStringLiteral("https");
    connect(reply, &QNetworkReply::redirected, this, [this, reply, attempt, secure](const QUrl &target) {
        if (attempt != m_attempt)
            return;
        // 301, 302 and 303 would turn the POST into a GET whose 200 means nothing; a move to plain HTTP would
        // hand the log and the address to anyone on the way.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool downgrade = secure && target.scheme() != QStringLiteral("https");
        if ((status == 307 || status == 308) && isAllowedServiceURL(target) && !downgrade) {
            emit reply->redirectAllowed();
            return;
        }
        KST_LOG_WARN(KSTLogContextNetwork, this, "Report upload: redirect %d not followed", status);
        reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, attempt] {
        reply->deleteLater();
        if (attempt != m_attempt)
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError && status != 200)
            KST_LOG_WARN(KSTLogContextNetwork, this, "Report upload failed: %s", qPrintable(reply->errorString()));
        const Outcome outcome =
            reply->error() == QNetworkReply::NoError && status == 200 ? Outcome::Sent : Outcome::Failed;
        if (outcome == Outcome::Failed)
            m_failureReason = status > 0 ? tr("The server answered with status %1.").arg(status) : reply->errorString();
        // From the event loop, so that a completion that destroys us does not pull the reply away mid-signal.
        KSTMainThread::post(this, [this, attempt, outcome] { finish(attempt, outcome); });
    });
}

void KSTReportUploader::cancel()
{
    if (!m_completion)
        return;
    // Voided first, so that the abort's own finished signal finds nothing to report.
    ++m_attempt;
    Completion completion = std::exchange(m_completion, nullptr);
    if (QNetworkReply *reply = std::exchange(m_reply, nullptr).data())
        reply->abort();
    // Called last: it may destroy us.
    completion(Outcome::Cancelled);
}

void KSTReportUploader::finish(quint64 attempt, Outcome outcome)
{
    if (attempt != m_attempt || !m_completion)
        return;
    m_reply = nullptr;
    ++m_attempt;
    // Called last: it may destroy us.
    std::exchange(m_completion, nullptr)(outcome);
}
