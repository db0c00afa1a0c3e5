/*
 * Runs the event connection of one session: `open` connects a socket, `wasSecured` posts
 * "/reverse" so the receiver turns the connection around, and `requestReceived` answers each
 * request the receiver then sends and emits `eventReceived` for property-list bodies sent to
 * "/event". Losses reported through `closeAfterFailure` are counted in a row and retried with the
 * single-shot timer, whose `retryDue` asks the session for a new socket. Any request received
 * resets the count.
 */
#include "airplay/KSTAirplayEventConnection.h"

#include "util/KSTLog.h"

KSTAirplayEventConnection::KSTAirplayEventConnection(std::chrono::duration<double> retryDelay, int maximumFailures,
                                                     QObject *parent)
    : KSTAirplayConnection(parent)
    , m_retryDelay(retryDelay)
    , m_maximumFailures(maximumFailures)
{
    m_retryTimer.setSingleShot(true);
    // The delay in seconds becomes whole milliseconds, truncated: 1.5 s gives 1500 ms.
    m_retryTimer.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(retryDelay));
    QObject::connect(&m_retryTimer, &QTimer::timeout, this, &KSTAirplayEventConnection::retryDue);
}

void KSTAirplayEventConnection::open(KSTHTTPSocket::Ptr socket)
{
    // A retry still due would otherwise fire and have the session open a second connection over
    // this one.
    m_retryTimer.stop();
    m_started = true;
    setSocket(std::move(socket));
    this->socket()->connect();
}

void KSTAirplayEventConnection::wasSecured()
{
    socket()->setSessionId(std::nullopt);
    KSTHTTPHeaders headers;
    headers.set("Content-Length", "0");
    headers.set("Upgrade", "PTTH/1.0");
    headers.set("Connection", "Upgrade");
    send("POST", QStringLiteral("/reverse"), {}, headers);
}

void KSTAirplayEventConnection::closeAfterFailure(const char *what, bool retry)
{
    closeSocket();
    // Without `retry` the failure is neither counted nor retried.
    if (!retry)
        return;
    ++m_failures;
    // With a maximum of 3, the first two failures in a row each start the timer; the third logs
    // and gives up. `open` does not reset the count, so only a request received between failures
    // does.
    if (m_failures >= m_maximumFailures) {
        KST_LOG_WARN(KSTLogContextNetwork, this,
                     "Event socket %s %d times in a row; going on without events from the receiver", what, m_failures);
        return;
    }
    KST_LOG_WARN(KSTLogContextNetwork, this, "Event socket %s, will try to reconnect after %g seconds…", what,
                 m_retryDelay.count());
    m_retryTimer.start();
}

void KSTAirplayEventConnection::requestReceived(const QByteArray &, const QString &url, const KSTHTTPHeaders &headers,
                                                const QByteArray &body)
{
    // Answered first: handling the event may end the session and close this connection.
    m_failures = 0;
    socket()->sendResponse(200, "OK");
    // Every request gets its 200; only those on the "/event" path are read.
    if (KSTHTTPMessage::pathOf(url) != QLatin1String("/event"))
        return;
    if (const std::optional<QVariant> event = propertyListBody(headers, body))
        emit eventReceived(*event);
}

void KSTAirplayEventConnection::close()
{
    // The timer stops first, so a retry due after closing cannot reopen the connection.
    m_retryTimer.stop();
    closeSocket();
}
