#include "cast/halyard/HYSocket.h"

#include "util/KSTMainThread.h"

#include <QSslConfiguration>
#include <QSslSocket>

namespace {

HYError socketError(const QSslSocket &socket)
{
    return HYError{QStringLiteral("QAbstractSocket"), int(socket.error()), socket.errorString(), {}};
}

HYError timeoutError(const char *what)
{
    HYError error = HYError::withType(HYErrorCodeTimedOut, {{"operation", what}});
    return error;
}

} // namespace

HYSocket::HYSocket(HYSocketDelegate *delegate, Timeouts timeouts, QObject *parent)
    : QObject(parent)
    , m_timeouts(timeouts)
    , m_socket(new QSslSocket)
{
    m_delegate.reset(delegate);

    // Scoped to this socket: every other TLS connection of the process keeps full certificate checks.
    QSslConfiguration configuration = m_socket->sslConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_socket->setSslConfiguration(configuration);

    for (QTimer *timer : {&m_connectTimer, &m_bodyTimer, &m_writeTimer})
        timer->setSingleShot(true);
    m_connectTimer.setInterval(m_timeouts.connect);
    m_bodyTimer.setInterval(m_timeouts.body);
    m_writeTimer.setInterval(m_timeouts.write);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] { closeWithError(timeoutError("connect")); });
    connect(&m_bodyTimer, &QTimer::timeout, this, [this] { closeWithError(timeoutError("read")); });
    connect(&m_writeTimer, &QTimer::timeout, this, [this] { closeWithError(timeoutError("write")); });

    connect(m_socket, &QSslSocket::connected, this, [this] { m_socket->startClientEncryption(); });
    connect(m_socket, &QSslSocket::encrypted, this, &HYSocket::handleEncrypted);
    connect(m_socket, &QSslSocket::readyRead, this, &HYSocket::handleReadyRead);
    connect(m_socket, &QSslSocket::bytesWritten, this, &HYSocket::handleBytesWritten);
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this, &HYSocket::handleBytesWritten);
    connect(m_socket, &QSslSocket::errorOccurred, this, [this] {
        if (!m_error && !m_closedByUs)
            m_error = socketError(*m_socket);
    });
    connect(m_socket, &QSslSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        // The error of this change may be announced right after it: report in the next turn.
        if (state == QAbstractSocket::UnconnectedState && m_state != State::Unconnected)
            KSTMainThread::post(this, [this] { handleUnconnected(); });
    });
}

HYSocket::~HYSocket()
{
    // We may be destroyed from inside one of the TLS socket's own signals; it must outlive that emission.
    m_socket->QObject::disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
}

bool HYSocket::connectToHost(const QString &host, quint64 port, HYError *error)
{
    return startConnecting(host, port, error);
}

bool HYSocket::connectToAddress(const QHostAddress &address, quint64 port, HYError *error)
{
    if (address.isNull()) {
        if (error)
            *error = HYError::withType(HYErrorCodeInvalidArgument, {{"reason", "no address"}});
        return false;
    }
    return startConnecting(address.toString(), port, error);
}

bool HYSocket::startConnecting(const QString &host, quint64 port, HYError *error)
{
    const char *reason = nullptr;
    if (m_state != State::Unconnected || m_socket->state() != QAbstractSocket::UnconnectedState)
        reason = "already connected";
    else if (host.isEmpty())
        reason = "no host";
    else if (port < 1 || port > 65535)
        reason = "port out of range";
    if (reason) {
        if (error)
            *error = HYError::withType(HYErrorCodeInvalidArgument, {{"reason", reason}});
        return false;
    }
    m_state = State::Connecting;
    m_error.reset();
    m_closedByUs = false;
    m_reader.reset();
    m_connectTimer.start();
    m_socket->connectToHost(host, quint16(port));
    return true;
}

void HYSocket::handleEncrypted()
{
    m_connectTimer.stop();
    m_state = State::Connected;
    if (HYSocketDelegate *delegate = m_delegate.get())
        delegate->socketDidConnect(this);
}

void HYSocket::handleReadyRead()
{
    m_reader.append(m_socket->readAll());
    bool delivered = false;
    while (m_state == State::Connected) {
        HYFrameReader::Result result = m_reader.next();
        if (result.status == HYFrameReader::Status::Oversize) {
            closeWithError(HYError::withType(HYErrorCodeProtocolError, {{"reason", "frame too large"}}));
            return;
        }
        if (result.status == HYFrameReader::Status::NeedMore)
            break;
        delivered = true;
        if (HYSocketDelegate *delegate = m_delegate.get())
            delegate->socketDidReceiveMessage(this, result.body);
    }
    if (m_state != State::Connected)
        return;
    // A body's deadline runs from its prefix: restart it only for a new frame.
    if (!m_reader.isAwaitingBody())
        m_bodyTimer.stop();
    else if (delivered || !m_bodyTimer.isActive())
        m_bodyTimer.start();
}

bool HYSocket::hasBytesToWrite() const
{
    return m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() > 0;
}

void HYSocket::writeData(const QByteArray &frame)
{
    // Between an abort (ours or the peer's) and its report in the next turn the TLS socket is already closed.
    if (m_state != State::Connected || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_socket->write(frame);
    if (!m_writeTimer.isActive())
        m_writeTimer.start();
}

void HYSocket::handleBytesWritten()
{
    if (!m_writeTimer.isActive())
        return;
    if (hasBytesToWrite())
        m_writeTimer.start(); // progress: the deadline counts from the last bytes that went out
    else
        m_writeTimer.stop();
}

void HYSocket::disconnect()
{
    if (m_state == State::Unconnected)
        return;
    m_closedByUs = true;
    abortConnection();
}

void HYSocket::disconnectAfterWriting()
{
    if (m_state == State::Unconnected)
        return;
    m_closedByUs = true;
    if (m_state != State::Connected) {
        abortConnection();
        return;
    }
    m_state = State::Closing;
    m_bodyTimer.stop();
    m_socket->disconnectFromHost();
}

void HYSocket::closeWithError(const HYError &error)
{
    if (m_state == State::Unconnected)
        return;
    if (!m_error)
        m_error = error;
    abortConnection();
}

void HYSocket::abortConnection()
{
    // Not connected from now on, though the report waits for the next turn: nothing more is written.
    m_state = State::Closing;
    m_socket->abort();
}

void HYSocket::handleUnconnected()
{
    if (m_state == State::Unconnected || m_socket->state() != QAbstractSocket::UnconnectedState)
        return;
    m_state = State::Unconnected;
    for (QTimer *timer : {&m_connectTimer, &m_bodyTimer, &m_writeTimer})
        timer->stop();
    m_reader.reset();
    const HYOptionalError error = m_closedByUs && !m_error ? HYOptionalError() : m_error;
    if (HYSocketDelegate *delegate = m_delegate.get())
        delegate->socketDidDisconnect(this, error);
}

std::optional<QHostAddress> HYSocket::localAddress() const
{
    if (m_state != State::Connected)
        return std::nullopt;
    const QHostAddress address = m_socket->localAddress();
    if (address.isNull())
        return std::nullopt;
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : address;
}
