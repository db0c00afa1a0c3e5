#include "airplay/KSTAirplayControlConnection.h"

#include <optional>
#include <utility>

using std::chrono::duration_cast;
using std::chrono::milliseconds;

KSTAirplayControlConnection::KSTAirplayControlConnection(std::chrono::duration<double> timeout,
                                                         std::chrono::duration<double> pollInterval, QObject *parent)
    : QObject(parent)
{
    m_timeoutTimer.setSingleShot(true);
    m_timeoutTimer.setInterval(duration_cast<milliseconds>(timeout));
    QObject::connect(&m_timeoutTimer, &QTimer::timeout, this, &KSTAirplayControlConnection::timedOut);
    m_pollTimer.setSingleShot(true);
    m_pollTimer.setInterval(duration_cast<milliseconds>(pollInterval));
    QObject::connect(&m_pollTimer, &QTimer::timeout, this, &KSTAirplayControlConnection::poll);
}

bool KSTAirplayControlConnection::isSecured() const
{
    // A connection still being verified cannot carry a request yet.
    return m_socket && m_socket->isConnected() && !m_socket->isDisconnected() && !m_queue.isSuspended();
}

void KSTAirplayControlConnection::open(KSTHTTPSocket::Ptr socket)
{
    m_queue.suspend();
    m_socket = std::move(socket);
    m_socket->connect();
}

void KSTAirplayControlConnection::replace(KSTHTTPSocket::Ptr socket)
{
    // A request still unanswered may never have reached the receiver: the newest state asked for is sent again.
    m_carried = newestRequestedState(m_carried + std::exchange(m_unanswered, {}));
    m_timeoutTimer.stop();
    open(std::move(socket));
}

void KSTAirplayControlConnection::secured()
{
    // What the user asked for on the replaced connection goes first, ahead of anything queued since and the poll.
    for (const QString &path : std::exchange(m_carried, {}))
        write("POST", path);
    m_queue.resume();
    if (m_pollStarted)
        poll();
}

void KSTAirplayControlConnection::close()
{
    m_queue.cancelAll();
    m_timeoutTimer.stop();
    m_pollTimer.stop();
    if (m_socket)
        m_socket->disconnect();
}

void KSTAirplayControlConnection::enqueue(const QByteArray &method, const QString &path)
{
    m_queue.add([this, method, path] { write(method, path); });
}

void KSTAirplayControlConnection::startPolling()
{
    // From now on a new connection asks at once, also when this first request goes unanswered.
    m_pollStarted = true;
    poll();
}

void KSTAirplayControlConnection::poll()
{
    enqueue("GET", QStringLiteral("/playback-info"));
}

void KSTAirplayControlConnection::write(const QByteArray &method, const QString &path)
{
    if (!m_socket || m_socket->isDisconnected())
        return;
    m_socket->sendRequest(method, path);
    // The user's requests are kept until answered; the poll is not: it is asked again anyway.
    if (method == "POST")
        m_unanswered << path;
}

void KSTAirplayControlConnection::writeStopAndClose(double limit, std::shared_ptr<void> hold)
{
    if (!isSecured())
        return;
    m_socket->sendRequestNow("POST", QStringLiteral("/stop"));
    KSTHTTPSocket *socket = m_socket.release();
    socket->disconnectAfterWriting(limit, [socket, hold] { socket->deleteLater(); });
}

void KSTAirplayControlConnection::requestWritten()
{
    m_timeoutTimer.start();
}

void KSTAirplayControlConnection::answerReceived(const QString &url)
{
    m_timeoutTimer.stop();
    // Answers come in the order of the requests.
    if (!m_unanswered.isEmpty() && m_unanswered.constFirst() == url)
        m_unanswered.removeFirst();
    // Only an answer to a control request shows the connection works; pairing answers may still end in failure.
    if (!KSTHTTPMessage::pathOf(url).startsWith(QLatin1String("/pair-")))
        m_failures = 0;
}

QStringList KSTAirplayControlConnection::newestRequestedState(const QStringList &requests)
{
    std::optional<QString> scrub;
    std::optional<QString> rate;
    for (const QString &request : requests) {
        const QString path = KSTHTTPMessage::pathOf(request);
        if (path == QLatin1String("/stop"))
            return {request};
        (path == QLatin1String("/scrub") ? scrub : rate) = request;
    }
    QStringList state;
    if (scrub)
        state << *scrub;
    if (rate)
        state << *rate;
    return state;
}
