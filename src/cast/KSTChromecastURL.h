#pragma once

#include <QHostAddress>
#include <QUrl>

// The presentation URL a cast receiver is given: this computer's address on the route to the receiver and the
// playback session's HTTP port, with the master playlist at "/".
namespace KSTChromecastURL {

// "http://a.b.c.d:P/" or "http://[v6]:P/". An IPv4-mapped IPv6 address is written as IPv4; an IPv6 zone is left
// out (it names an interface of ours, which means nothing to the receiver). A null address gives an empty URL.
QUrl presentationURL(const QHostAddress &address, qint64 port);

} // namespace KSTChromecastURL
