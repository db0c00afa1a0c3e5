#pragma once

#include "airplay/KSTHTTPSocket.h"

#include <QObject>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class KSTAirplayPairing;

namespace vividovuvovu {
class SecureSession;
} // namespace vividovuvovu

// One of an AirPlay session's connections to its receiver: the session, control or event connection. It owns its
// socket (released with deleteLater, so a socket's call may replace it), is the socket's delegate and reports
// through its own signals: the session connects to them and never hears from a socket.
//
// A connection opens, is set up by its session (`opened`), then verified (verifyWith) or, when the receiver asks for
// no verification, secured at once (secure). While it is being verified its answers belong to the pairing, which
// alone writes on it then; once secured, each answer goes to the handler given with its request, matched by the
// request's number, not by its path. An answer outside 200, 401 and 403 is logged.
//
// A member of its session (never deleted inside one of its own calls). Main thread only.
class KSTAirplayConnection : public QObject, public KSTHTTPSocketDelegate
{
    Q_OBJECT

public:
    struct Answer
    {
        KSTHTTPRequestId request = 0;
        int statusCode = 0;
        KSTHTTPHeaders headers;
        QByteArray body;
    };
    using AnswerHandler = std::function<void(const Answer &)>;

    explicit KSTAirplayConnection(QObject *parent = nullptr);

    KSTHTTPSocket *socket() const { return m_socket.get(); }
    virtual bool isSessionConnection() const { return false; }

    // Verifies the open connection with `pairing`, which must outlive it; its answers go there until then.
    void verifyWith(KSTAirplayPairing &pairing);
    // The connection is verified (its traffic sealed with `cipher` from now on) or needs no verification.
    void secure(std::shared_ptr<vividovuvovu::SecureSession> cipher);
    // The pairing could not verify the connection (`what` says why, for the log).
    void verificationFailed(const char *what) { emit failed(what, std::nullopt); }

    // A property-list body, read only when labelled so, as receivers label them.
    static std::optional<QVariant> propertyListBody(const KSTHTTPHeaders &headers, const QByteArray &body);

signals:
    // The connection has opened: the session sets it up and verifies or secures it.
    void opened();
    // The connection timed out, was lost (with the socket's error, none at a clean end) or failed verification;
    // `what` says which, for the log. The socket is disconnected.
    void failed(const char *what, const std::optional<KSTError> &error);

protected:
    // Takes `socket` in place of the current one, which is released, and becomes its delegate.
    void setSocket(KSTHTTPSocket::Ptr socket);
    // Disconnects the socket, if any; nothing more is reported.
    void closeSocket();
    // Gives up the socket, which reports nothing more here.
    KSTHTTPSocket::Ptr releaseSocket();
    // Sends a request on the secured connection; `handler`, if any, gets its answer. Returns the request's number.
    KSTHTTPRequestId send(const QByteArray &method, const QString &url, AnswerHandler handler = {},
                          const KSTHTTPHeaders &headers = {}, const std::optional<QByteArray> &body = std::nullopt);

    // The connection is secured: its own traffic may start.
    virtual void wasSecured() = 0;
    // A request was written (one-at-a-time connections only) and any answer arrived, also the pairing's.
    virtual void requestWritten() {}
    virtual void answerArrived() {}
    // A request from the receiver (only once reversed); dropped here.
    virtual void requestReceived(const QByteArray &method, const QString &url, const KSTHTTPHeaders &headers,
                                 const QByteArray &body);

    // KSTSocketDelegate / KSTHTTPSocketDelegate
    void socketDidConnect(KSTSocket *socket) override;
    void socketDidDisconnect(KSTSocket *socket, const std::optional<KSTError> &error) override;
    void socketConnectionDidTimeout(KSTSocket *socket) override;
    void socketDidSendRequest(KSTHTTPSocket *socket) override;
    void socketDidReceiveResponse(KSTHTTPSocket *socket, KSTHTTPRequestId request, int statusCode, const QString &url,
                                  const QByteArray &statusLine, const KSTHTTPHeaders &headers,
                                  const QByteArray &body) override;
    void socketDidReceiveRequest(KSTHTTPSocket *socket, const QByteArray &method, const QString &url,
                                 const KSTHTTPHeaders &headers, const QByteArray &body) override;

private:
    KSTHTTPSocket::Ptr m_socket;
    // Set while the connection is being verified.
    KSTAirplayPairing *m_pairing = nullptr;
    std::map<KSTHTTPRequestId, AnswerHandler> m_answerHandlers;
};
