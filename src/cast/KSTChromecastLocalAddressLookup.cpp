#include "cast/KSTChromecastLocalAddressLookup.h"

#include "util/KSTMainThread.h"
#include "util/KSTNetService.h"

#include <algorithm>

namespace {

std::optional<QHostAddress> firstAddress(const QList<QHostAddress> &addresses,
                                         QAbstractSocket::NetworkLayerProtocol protocol)
{
    const auto found = std::find_if(addresses.begin(), addresses.end(),
                                    [protocol](const QHostAddress &address) { return address.protocol() == protocol; });
    return found == addresses.end() ? std::nullopt : std::optional<QHostAddress>(*found);
}

} // namespace

KSTChromecastLocalAddressLookup::KSTChromecastLocalAddressLookup(std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
{
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(timeout);
    connect(&m_timeout, &QTimer::timeout, this, [this] { finish(std::nullopt); });
    connect(&m_socket, &QTcpSocket::connected, this, [this] {
        const QHostAddress local = m_socket.localAddress();
        bool isIPv4 = false;
        const quint32 ipv4 = local.toIPv4Address(&isIPv4);
        finish(local.isNull() ? std::nullopt : std::optional<QHostAddress>(isIPv4 ? QHostAddress(ipv4) : local));
    });
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_completion)
            finish(std::nullopt);
    });
}

KSTChromecastLocalAddressLookup::~KSTChromecastLocalAddressLookup()
{
    m_socket.QObject::disconnect(this);
    m_socket.abort();
}

void KSTChromecastLocalAddressLookup::lookUp(const KSTNetService &service, Completion completion)
{
    if (m_completion)
        finish(std::nullopt);
    m_completion = std::move(completion);
    const quint64 request = ++m_request;
    const QList<QHostAddress> addresses = service.addresses();
    std::optional<QHostAddress> address = firstAddress(addresses, QAbstractSocket::IPv4Protocol);
    if (!address)
        address = firstAddress(addresses, QAbstractSocket::IPv6Protocol);
    if (!address || service.port() < 1 || service.port() > 65535) {
        // Reported in the next turn: callers may not expect the answer before lookUp returns.
        KSTMainThread::post(this, [this, request] {
            if (request == m_request)
                finish(std::nullopt);
        });
        return;
    }
    m_timeout.start();
    m_socket.connectToHost(*address, quint16(service.port()));
}

void KSTChromecastLocalAddressLookup::finish(const std::optional<QHostAddress> &address)
{
    m_timeout.stop();
    m_socket.abort();
    if (Completion completion = std::exchange(m_completion, nullptr))
        completion(address);
}
