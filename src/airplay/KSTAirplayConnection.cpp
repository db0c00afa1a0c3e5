/*
 * Turns a receiver connection's socket events into its own signals and hooks. Opening emits
 * opened, and a time-out or loss emits failed. Each write calls requestWritten, and each answer
 * calls answerArrived before it is delivered. An answer goes to the pairing while m_pairing is
 * set, else to the handler that send stored under its request number, which is dropped once used.
 * setSocket and releaseSocket both empty the handler map and the pairing, so no answer from an
 * earlier socket or phase reaches a later one.
 */
#include "airplay/KSTAirplayConnection.h"

#include "airplay/KSTAirplayPairing.h"
#include "util/KSTLog.h"
#include "util/KSTPropertyList.h"

#include <utility>

namespace {

// Receivers' property lists are flat; anything deeper is not theirs.
constexpr int kMaximumPropertyListDepth = 32;

} // namespace

KSTAirplayConnection::KSTAirplayConnection(QObject *parent)
    : QObject(parent)
{
}

std::optional<QVariant> KSTAirplayConnection::propertyListBody(const KSTHTTPHeaders &headers, const QByteArray &body)
{
    // A missing Content-Type reads as empty and matches neither label; only these two exact values
    // are parsed, with the depth cap above.
    const QByteArray type = headers.value("Content-Type").value_or(QByteArray());
    if (type != "application/x-apple-plist" && type != "text/x-apple-plist+xml")
        return std::nullopt;
    return KSTPropertyList::fromData(body, kMaximumPropertyListDepth);
}

void KSTAirplayConnection::setSocket(KSTHTTPSocket::Ptr socket)
{
    // Numbers start again on every socket; the released one reports nothing more.
    m_answerHandlers.clear();
    m_pairing = nullptr;
    m_socket = std::move(socket);
    // `socket` must not be null: it is dereferenced at once to take this connection as delegate.
    m_socket->setDelegate(this);
}

void KSTAirplayConnection::closeSocket()
{
    if (m_socket)
        m_socket->disconnect();
}

KSTHTTPSocket::Ptr KSTAirplayConnection::releaseSocket()
{
    m_answerHandlers.clear();
    m_pairing = nullptr;
    if (m_socket)
        m_socket->setDelegate(nullptr);
    // Leaves this connection without a socket; answers still due on it reach no handler, since the
    // map was emptied above.
    return std::move(m_socket);
}

void KSTAirplayConnection::verifyWith(KSTAirplayPairing &pairing)
{
    // Set before verify() so that answers to requests the pairing writes from within it already go
    // to it.
    m_pairing = &pairing;
    pairing.verify(*this);
}

void KSTAirplayConnection::secure(std::shared_ptr<vividovuvovu::SecureSession> cipher)
{
    // Cleared before wasSecured() so that requests sent from it get their answers through their
    // handlers.
    m_pairing = nullptr;
    m_socket->setCipher(std::move(cipher));
    wasSecured();
}

KSTHTTPRequestId KSTAirplayConnection::send(const QByteArray &method, const QString &url, AnswerHandler handler,
                                            const KSTHTTPHeaders &headers, const std::optional<QByteArray> &body)
{
    const KSTHTTPRequestId request = m_socket->sendRequest(method, url, headers, body);
    if (handler)
        m_answerHandlers.emplace(request, std::move(handler));
    return request;
}

void KSTAirplayConnection::requestReceived(const QByteArray &method, const QString &url, const KSTHTTPHeaders &,
                                           const QByteArray &)
{
    KST_LOG_WARN(KSTLogContextNetwork, this, "Dropping a request on a connection that is not for events (%s %s)",
                 method.constData(), qUtf8Printable(url));
}

void KSTAirplayConnection::socketDidConnect(KSTSocket *)
{
    emit opened();
}

void KSTAirplayConnection::socketConnectionDidTimeout(KSTSocket *socket)
{
    KST_LOG_WARN(KSTLogContextNetwork, this, "Connection to AirPlay device timed out (address: %s)",
                 socket->address().hexBytes().constData());
    emit failed("timed out", std::nullopt);
}

void KSTAirplayConnection::socketDidDisconnect(KSTSocket *, const std::optional<KSTError> &error)
{
    emit failed("disconnected", error);
}

void KSTAirplayConnection::socketDidSendRequest(KSTHTTPSocket *)
{
    requestWritten();
}

void KSTAirplayConnection::socketDidReceiveResponse(KSTHTTPSocket *, KSTHTTPRequestId request, int statusCode,
                                                    const QString &url, const QByteArray &statusLine,
                                                    const KSTHTTPHeaders &headers, const QByteArray &body)
{
    answerArrived();
    // 401 and 403 are delivered like 200 without a log line; any other code is logged and still
    // delivered.
    if (statusCode != 200 && statusCode != 401 && statusCode != 403)
        KST_LOG_WARN(KSTLogContextAirplay, this, "Received unexpected HTTP Response Code: %d %s (%s)", statusCode,
                     statusLine.constData(), qUtf8Printable(url));
    if (m_pairing) {
        // The pairing gets only the path and body, and the handler map is not consulted.
        m_pairing->handleAnswer(*this, KSTHTTPMessage::pathOf(url), body);
        return;
    }
    const auto handler = m_answerHandlers.find(request);
    if (handler == m_answerHandlers.end())
        return;
    // Moved out and erased before the call, so the handler may send new requests or release the
    // socket, which clears the map, without this iterator dangling.
    const AnswerHandler handle = std::move(handler->second);
    m_answerHandlers.erase(handler);
    handle({request, statusCode, headers, body});
}

void KSTAirplayConnection::socketDidReceiveRequest(KSTHTTPSocket *, const QByteArray &method, const QString &url,
                                                   const KSTHTTPHeaders &headers, const QByteArray &body)
{
    requestReceived(method, url, headers, body);
}
