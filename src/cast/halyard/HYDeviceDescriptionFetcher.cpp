/*
 * Turns SSDP LOCATION values into friendly names of cast receivers. fetch vets each location with
 * descriptionURL, drops repeats and anything past the per-scan cap, and queues the rest.
 * startQueuedFetches keeps a bounded number of requests in flight, and each finished reply frees a
 * slot and starts the next. A body collected under a size cap is parsed by
 * castReceiverFriendlyName, and a match emits didFindCastReceiver. beginScan and cancel abandon
 * the queue and every active reply.
 */
#include "cast/halyard/HYDeviceDescriptionFetcher.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>

#include <pugixml.hpp>

#include <memory>

HYDeviceDescriptionFetcher::HYDeviceDescriptionFetcher(HYDeviceDescriptionFetcherOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    // Requests go straight to the receiver's address, never through a system proxy. A redirect
    // comes back as is and is then refused by the status check.
    m_network.setProxy(QNetworkProxy::NoProxy);
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HYDeviceDescriptionFetcher::~HYDeviceDescriptionFetcher()
{
    cancel();
}

std::optional<QUrl> HYDeviceDescriptionFetcher::descriptionURL(const QString &location, const QHostAddress &source)
{
    const QUrl url(location, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || !url.userInfo().isEmpty())
        return std::nullopt;
    // A literal IPv4 address equal to the reply's source: no name look-up, no other host, not this machine.
    const QHostAddress host(url.host());
    bool sourceIsIPv4 = false;
    const quint32 sourceIPv4 = source.toIPv4Address(&sourceIsIPv4);
    if (host.protocol() != QAbstractSocket::IPv4Protocol || !sourceIsIPv4 || host.toIPv4Address() != sourceIPv4)
        return std::nullopt;
    // With no port in the URL, 80 is used; the range check refuses 0 or anything above 65535.
    const int port = url.port(80);
    if (port < 1 || port > 65535)
        return std::nullopt;
    return url;
}

std::optional<QString> HYDeviceDescriptionFetcher::castReceiverFriendlyName(const QByteArray &description,
                                                                            const QString &marker)
{
    if (marker.isEmpty())
        return std::nullopt;
    pugi::xml_document document;
    // The default options expand no entities but the predefined ones and skip any document type declaration.
    if (!document.load_buffer(description.constData(), size_t(description.size())))
        return std::nullopt;
    const pugi::xpath_query stringValue("string(.)");
    const std::string wanted = marker.toStdString();
    bool isCastReceiver = false;
    // Absolute paths, so only services of the root device count, and the first exact match ends
    // the search.
    for (const pugi::xpath_node &node : document.select_nodes("/root/device/serviceList/service/SCPDURL")) {
        if (stringValue.evaluate_string(node) == wanted) {
            isCastReceiver = true;
            break;
        }
    }
    if (!isCastReceiver)
        return std::nullopt;
    const pugi::xpath_node nameNode = document.select_node("/root/device/friendlyName");
    if (!nameNode)
        return std::nullopt;
    const std::string bytes = stringValue.evaluate_string(nameNode);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString name = QString(decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())))).trimmed();
    // The size limit applies to the trimmed name's UTF-8 bytes: a 22-character name of three-byte
    // characters is 66 bytes and refused.
    if (decoder.hasError() || name.isEmpty() || name.toUtf8().size() > kMaximumFriendlyNameSize)
        return std::nullopt;
    // Trimming removed only outer whitespace; a control character inside the name, such as a tab,
    // still refuses it.
    for (const QChar character : name) {
        if (character.category() == QChar::Other_Control)
            return std::nullopt;
    }
    return name;
}

void HYDeviceDescriptionFetcher::beginScan()
{
    cancel();
    m_fetchedThisScan.clear();
}

void HYDeviceDescriptionFetcher::cancel()
{
    m_queue.clear();
    for (QNetworkReply *reply : std::exchange(m_active, {})) {
        // Disconnected before abort so the finished signal an abort brings does not reach
        // replyDidFinish and report a name from an abandoned fetch.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void HYDeviceDescriptionFetcher::fetch(const QString &location, const QHostAddress &source)
{
    const std::optional<QUrl> url = descriptionURL(location, source);
    // The cap counts every distinct URL accepted this scan, queued or finished: with 64, the 65th
    // new location is dropped, and a repeat never counts twice.
    if (!url || m_fetchedThisScan.contains(*url) || m_fetchedThisScan.size() >= m_options.maximumFetchesPerScan)
        return;
    m_fetchedThisScan.insert(*url);
    m_queue.append(*url);
    startQueuedFetches();
}

void HYDeviceDescriptionFetcher::startQueuedFetches()
{
    while (!m_queue.isEmpty() && m_active.size() < m_options.maximumConcurrentFetches)
        start(m_queue.takeFirst());
}

void HYDeviceDescriptionFetcher::start(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    QNetworkReply *reply = m_network.get(request);
    m_active.append(reply);

    auto body = std::make_shared<QByteArray>();
    const qint64 limit = m_options.maximumBodySize;
    // Read as it comes, so that an oversized body is cut off instead of collected.
    connect(reply, &QNetworkReply::readyRead, this, [reply, body, limit] {
        *body += reply->read(limit + 1 - body->size());
        if (body->size() > limit)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, limit] {
        // After an abort the reply may be closed, so the read is skipped and the body keeps what
        // came before.
        if (reply->isOpen())
            *body += reply->read(limit + 1 - body->size());
        replyDidFinish(reply, *body);
    });
    // A transfer time-out only measures silence; a body trickling in must not hold a place for ever.
    QTimer::singleShot(m_options.timeout, reply, [reply] { reply->abort(); });
}

void HYDeviceDescriptionFetcher::replyDidFinish(QNetworkReply *reply, const QByteArray &body)
{
    // Removed first so the freed slot counts when startQueuedFetches runs at the end; deleteLater
    // leaves the reply readable for the rest of this call.
    m_active.removeOne(reply);
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    std::optional<QString> name;
    // The last read on finished can bring the body past the limit without any error, so its size
    // is checked again.
    if (reply->error() == QNetworkReply::NoError && status == 200 && body.size() <= m_options.maximumBodySize)
        name = castReceiverFriendlyName(body, m_options.castServiceSCPDURL);
    if (name)
        emit didFindCastReceiver(*name);
    startQueuedFetches();
}
