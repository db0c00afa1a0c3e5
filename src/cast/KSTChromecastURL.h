#pragma once

#include <QHostAddress>
#include <QUrl>

// The presentation URL a cast receiver is given: this computer's address on the route to the receiver and the
// playback session's HTTP port, with the master playlist at "/".
namespace KSTChromecastURL {

// "http://a.b.c.d:P/" or "http://[v6]:P/". An IPv4-mapped IPv6 address is written as IPv4. A link-local address
// keeps its zone ("http://[fe80::1%25eth0]:P/"): without one it names no link at all, so it is reachable only with
// it (a receiver gets such an address only when it announced no IPv4 one). A null address gives an empty URL.
QUrl presentationURL(const QHostAddress &address, qint64 port);

} // namespace KSTChromecastURL
