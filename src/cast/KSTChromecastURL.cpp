/*
 * Builds the HTTP URL a receiver loads from this computer's address and the session's port,
 * writing an IPv4-mapped address as plain IPv4.
 */
#include "cast/KSTChromecastURL.h"

QUrl KSTChromecastURL::presentationURL(const QHostAddress &address, qint64 port)
{
    if (address.isNull())
        return {};
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    const QHostAddress host = isIPv4 ? QHostAddress(ipv4) : address;
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    // QUrl adds the brackets of an IPv6 literal itself.
    url.setHost(host.toString());
    url.setPort(int(port));
    url.setPath(QStringLiteral("/"));
    return url;
}
