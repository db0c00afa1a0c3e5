/*
 * Races one socket per usable IPv4 address of the device and hands the first to open to its owner
 * through won and takeWinner. The winning address is kept for newSocket. A failure before opening
 * removes that attempt and marks its address stale, so the next start skips it; lost follows when
 * none is left. prepare gives every later connection the same settings, password and session id.
 */
#include "airplay/KSTAirplayConnectionPool.h"

#include "airplay/KSTAirplayDevice.h"
#include "util/KSTInternalInconsistencyException.h"
#include "util/KSTLog.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>

KSTAirplayConnectionPool::KSTAirplayConnectionPool(std::shared_ptr<KSTAirplayDevice> device,
                                                   KSTAirplaySessionSettings settings, QObject *parent)
    : QObject(parent)
    , m_device(std::move(device))
    , m_settings(std::move(settings))
{
}

bool KSTAirplayConnectionPool::start()
{
    // Drops any earlier race; the device's list already leaves out stale addresses, so this
    // returns false when all of them are stale.
    m_attempts.clear();
    for (const KSTSocketAddress &address : m_device->IPv4Addresses()) {
        KSTHTTPSocket::Ptr socket(new KSTHTTPSocket(address, m_settings.connectTimeout));
        socket->setDelegate(this);
        m_attempts.push_back(std::move(socket));
    }
    // Every attempt is listed with its delegate before any connects, so a socket that reports from
    // within connect() is found by find.
    for (const KSTHTTPSocket::Ptr &socket : m_attempts)
        socket->connect();
    return !m_attempts.empty();
}

void KSTAirplayConnectionPool::cancel()
{
    m_attempts.clear();
}

KSTHTTPSocket::Ptr KSTAirplayConnectionPool::newSocket() const
{
    KST_ASSERT(m_address.has_value(), "socketAddress should be set", nullptr);
    return KSTHTTPSocket::Ptr(new KSTHTTPSocket(*m_address, m_settings.connectTimeout));
}

void KSTAirplayConnectionPool::prepare(KSTHTTPSocket *socket)
{
    // Made on the first prepare and reused for every later socket: a random 32-bit value written
    // in decimal, such as "305419896".
    if (!m_sessionId)
        m_sessionId = QString::number(QRandomGenerator::global()->generate());
    if (m_settings.useVideoServiceType)
        socket->setVideoServiceType();
    socket->setUserAgent(m_settings.userAgent);
    socket->setUsername(KSTHTTPSocket::kReceiverUserName);
    socket->setPassword(m_device->password());
    socket->setSessionId(m_sessionId);
}

std::vector<KSTHTTPSocket::Ptr>::iterator KSTAirplayConnectionPool::find(const KSTSocket *socket)
{
    return std::find_if(m_attempts.begin(), m_attempts.end(),
                        [&](const KSTHTTPSocket::Ptr &attempt) { return attempt.get() == socket; });
}

void KSTAirplayConnectionPool::socketDidConnect(KSTSocket *socket)
{
    const auto winner = find(socket);
    // Reports from sockets no longer raced, after cancel or a win, are ignored.
    if (winner == m_attempts.end())
        return;
    m_winner = std::move(*winner);
    m_attempts.clear();
    // Recorded before won is emitted so that newSocket already works in its handlers.
    m_address = socket->address();
    m_winner->setSupportsHTTPPipelining(true);
    emit won();
    // A winner not taken during won is released here.
    m_winner.reset();
}

void KSTAirplayConnectionPool::socketConnectionDidTimeout(KSTSocket *socket)
{
    KST_LOG_WARN(KSTLogContextNetwork, this, "Connection to AirPlay device timed out (address: %s)",
                 socket->address().hexBytes().constData());
    attemptFailed(socket, KSTError::posix(ETIMEDOUT));
}

void KSTAirplayConnectionPool::socketDidDisconnect(KSTSocket *socket, const std::optional<KSTError> &error)
{
    // Every way an attempt can end before it opens counts, not only the errors of a plain time-out.
    attemptFailed(socket, error);
}

void KSTAirplayConnectionPool::attemptFailed(KSTSocket *socket, const std::optional<KSTError> &error)
{
    const auto attempt = find(socket);
    // A socket that both times out and disconnects reaches here twice; the second call finds
    // nothing and is ignored.
    if (attempt == m_attempts.end())
        return;
    KST_LOG_WARN(KSTLogContextNetwork, this, "Connection to AirPlay device failed (address: %s): %s",
                 socket->address().hexBytes().constData(),
                 error ? qUtf8Printable(error->debugDescription()) : "closed");
    // Copied before the erase releases the socket.
    const KSTSocketAddress address = socket->address();
    m_attempts.erase(attempt);
    m_device->addStaleIPv4Address(address);
    if (m_attempts.empty())
        emit lost();
}
