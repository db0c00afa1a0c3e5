#include "cast/KSTChromecastURL.h"

QUrl KSTChromecastURL::presentationURL(const QHostAddress &address, qint64 port)
{
    if (address.isNull())
        return {};
    QHostAddress host = address;
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4)
        host = QHostAddress(ipv4);
    else
        host.setScopeId(QString());
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    // QUrl adds the brackets of an IPv6 literal itself.
    url.setHost(host.toString());
    url.setPort(int(port));
    url.setPath(QStringLiteral("/"));
    return url;
}
