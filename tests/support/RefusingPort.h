#pragma once

// A TCP port on a loopback address that refuses every connection (ECONNREFUSED) and that no other socket is given
// while this lives: a socket bound to it that never listens. A server closed to make its port refuse frees it
// instead, and in a suite running side by side the kernel may hand it to another program's server at once, which
// then answers in place of the refusal.
//
// Bound with SO_REUSEADDR, so a listener of the owner's may listen on the same port beside it (and connections then
// reach that listener); a port chosen by the kernel (port 0) is never one already bound, whatever the options.

#include <QHostAddress>
#include <QTcpSocket>

#include <memory>

class RefusingPort final
{
public:
    // The port on `host`; 0 takes a free one.
    explicit RefusingPort(const QHostAddress &host = QHostAddress(QHostAddress::LocalHost), quint16 port = 0)
        : m_socket(std::make_unique<QTcpSocket>())
    {
        m_socket->bind(host, port, QAbstractSocket::ReuseAddressHint);
    }

    // False when the port could not be bound (it is in use without SO_REUSEADDR, or listened on).
    bool isHeld() const { return m_socket->state() == QAbstractSocket::BoundState; }
    quint16 port() const { return m_socket->localPort(); }

private:
    std::unique_ptr<QTcpSocket> m_socket;
};
