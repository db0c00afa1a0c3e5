#pragma once

#include "airplay/KSTSocket.h"
#include "airplay/http/KSTHTTPChallenge.h"
#include "airplay/http/KSTHTTPInput.h"
#include "airplay/vividovuvovu/PairVerifyClient.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class KSTHTTPSocket;

// A request's number on its socket, from 1, as sendRequest() returns it; its answer carries it back.
using KSTHTTPRequestId = quint64;

// Told of HTTP traffic on one receiver connection, on the main thread, in later turns of the event loop,
// to whatever delegate the socket has then (none after disconnect(): queued deliveries drop). Every
// operation is optional; the delegate may release the socket (deleteLater) inside any of them.
class KSTHTTPSocketDelegate : public KSTSocketDelegate
{
public:
    // An answer to the request numbered `request`; url is that request's target, as passed to sendRequest().
    virtual void socketDidReceiveResponse(KSTHTTPSocket *, KSTHTTPRequestId /*request*/, int /*statusCode*/,
                                          const QString & /*url*/, const QByteArray & /*statusLine*/,
                                          const KSTHTTPHeaders &, const QByteArray & /*body*/)
    {
    }
    // A request from the receiver; only once the connection is reversed.
    virtual void socketDidReceiveRequest(KSTHTTPSocket *, const QByteArray & /*method*/, const QString & /*url*/,
                                         const KSTHTTPHeaders &, const QByteArray & /*body*/)
    {
    }
    // A request was written in one-at-a-time mode.
    virtual void socketDidSendRequest(KSTHTTPSocket *) {}
};

// The HTTP/1.1 client connection to an AirPlay receiver, in the receivers' dialect:
// - a queue of requests answered in order, written one at a time or pipelined;
// - one retry of a request answered 401, with Basic or Digest credentials; later requests carry them. A request that
//   left without credentials is retried also when another request's 401 brought the challenge first; a 401 to one
//   that carried the current credentials means they were refused, and is the answer;
// - reversed mode after a 101 that answers a request that asked for an upgrade: the receiver then sends
//   requests (events) and the socket answers them;
// - encrypted mode once a secure session is set: output is sealed, input opened frame by frame, in both
//   modes.
// Bad input (limits, malformed messages, an answer with nothing outstanding, a 101 that was not asked for,
// a frame that does not open) closes the connection and reports a KSTHTTPErrorDomain error through
// socketDidDisconnect. No Host header is sent: receivers neither need nor check it. Main thread only.
class KSTHTTPSocket final : public KSTSocket
{
    Q_OBJECT

public:
    // The user name for receivers' Digest and Basic challenges: they check only the password and expect an
    // empty user name, which the session sets.
    static inline const QString kReceiverUserName = QStringLiteral("");
    // A single owner's socket, released as KSTSocket::Deleter does.
    using Ptr = std::unique_ptr<KSTHTTPSocket, KSTSocket::Deleter>;

    explicit KSTHTTPSocket(const KSTSocketAddress &address, double connectionTimeout = kDefaultConnectionTimeout,
                           QObject *parent = nullptr);

    // Queues a request; it is written in a later turn, never during this call. A body, even an empty one,
    // adds Content-Length; without one there is none. A caller's header replaces a standard one of the
    // same name. Calling this on a reversed connection is a programming error. Returns the request's number,
    // which its answer carries (also the answer to its retry after a 401).
    KSTHTTPRequestId sendRequest(const QByteArray &method, const QString &url, const KSTHTTPHeaders &headers = {},
                                 const std::optional<QByteArray> &body = std::nullopt);
    // Writes a request now, without a body, behind the requests already written and ahead of those still waiting,
    // also while an answer is outstanding in one-at-a-time mode; its answer is delivered in order as usual. No
    // socketDidSendRequest for it. For a last request before the connection goes (a stop before sleep).
    void sendRequestNow(const QByteArray &method, const QString &url);
    // Answers a request of the receiver at once. Only on a reversed connection (a programming error otherwise).
    void sendResponse(int statusCode, const QByteArray &reason, const KSTHTTPHeaders &headers = {},
                      const std::optional<QByteArray> &body = std::nullopt);

    bool isReversed() const { return m_reversed; }
    void setSupportsHTTPPipelining(bool pipelining);

    // Standard headers and credentials; none means not sent / not available.
    std::optional<QString> userAgent() const { return m_userAgent; }
    void setUserAgent(const std::optional<QString> &userAgent) { m_userAgent = userAgent; }
    std::optional<QString> sessionId() const { return m_sessionId; }
    void setSessionId(const std::optional<QString> &sessionId) { m_sessionId = sessionId; }
    std::optional<QString> username() const { return m_username; }
    void setUsername(const std::optional<QString> &username) { m_username = username; }
    void setPassword(const std::optional<QString> &password) { m_password = password; }

    // Kept for the session during pair-verify on this connection; owned.
    vividovuvovu::PairVerifyClient *verifyClient() const { return m_verifyClient.get(); }
    void setVerifyClient(std::unique_ptr<vividovuvovu::PairVerifyClient> client) { m_verifyClient = std::move(client); }
    // Seals every later message and opens all later input. Shared with no one else in practice.
    std::shared_ptr<vividovuvovu::SecureSession> cipher() const { return m_cipher; }
    void setCipher(std::shared_ptr<vividovuvovu::SecureSession> cipher);

    // Client nonces for Digest answers (tests).
    void setCnonceSource(KSTHTTPChallenge::CnonceSource source) { m_cnonceSource = std::move(source); }

protected:
    void processInputData(const QByteArray &bytes) override;

private:
    struct QueuedRequest
    {
        KSTHTTPMessage message;
        KSTHTTPRequestId id = 0;
        QString url;
        bool wantsUpgrade = false;
        bool written = false;
        // The number of the challenge whose credentials it carries; 0 when it carries none.
        quint64 credentials = 0;
    };

    void addStandardHeaders(KSTHTTPMessage &message, const KSTHTTPHeaders &headers,
                            const std::optional<QByteArray> &body) const;
    bool applyCredentials(QueuedRequest &request);
    bool retryWithCredentials(const QueuedRequest &answered, const KSTHTTPMessage &answer);
    void scheduleWrites();
    void writeQueued();
    void writeMessage(const KSTHTTPMessage &message);
    void handleMessage(KSTHTTPMessage message);
    void handleResponse(KSTHTTPMessage message);
    void finishOldestRequest();
    void protocolError(const QString &reason);
    KSTHTTPSocketDelegate *httpDelegate() const;

    // "http://host:port", for logs only.
    QString m_baseURL;
    KSTHTTPInput m_input;
    QList<QueuedRequest> m_requestQueue;
    KSTHTTPRequestId m_lastRequestId = 0;
    bool m_waitingForResponse = false;
    bool m_writeScheduled = false;
    bool m_reversed = false;
    bool m_pipelining = false;
    std::optional<KSTHTTPChallenge> m_challenge;
    // Counts the challenges stored, so that a 401 tells whether the request carried the current credentials.
    quint64 m_challengeNumber = 0;
    KSTHTTPChallenge::CnonceSource m_cnonceSource;
    std::optional<QString> m_userAgent;
    std::optional<QString> m_sessionId;
    std::optional<QString> m_username;
    std::optional<QString> m_password; // never logged
    std::unique_ptr<vividovuvovu::PairVerifyClient> m_verifyClient;
    std::shared_ptr<vividovuvovu::SecureSession> m_cipher;
};
