/*
 * Builds, inspects and compares socket addresses held as a sockaddr_storage plus a length. Every
 * constructor ends in fromSockaddr, which accepts only AF_INET and AF_INET6 with their exact
 * structure sizes. Any stored value is therefore one of those two families or the default value of
 * length 0. Text, QHostAddress and byte forms are all derived from the stored structure.
 */
#include "airplay/KSTSocketAddress.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

std::optional<KSTSocketAddress> KSTSocketAddress::fromSockaddr(const sockaddr *address, socklen_t length)
{
    if (!address)
        return std::nullopt;
    // The length must match the family: an AF_INET address given with the IPv6 structure size is
    // rejected.
    if (!((address->sa_family == AF_INET && length == sizeof(sockaddr_in))
          || (address->sa_family == AF_INET6 && length == sizeof(sockaddr_in6))))
        return std::nullopt;
    KSTSocketAddress result;
    std::memcpy(&result.m_storage, address, length);
    result.m_length = length;
    return result;
}

std::optional<KSTSocketAddress> KSTSocketAddress::fromBytes(const QByteArray &bytes)
{
    // Copied into zeroed storage, so a short input is never read past its end; fromSockaddr then
    // checks family and length.
    if (bytes.size() < qsizetype(sizeof(sa_family_t)) || bytes.size() > qsizetype(sizeof(sockaddr_storage)))
        return std::nullopt;
    sockaddr_storage storage{};
    std::memcpy(&storage, bytes.constData(), size_t(bytes.size()));
    return fromSockaddr(reinterpret_cast<const sockaddr *>(&storage), socklen_t(bytes.size()));
}

std::optional<KSTSocketAddress> KSTSocketAddress::fromHostAddress(const QHostAddress &host, quint16 port)
{
    if (host.protocol() == QAbstractSocket::IPv4Protocol) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        // toIPv4Address returns host byte order, so it is converted to network order here, as the
        // port is.
        in.sin_addr.s_addr = htonl(host.toIPv4Address());
        return fromSockaddr(reinterpret_cast<const sockaddr *>(&in), sizeof in);
    }
    if (host.protocol() == QAbstractSocket::IPv6Protocol) {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        const Q_IPV6ADDR address = host.toIPv6Address();
        std::memcpy(&in6.sin6_addr, &address, sizeof address);
        // if_nametoindex returns 0 for an unknown interface name, which leaves the address
        // unscoped.
        if (!host.scopeId().isEmpty())
            in6.sin6_scope_id = if_nametoindex(host.scopeId().toLocal8Bit().constData());
        return fromSockaddr(reinterpret_cast<const sockaddr *>(&in6), sizeof in6);
    }
    return std::nullopt;
}

quint16 KSTSocketAddress::port() const
{
    if (family() == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in *>(&m_storage)->sin_port);
    if (family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&m_storage)->sin6_port);
    return 0;
}

QString KSTSocketAddress::numericHost() const
{
    if (!isValid())
        return {};
    char host[NI_MAXHOST];
    // NI_NUMERICHOST keeps this free of name look-ups; a failure gives an empty string.
    if (getnameinfo(sockaddrPointer(), m_length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return QString::fromLatin1(host);
}

QHostAddress KSTSocketAddress::hostAddress() const
{
    return isValid() ? QHostAddress(sockaddrPointer()) : QHostAddress();
}

QByteArray KSTSocketAddress::hexBytes() const
{
    return bytes().toHex();
}

QByteArray KSTSocketAddress::bytes() const
{
    return QByteArray(reinterpret_cast<const char *>(&m_storage), m_length);
}

bool operator==(const KSTSocketAddress &a, const KSTSocketAddress &b)
{
    // Only family, port and address bytes are compared, so two IPv6 addresses differing only in
    // scope are equal.
    if (a.family() != b.family() || a.port() != b.port())
        return false;
    if (a.family() == AF_INET)
        return reinterpret_cast<const sockaddr_in *>(&a.m_storage)->sin_addr.s_addr
            == reinterpret_cast<const sockaddr_in *>(&b.m_storage)->sin_addr.s_addr;
    if (a.family() == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6 *>(&a.m_storage)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6 *>(&b.m_storage)->sin6_addr, sizeof(in6_addr))
            == 0;
    // Neither family: equal only when both are the default, empty value.
    return !a.isValid() && !b.isValid();
}

QList<KSTSocketAddress> KSTSocketAddress::ipv4Addresses(const QList<KSTSocketAddress> &addresses)
{
    QList<KSTSocketAddress> result;
    for (const KSTSocketAddress &address : addresses) {
        if (address.isIPv4())
            result.append(address);
    }
    return result;
}

std::optional<QString> KSTSocketAddress::localNumericHostName(int descriptor)
{
    if (descriptor < 0)
        return std::nullopt;
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (getsockname(descriptor, reinterpret_cast<sockaddr *>(&storage), &length) != 0)
        return std::nullopt;
    QHostAddress host(reinterpret_cast<const sockaddr *>(&storage));
    if (host.isNull())
        return std::nullopt;
    bool mapped = false;
    const quint32 ipv4 = host.toIPv4Address(&mapped);
    if (mapped)
        return QHostAddress(ipv4).toString();
    // The zone is dropped so that the text carries no %interface suffix.
    host.setScopeId({});
    return host.toString();
}
