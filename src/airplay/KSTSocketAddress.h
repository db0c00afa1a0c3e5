#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <sys/socket.h>

#include <optional>

// An IPv4 or IPv6 socket address as the operating system lays it out (sockaddr_storage plus its length).
// A value type: copyable, compared on family, address and port (an IPv6 scope is kept but not compared).
class KSTSocketAddress final
{
public:
    KSTSocketAddress() = default;
    // Absent unless the bytes hold an AF_INET or AF_INET6 address of the right length.
    static std::optional<KSTSocketAddress> fromSockaddr(const sockaddr *address, socklen_t length);
    static std::optional<KSTSocketAddress> fromBytes(const QByteArray &bytes);
    // Absent for a null address or one that is neither IPv4 nor IPv6.
    static std::optional<KSTSocketAddress> fromHostAddress(const QHostAddress &host, quint16 port);
    // The IPv4 entries, in the given order. Tests the family field, never a byte offset: Linux has no sin_len.
    static QList<KSTSocketAddress> ipv4Addresses(const QList<KSTSocketAddress> &addresses);

    // This computer's numeric address on a connected socket: IPv4 dotted (also when the socket is IPv6 with an
    // IPv4-mapped address), IPv6 without zone. Absent when the descriptor is not a bound socket.
    static std::optional<QString> localNumericHostName(int descriptor);

    bool isValid() const { return m_length > 0; }
    int family() const { return m_storage.ss_family; }
    bool isIPv4() const { return family() == AF_INET; }
    quint16 port() const;
    // Numeric text without a name look-up: "192.168.1.20", "fe80::1%eth0"; empty when invalid.
    QString numericHost() const;
    QHostAddress hostAddress() const;
    // The raw structure in hexadecimal, for logs.
    QByteArray hexBytes() const;
    QByteArray bytes() const;

    const sockaddr *sockaddrPointer() const { return reinterpret_cast<const sockaddr *>(&m_storage); }
    socklen_t length() const { return m_length; }

    friend bool operator==(const KSTSocketAddress &a, const KSTSocketAddress &b);

private:
    sockaddr_storage m_storage{};
    socklen_t m_length = 0;
};
