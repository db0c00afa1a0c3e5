/*
 * Runs HTTP over one receiver socket. Requests wait in m_requestQueue, and writeQueued writes them
 * in a later turn, either all at once (pipelining) or one per answer. Bytes read go into m_input.
 * Each parsed response is matched to the oldest written request, and its delivery is posted to the
 * delegate, found again at delivery time. A 401 can add a retry with credentials at the back of
 * the queue. A requested 101 switches the parser to requests. The queue keeps every written
 * request ahead of every unwritten one, so answers arrive in queue order.
 */
#include "airplay/KSTHTTPSocket.h"

#include "airplay/http/KSTHTTPWriter.h"
#include "util/KSTInternalInconsistencyException.h"
#include "util/KSTLog.h"
#include "util/KSTMainThread.h"

#include <algorithm>

KSTHTTPSocket::KSTHTTPSocket(const KSTSocketAddress &address, double connectionTimeout, QObject *parent)
    : KSTSocket(address, connectionTimeout, parent)
{
    const QString host = address.numericHost();
    m_baseURL =
        QStringLiteral("http://%1:%2").arg(address.family() == AF_INET6 ? '[' + host + ']' : host).arg(address.port());
}

KSTHTTPSocketDelegate *KSTHTTPSocket::httpDelegate() const
{
    // A delegate that is not an HTTP delegate gives null, and every HTTP delivery is then dropped.
    return dynamic_cast<KSTHTTPSocketDelegate *>(delegate());
}

void KSTHTTPSocket::setSupportsHTTPPipelining(bool pipelining)
{
    m_pipelining = pipelining;
    // Turning pipelining on writes any waiting requests in the next turn.
    scheduleWrites();
}

void KSTHTTPSocket::setCipher(std::shared_ptr<vividovuvovu::SecureSession> cipher)
{
    // Output is sealed through m_cipher; input is opened by the parser, which gets the same
    // session.
    m_cipher = cipher;
    m_input.setSecureSession(std::move(cipher));
}

void KSTHTTPSocket::addStandardHeaders(KSTHTTPMessage &message, const KSTHTTPHeaders &headers,
                                       const std::optional<QByteArray> &body) const
{
    // Standard headers go first, so a caller's header of the same name replaces them through
    // set().
    if (m_userAgent)
        message.headers.set("User-Agent", m_userAgent->toUtf8());
    if (m_sessionId)
        message.headers.set("X-Apple-Session-ID", m_sessionId->toUtf8());
    for (const auto &[name, value] : headers.fields())
        message.headers.set(name, value);
    if (body) {
        // An empty body still gives "Content-Length: 0".
        message.headers.set("Content-Length", QByteArray::number(body->size()));
        message.body = *body;
    }
}

bool KSTHTTPSocket::applyCredentials(QueuedRequest &request)
{
    // Credentials need a stored challenge, a user name and a password. Without any of them, the
    // request leaves without credentials.
    if (!m_challenge || !m_username || !m_password)
        return false;
    KSTError error;
    if (m_cnonceSource)
        m_challenge->setCnonceSource(m_cnonceSource);
    KSTHTTPMessage &message = request.message;
    const std::optional<QByteArray> authorization =
        m_challenge->authorization(message.method, message.target, *m_username, *m_password, &error);
    if (!authorization) {
        KST_LOG_WARN(KSTLogContextNetwork, this, "%s", qUtf8Printable(error.localizedDescription()));
        // The challenge is dropped, so later requests go without credentials until the next 401
        // brings a new one.
        m_challenge.reset();
        return false;
    }
    message.headers.set("Authorization", *authorization);
    // Tags the request with the challenge it answers, so retryWithCredentials can tell whether a
    // 401 refused the current credentials.
    request.credentials = m_challengeNumber;
    return true;
}

KSTHTTPRequestId KSTHTTPSocket::sendRequest(const QByteArray &method, const QString &url, const KSTHTTPHeaders &headers,
                                            const std::optional<QByteArray> &body)
{
    KST_ASSERT(!m_reversed, "Can't send a request on a reversed connection", 0);
    QueuedRequest request;
    request.message = KSTHTTPMessage::request(method, url.toUtf8());
    // Numbers start at 1; 0 marks no request.
    request.id = ++m_lastRequestId;
    request.url = url;
    // Only a request that carries an Upgrade header may be answered with 101.
    request.wantsUpgrade = headers.contains("Upgrade");
    addStandardHeaders(request.message, headers, body);
    // Once a 401 has brought a challenge, new requests carry credentials from the start and need
    // no retry.
    if (m_challenge)
        applyCredentials(request);
    const KSTHTTPRequestId id = request.id;
    m_requestQueue.append(std::move(request));
    scheduleWrites();
    return id;
}

void KSTHTTPSocket::sendRequestNow(const QByteArray &method, const QString &url)
{
    KST_ASSERT(!m_reversed, "Can't send a request on a reversed connection");
    QueuedRequest request;
    request.message = KSTHTTPMessage::request(method, url.toUtf8());
    request.id = ++m_lastRequestId;
    request.url = url;
    // Marked written before insertion, so writeQueued never writes it a second time.
    request.written = true;
    addStandardHeaders(request.message, {}, std::nullopt);
    if (m_challenge)
        applyCredentials(request);
    // Inserted ahead of the first unwritten request, so queue order matches the order on the wire.
    // For example, [A written, B waiting] becomes [A, now, B], and the answers come back for A,
    // then now, then B.
    const auto firstWaiting = std::find_if(m_requestQueue.begin(), m_requestQueue.end(),
                                           [](const QueuedRequest &queued) { return !queued.written; });
    // Copied because the request is moved into the queue before it is written.
    const KSTHTTPMessage message = request.message;
    m_requestQueue.insert(firstWaiting, std::move(request));
    // In one-at-a-time mode, this blocks writeQueued until an answer has come back.
    if (!m_pipelining)
        m_waitingForResponse = true;
    writeMessage(message);
}

void KSTHTTPSocket::sendResponse(int statusCode, const QByteArray &reason, const KSTHTTPHeaders &headers,
                                 const std::optional<QByteArray> &body)
{
    KST_ASSERT(m_reversed, "Can't send a response on a normal connection (reverse first)");
    KSTHTTPMessage response = KSTHTTPMessage::response(statusCode, reason);
    addStandardHeaders(response, headers, body);
    writeMessage(response);
}

void KSTHTTPSocket::scheduleWrites()
{
    // At most one write is posted at a time, and none when the queue is empty.
    if (m_writeScheduled || m_requestQueue.isEmpty())
        return;
    m_writeScheduled = true;
    KSTMainThread::post(this, [this] { writeQueued(); });
}

void KSTHTTPSocket::writeQueued()
{
    m_writeScheduled = false;
    if (isDisconnected())
        return;
    // Pipelining writes every unwritten request in queue order, without socketDidSendRequest.
    if (m_pipelining) {
        for (QueuedRequest &request : m_requestQueue) {
            if (!request.written) {
                request.written = true;
                writeMessage(request.message);
            }
        }
        return;
    }
    // One-at-a-time mode writes only the head of the queue, and only when no answer is
    // outstanding.
    if (m_waitingForResponse || m_requestQueue.isEmpty())
        return;
    QueuedRequest &oldest = m_requestQueue.first();
    if (oldest.written) {
        // Written by sendRequestNow behind the answered one: its answer is the next to come.
        m_waitingForResponse = true;
        return;
    }
    oldest.written = true;
    m_waitingForResponse = true;
    writeMessage(oldest.message);
    if (KSTHTTPSocketDelegate *delegate = httpDelegate())
        delegate->socketDidSendRequest(this);
}

void KSTHTTPSocket::writeMessage(const KSTHTTPMessage &message)
{
    if (message.isRequest)
        KST_LOG_DEBUG(KSTLogContextNetwork, this, "%s %s", message.method.constData(), message.target.constData());
    KSTError error;
    std::optional<QByteArray> bytes = KSTHTTPWriter::serialize(message, &error);
    // A message that cannot be serialized or sealed is logged and not written.
    if (!bytes) {
        KST_LOG_ERROR(KSTLogContextNetwork, this, "%s", qUtf8Printable(error.localizedDescription()));
        return;
    }
    if (m_cipher) {
        auto sealed = m_cipher->Encrypt(*bytes);
        if (!sealed.ok()) {
            KST_LOG_ERROR(KSTLogContextGeneral, this, "Error encrypting message: %s",
                          qUtf8Printable(sealed.error().localizedDescription()));
            return;
        }
        bytes = sealed.value().value_or(QByteArray());
    }
    if (!writeBytes(*bytes))
        KST_LOG_WARN(KSTLogContextNetwork, this, "Output stream closed; cannot write HTTP message");
}

void KSTHTTPSocket::processInputData(const QByteArray &bytes)
{
    // The input keeps any partial message until more bytes arrive.
    m_input.append(bytes);
    // Messages are taken one at a time: a 101 changes how the bytes behind it are read. A protocol error
    // reports the loss at once and disconnects.
    while (!isDisconnected()) {
        std::optional<KSTHTTPMessage> message = m_input.next();
        if (!message) {
            if (m_input.failure())
                protocolError(m_input.failure()->localizedDescription());
            return;
        }
        handleMessage(std::move(*message));
    }
}

void KSTHTTPSocket::handleMessage(KSTHTTPMessage message)
{
    // Responses are handled now, so the queue and the flag are up to date before the next message
    // is parsed.
    if (!message.isRequest) {
        handleResponse(std::move(message));
        return;
    }
    // Reversed: an event from the receiver. Requests touch neither the queue nor the flag.
    const QString url = QString::fromUtf8(message.target);
    // The message is moved into the posted call; the delegate is looked up only when it runs.
    KSTMainThread::post(this, [this, message = std::move(message), url] {
        if (KSTHTTPSocketDelegate *delegate = httpDelegate())
            delegate->socketDidReceiveRequest(this, message.method, url, message.headers, message.body);
    });
}

void KSTHTTPSocket::handleResponse(KSTHTTPMessage message)
{
    // Every response must answer a written request at the head of the queue.
    if (m_requestQueue.isEmpty() || !m_requestQueue.first().written) {
        protocolError(QStringLiteral("answer %1 with no request outstanding").arg(message.statusCode));
        return;
    }
    QueuedRequest &oldest = m_requestQueue.first();

    if (message.statusCode == 101) {
        // Only an asked-for upgrade may turn the connection around: a stray 101 on the session or control
        // connection would leave it unable to send its next request.
        if (!oldest.wantsUpgrade) {
            protocolError(QStringLiteral("101 to a request without upgrade"));
            return;
        }
        KST_LOG_DEBUG(KSTLogContextNetwork, this, "HTTP connection reversed");
        m_reversed = true;
        // From now on, the bytes behind this 101 are parsed as requests from the receiver.
        m_input.setMode(KSTHTTPParser::Mode::Request);
        finishOldestRequest();
        return;
    }

    // A 401 that produced a retry is not delivered; the retry's own answer is delivered under the
    // same number.
    if (message.statusCode == 401 && retryWithCredentials(oldest, message)) {
        finishOldestRequest();
        return;
    }

    // Copied because finishOldestRequest removes the request before the posted call runs.
    const KSTHTTPRequestId id = oldest.id;
    const QString url = oldest.url;
    KSTMainThread::post(this, [this, message = std::move(message), id, url] {
        if (KSTHTTPSocketDelegate *delegate = httpDelegate())
            delegate->socketDidReceiveResponse(this, id, message.statusCode, url, message.startLine(), message.headers,
                                               message.body);
    });
    finishOldestRequest();
}

bool KSTHTTPSocket::retryWithCredentials(const QueuedRequest &answered, const KSTHTTPMessage &answer)
{
    // One retry per request: the retry carries credentials, so a 401 to it is the answer. Requests queued or
    // written before the first 401 came back left without any, and get their retry like the first one.
    if (answered.credentials) {
        // A 401 to the current credentials means they were refused, so the challenge is dropped. A
        // 401 to credentials from an earlier challenge is delivered, and the current challenge is
        // kept.
        if (answered.credentials == m_challengeNumber)
            m_challenge.reset();
        return false;
    }
    // Only the first 401 stores a challenge. For example, A and B both leave without credentials:
    // A's 401 stores challenge 1 and retries A, then B's 401 finds challenge 1 and retries B with
    // it.
    if (!m_challenge) {
        KST_LOG_DEBUG(KSTLogContextNetwork, this, "401 for %s%s", qUtf8Printable(m_baseURL),
                      qUtf8Printable(answered.url));
        m_challenge = KSTHTTPChallenge::fromHeaders(answer.headers);
        ++m_challengeNumber;
    }
    // The copy keeps the request's number and target, so its answer goes out as the original's.
    QueuedRequest retry = answered;
    if (!applyCredentials(retry))
        return false;
    // Behind the requests already waiting; its answer is delivered under its own number.
    retry.written = false;
    m_requestQueue.append(std::move(retry));
    return true;
}

void KSTHTTPSocket::finishOldestRequest()
{
    // Removing the head frees the next write in one-at-a-time mode.
    m_requestQueue.removeFirst();
    if (!m_pipelining)
        m_waitingForResponse = false;
    scheduleWrites();
}

void KSTHTTPSocket::protocolError(const QString &reason)
{
    KST_LOG_ERROR(KSTLogContextNetwork, this, "Closing connection: %s", qUtf8Printable(reason));
    // A parser failure is reported as it is; other causes get a generic protocol error carrying
    // the reason.
    const std::optional<KSTError> failure = m_input.failure();
    closeWithError(failure ? *failure
                           : KSTError(KSTHTTPErrorDomain, KSTHTTPProtocolError,
                                      QStringLiteral("HTTP protocol error: %1").arg(reason)));
}
