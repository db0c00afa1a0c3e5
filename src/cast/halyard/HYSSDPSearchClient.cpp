/*
 * Runs SSDP discovery over UDP. start() chooses the source addresses, opens one socket per address
 * bound to a system-chosen port, and sends the same M-SEARCH datagram from each. It then arms a
 * single-shot window timer. Replies arriving on any socket during the window are parsed for their
 * LOCATION header and emitted with the sender's address. The search ends when the window expires,
 * on stop(), on a new start() or on destruction. At that point every socket is disconnected,
 * closed and released with deleteLater, so at most one search is live at a time.
 */
#include "cast/halyard/HYSSDPSearchClient.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QSysInfo>
#include <QUdpSocket>
#include <QVariant>

namespace {

// The SSDP multicast group, joined by each socket that is bound to a discovered interface.
const QHostAddress kSSDPGroup(QStringLiteral("239.255.255.250"));

struct SearchSource
{
    QHostAddress address;
    QNetworkInterface interface; // invalid for an address given by the owner
};

// Chosen by what the interface can do rather than by its name: Linux names them eth0, enp3s0, wlp2s0, …
QList<SearchSource> searchSources(const HYSSDPSearchClientOptions &options)
{
    QList<SearchSource> sources;
    // Addresses given by the owner replace discovery entirely. An empty list gives no sources, so
    // start() sends nothing and starts no window.
    if (options.sourceAddresses) {
        for (const QHostAddress &address : *options.sourceAddresses)
            sources.append({address, {}});
        return sources;
    }
    const auto wanted = QNetworkInterface::IsUp | QNetworkInterface::IsRunning | QNetworkInterface::CanMulticast;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        if ((interface.flags() & wanted) != wanted || interface.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                sources.append({entry.ip(), interface});
                // Only the first IPv4 address of each interface is taken, so an interface with
                // several addresses still sends one search. An interface with no IPv4 address is
                // skipped.
                break;
            }
        }
    }
    return sources;
}

} // namespace

HYSSDPSearchClient::HYSSDPSearchClient(QString searchTarget, HYSSDPSearchClientOptions options, QObject *parent)
    : QObject(parent)
    , m_searchTarget(std::move(searchTarget))
    , m_options(std::move(options))
{
    if (m_options.userAgent.isEmpty())
        m_options.userAgent = defaultUserAgent();
    m_window.setSingleShot(true);
    // The end of the window ends the search through stop(), the same path as an explicit stop.
    connect(&m_window, &QTimer::timeout, this, &HYSSDPSearchClient::stop);
}

HYSSDPSearchClient::~HYSSDPSearchClient()
{
    // Stops the window timer and closes and releases any open sockets before the object goes.
    stop();
}

QString HYSSDPSearchClient::defaultUserAgent()
{
    const QString version = QCoreApplication::applicationVersion();
    // An empty application version is written as "0".
    return QStringLiteral("%1/%2 (Linux %3) Halyard")
        .arg(QCoreApplication::applicationName(), version.isEmpty() ? QStringLiteral("0") : version,
             QSysInfo::kernelVersion());
}

QByteArray HYSSDPSearchClient::searchRequest(const QString &searchTarget, const QString &userAgent)
{
    return "M-SEARCH * HTTP/1.1\r\n"
           "HOST: 239.255.255.250:1900\r\n"
           "MAN: \"ssdp:discover\"\r\n"
           "ST: "
        + searchTarget.toUtf8()
        + "\r\n"
          "MX: 3\r\n"
          "USER-AGENT: "
        + userAgent.toUtf8() + "/1\r\n\r\n\r\n";
}

std::optional<QString> HYSSDPSearchClient::locationOfReply(const QByteArray &datagram)
{
    // Splits on LF only; trimmed() later removes the CR left at the end of each line.
    QList<QByteArray> lines = datagram.split('\n');
    const QByteArray status = lines.isEmpty() ? QByteArray() : lines.takeFirst().trimmed();
    // Accepts the status line with or without a reason phrase. "HTTP/1.1 2000" fails both tests.
    if (status != "HTTP/1.1 200" && !status.startsWith("HTTP/1.1 200 "))
        return std::nullopt;
    for (const QByteArray &line : std::as_const(lines)) {
        const qsizetype colon = line.indexOf(':');
        // The header name is compared after trimming and upper-casing, so "location :" counts. The
        // first LOCATION header decides.
        if (colon < 0 || line.left(colon).trimmed().toUpper() != "LOCATION")
            continue;
        const QString location = QString::fromUtf8(line.mid(colon + 1).trimmed());
        // An empty value makes the whole reply count as none, even if a later line also names a
        // location.
        return location.isEmpty() ? std::nullopt : std::optional(location);
    }
    return std::nullopt;
}

void HYSSDPSearchClient::start()
{
    // Ends any earlier search first, so its sockets cannot report replies into the new one.
    stop();
    const QByteArray request = searchRequest(m_searchTarget, m_options.userAgent);
    for (const SearchSource &source : searchSources(m_options)) {
        auto *socket = new QUdpSocket(this);
        // Port 0 lets the system choose the port the replies come back to. An address that cannot
        // be bound is skipped.
        if (!socket->bind(source.address, 0)) {
            delete socket;
            continue;
        }
        if (source.interface.isValid()) {
            // The search stays on the local segment; joining the group is what the protocol asks of a searcher.
            socket->setMulticastInterface(source.interface);
            socket->setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(1));
            socket->joinMulticastGroup(kSSDPGroup, source.interface);
        }
        connect(socket, &QUdpSocket::readyRead, this, [this, socket] { readReplies(socket); });
        socket->writeDatagram(request, m_options.target, m_options.targetPort);
        m_sockets.push_back(socket);
    }
    // With no socket at all, no window runs and isSearching() stays false.
    if (!m_sockets.empty())
        m_window.start(m_options.replyWindow);
}

void HYSSDPSearchClient::stop()
{
    m_window.stop();
    for (QUdpSocket *socket : std::exchange(m_sockets, {})) {
        // Disconnecting first keeps a readyRead still pending from reaching readReplies for a
        // socket that is about to be deleted.
        socket->disconnect(this);
        socket->close();
        socket->deleteLater();
    }
}

void HYSSDPSearchClient::readReplies(QUdpSocket *socket)
{
    // The socket may go while a reply is reported (the owner stops the search): read before reporting.
    QList<QPair<QString, QHostAddress>> replies;
    while (socket->hasPendingDatagrams()) {
        // The pending size is checked before reading. Reading one byte past the limit lets the
        // second test catch an oversized datagram. Either way, the datagram is consumed and
        // dropped.
        const bool tooLarge = socket->pendingDatagramSize() > kMaximumReplySize;
        const QNetworkDatagram datagram = socket->receiveDatagram(kMaximumReplySize + 1);
        if (tooLarge || datagram.data().size() > kMaximumReplySize)
            continue;
        if (const std::optional<QString> location = locationOfReply(datagram.data()))
            replies.append({*location, datagram.senderAddress()});
    }
    for (const auto &[location, source] : std::as_const(replies))
        emit didReceiveReply(location, source);
}
