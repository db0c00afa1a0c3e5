#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>
#include <vector>

class QUdpSocket;

struct HYSSDPSearchClientOptions
{
    // Where the search goes; the HOST line names the SSDP group whatever this is.
    QHostAddress target{QStringLiteral("239.255.255.250")};
    quint16 targetPort = 1900;
    // The local IPv4 addresses to search from; none: the first IPv4 address of every interface that is up,
    // running, multicast-capable and not a loopback.
    std::optional<QList<QHostAddress>> sourceAddresses;
    // Empty: HYSSDPSearchClient::defaultUserAgent().
    QString userAgent;
    // Replies are read this long after the search (its MX plus one second), then the sockets close.
    std::chrono::milliseconds replyWindow{4000};
};

// A small SSDP search client: one M-SEARCH datagram per start from each chosen interface, then the replies
// of that search for the reply window. Only "HTTP/1.1 200" datagrams of at most 8 KiB count; other traffic
// (searches and notifications of other hosts) is ignored.
//
// Threads: main thread only; owns its sockets. Its owner releases it with deleteLater, never inside its signals.
class HYSSDPSearchClient final : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kMaximumReplySize = 8 * 1024;

    HYSSDPSearchClient(QString searchTarget, HYSSDPSearchClientOptions options, QObject *parent = nullptr);
    ~HYSSDPSearchClient() override;

    // "<executable>/<version> (Linux <kernel version>) Halyard".
    static QString defaultUserAgent();
    // The datagram of one search, byte for byte.
    static QByteArray searchRequest(const QString &searchTarget, const QString &userAgent);
    // The LOCATION of a successful reply (header names in any case, the value trimmed); none for anything else.
    static std::optional<QString> locationOfReply(const QByteArray &datagram);

    // Sends a new search (ending one still reading); an interface whose socket cannot be set up is skipped.
    void start();
    void stop();
    bool isSearching() const { return !m_sockets.empty(); }

signals:
    // A reply to the current search, with the address it came from.
    void didReceiveReply(const QString &location, const QHostAddress &source);

private:
    void readReplies(QUdpSocket *socket);

    QString m_searchTarget;
    HYSSDPSearchClientOptions m_options;
    std::vector<QUdpSocket *> m_sockets; // owned (Qt children), deleted at stop
    QTimer m_window;
};
