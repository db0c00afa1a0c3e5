#include "airplay/KSTAirplayEventConnection.h"

#include "util/KSTLog.h"

KSTAirplayEventConnection::KSTAirplayEventConnection(std::chrono::duration<double> retryDelay, int maximumFailures,
                                                     QObject *parent)
    : QObject(parent)
    , m_retryDelay(retryDelay)
    , m_maximumFailures(maximumFailures)
{
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(retryDelay));
    QObject::connect(&m_retryTimer, &QTimer::timeout, this, &KSTAirplayEventConnection::retryDue);
}

void KSTAirplayEventConnection::open(KSTHTTPSocket::Ptr socket)
{
    m_retryTimer.stop();
    m_started = true;
    m_socket = std::move(socket);
    m_socket->connect();
}

void KSTAirplayEventConnection::secured()
{
    m_socket->setSessionId(std::nullopt);
    KSTHTTPHeaders headers;
    headers.set("Content-Length", "0");
    headers.set("Upgrade", "PTTH/1.0");
    headers.set("Connection", "Upgrade");
    m_socket->sendRequest("POST", QStringLiteral("/reverse"), headers);
}

void KSTAirplayEventConnection::failed(const char *what, bool retry)
{
    if (m_socket)
        m_socket->disconnect();
    if (!retry)
        return;
    ++m_failures;
    if (m_failures >= m_maximumFailures) {
        KST_LOG_WARN(KSTLogContextNetwork, this,
                     "Event socket %s %d times in a row; going on without events from the receiver", what, m_failures);
        return;
    }
    KST_LOG_WARN(KSTLogContextNetwork, this, "Event socket %s, will try to reconnect after %g seconds…", what,
                 m_retryDelay.count());
    m_retryTimer.start();
}

void KSTAirplayEventConnection::answerRequest()
{
    m_failures = 0;
    m_socket->sendResponse(200, "OK");
}

void KSTAirplayEventConnection::close()
{
    m_retryTimer.stop();
    if (m_socket)
        m_socket->disconnect();
}
