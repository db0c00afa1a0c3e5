#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkReply;

struct HYDeviceDescriptionFetcherOptions
{
    // The SCPDURL by which a description declares a cast receiver, compared exactly and never fetched (it is an
    // address on the receiver maker's web site); empty: none does.
    QString castServiceSCPDURL;
    // For the whole fetch, from request to the last byte.
    std::chrono::milliseconds timeout{5000};
    qint64 maximumBodySize = 64 * 1024;
    int maximumConcurrentFetches = 8;
    int maximumFetchesPerScan = 64;
};

// Fetches the device descriptions that SSDP replies point to and reports those of cast receivers by their
// friendly name. Any host on the network can send a reply, so a LOCATION is fetched only when it is plain
// http on the literal IPv4 address the reply came from; redirects are not followed, bodies are capped in
// size and time, and each LOCATION is fetched once per scan, a bounded number of them at a time.
//
// Threads: main thread only; owns its network access manager and replies. Its owner releases it with deleteLater,
// never inside its signals.
class HYDeviceDescriptionFetcher final : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kMaximumFriendlyNameSize = 63; // a DNS-SD instance name, in UTF-8 bytes

    explicit HYDeviceDescriptionFetcher(HYDeviceDescriptionFetcherOptions options, QObject *parent = nullptr);
    ~HYDeviceDescriptionFetcher() override;

    // The URL to fetch for a reply's LOCATION, none when the rules above refuse it.
    static std::optional<QUrl> descriptionURL(const QString &location, const QHostAddress &source);
    // The friendly name of a UPnP device description that lists the marker among its services' SCPDURLs; none
    // for another device, a document that does not parse, or a name that is empty, over 63 bytes, not UTF-8
    // or holding control characters.
    static std::optional<QString> castReceiverFriendlyName(const QByteArray &description, const QString &marker);

    // A new scan: locations may be fetched again; fetches of the last scan are abandoned.
    void beginScan();
    void cancel();
    void fetch(const QString &location, const QHostAddress &source);

signals:
    void didFindCastReceiver(const QString &friendlyName);

private:
    void startQueuedFetches();
    void start(const QUrl &url);
    void replyDidFinish(QNetworkReply *reply, const QByteArray &body);

    HYDeviceDescriptionFetcherOptions m_options;
    QNetworkAccessManager m_network;
    QSet<QUrl> m_fetchedThisScan;
    QList<QUrl> m_queue;
    QList<QNetworkReply *> m_active; // owned; released with deleteLater
};
