#include "airplay/KSTAirplayControlConnection.h"

#include <optional>
#include <utility>

using std::chrono::duration_cast;
using std::chrono::milliseconds;

namespace {

const QString kStopPath = QStringLiteral("/stop");

} // namespace

KSTAirplayControlConnection::KSTAirplayControlConnection(std::chrono::duration<double> timeout,
                                                         std::chrono::duration<double> pollInterval, QObject *parent)
    : KSTAirplayConnection(parent)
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
    return socket() && socket()->isConnected() && !socket()->isDisconnected() && !m_queue.isSuspended();
}

void KSTAirplayControlConnection::open(KSTHTTPSocket::Ptr socket)
{
    m_queue.suspend();
    setSocket(std::move(socket));
    this->socket()->connect();
}

void KSTAirplayControlConnection::replace(KSTHTTPSocket::Ptr socket)
{
    // A request still unanswered may never have reached the receiver: the newest state asked for is sent again.
    QStringList unanswered;
    for (const Unanswered &request : std::exchange(m_unanswered, {}))
        unanswered << request.path;
    m_carried = newestRequestedState(m_carried + unanswered);
    m_timeoutTimer.stop();
    open(std::move(socket));
}

void KSTAirplayControlConnection::wasSecured()
{
    // What the user asked for on the replaced connection goes first, ahead of anything queued since and the poll.
    for (const QString &path : std::exchange(m_carried, {}))
        write(path);
    m_queue.resume();
    if (m_pollStarted)
        poll();
}

void KSTAirplayControlConnection::close()
{
    m_queue.cancelAll();
    m_timeoutTimer.stop();
    m_pollTimer.stop();
    closeSocket();
}

void KSTAirplayControlConnection::requestRate(double rate)
{
    enqueue(QStringLiteral("/rate?value=%1").arg(rate, 0, 'f', 5));
}

void KSTAirplayControlConnection::requestPosition(double seconds)
{
    enqueue(QStringLiteral("/scrub?position=%1").arg(seconds, 0, 'f', 5));
}

void KSTAirplayControlConnection::requestStop()
{
    enqueue(kStopPath);
}

void KSTAirplayControlConnection::enqueue(const QString &path)
{
    m_queue.add([this, path] { write(path); });
}

bool KSTAirplayControlConnection::isWritable() const
{
    return socket() && !socket()->isDisconnected();
}

void KSTAirplayControlConnection::write(const QString &path)
{
    if (!isWritable())
        return;
    // Kept until answered; only the answer to a stop is told on.
    const bool isStop = path == kStopPath;
    const KSTHTTPRequestId request = send("POST", path, [this, isStop](const Answer &answer) {
        userRequestAnswered(answer.request);
        if (isStop)
            emit stopAnswered();
    });
    m_unanswered.push_back({request, path});
}

void KSTAirplayControlConnection::userRequestAnswered(KSTHTTPRequestId request)
{
    std::erase_if(m_unanswered, [request](const Unanswered &unanswered) { return unanswered.request == request; });
    // Only an answer to a control request shows the connection works; pairing answers may still end in failure.
    m_failures = 0;
}

void KSTAirplayControlConnection::startPolling()
{
    // From now on a new connection asks at once, also when this first request goes unanswered.
    m_pollStarted = true;
    poll();
}

void KSTAirplayControlConnection::poll()
{
    // Not kept: it is asked again anyway.
    m_queue.add([this] {
        if (!isWritable())
            return;
        send("GET", QStringLiteral("/playback-info"), [this](const Answer &answer) {
            m_failures = 0;
            emit playbackInfoReceived(propertyListBody(answer.headers, answer.body));
        });
    });
}

void KSTAirplayControlConnection::writeStopAndClose(double limit, std::shared_ptr<void> hold)
{
    if (!isSecured())
        return;
    socket()->sendRequestNow("POST", kStopPath);
    KSTHTTPSocket *socket = releaseSocket().release();
    socket->disconnectAfterWriting(limit, [socket, hold] { socket->deleteLater(); });
}

QStringList KSTAirplayControlConnection::newestRequestedState(const QStringList &requests)
{
    std::optional<QString> scrub;
    std::optional<QString> rate;
    for (const QString &request : requests) {
        const QString path = KSTHTTPMessage::pathOf(request);
        if (path == kStopPath)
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
