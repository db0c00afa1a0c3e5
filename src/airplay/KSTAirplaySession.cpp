#include "airplay/KSTAirplaySession.h"

#include "airplay/KSTAirplayDevice.h"
#include "airplay/KSTAirplayEventParser.h"
#include "airplay/KSTAirplayPairing.h"
#include "airplay/KSTAirplayPlaybackInfo.h"
#include "airplay/KSTFairplayController.h"
#include "media/KSTSleepDelayHold.h"
#include "media/KSTSystemSleepMonitor.h"
#include "playback/KSTRemoteSessionDelegate.h"
#include "playback/KSTRemoteSessionFailure.h"
#include "streaming/KSTPlaybackSession.h"
#include "util/KSTInternalInconsistencyException.h"
#include "util/KSTLog.h"
#include "util/KSTPropertyList.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

namespace {

// Receivers' property lists are flat; anything deeper is not theirs.
constexpr int kMaximumPropertyListDepth = 32;
// How long a stop written before sleep may take to leave.
constexpr double kSleepStopWriteLimit = 1.0;

std::chrono::milliseconds milliseconds(double seconds)
{
    return std::chrono::milliseconds(qint64(seconds * 1000.0));
}

QString pathOf(const QString &url)
{
    const qsizetype query = url.indexOf(u'?');
    return query < 0 ? url : url.left(query);
}

// Property-list bodies are read only when labelled so, as receivers label them.
std::optional<QVariant> propertyListBody(const KSTHTTPHeaders &headers, const QByteArray &body)
{
    const QByteArray type = headers.value("Content-Type").value_or(QByteArray());
    if (type != "application/x-apple-plist" && type != "text/x-apple-plist+xml")
        return std::nullopt;
    return KSTPropertyList::fromData(body, kMaximumPropertyListDepth);
}

QString describe(const QVariant &value)
{
    return QString::fromUtf8(KSTPropertyList::toXml(value)).simplified();
}

// The newest state that requests made in this order ask for: a stop alone, else the last seek and the last rate.
QStringList newestRequestedState(const QStringList &requests)
{
    std::optional<QString> scrub;
    std::optional<QString> rate;
    for (const QString &request : requests) {
        if (pathOf(request) == QLatin1String("/stop"))
            return {request};
        (pathOf(request) == QLatin1String("/scrub") ? scrub : rate) = request;
    }
    QStringList state;
    if (scrub)
        state << *scrub;
    if (rate)
        state << *rate;
    return state;
}

void logBandwidth(const void *session, const QVariantMap &map)
{
    if (!map.contains(QStringLiteral("bandwidthMean")) && !map.contains(QStringLiteral("bandwidthMax")))
        return;
    KST_LOG_DEBUG(KSTLogContextNetwork, session, "Apple TV reported bandwidth: mean = %s, max = %s",
                  qUtf8Printable(map.value(QStringLiteral("bandwidthMean")).toString()),
                  qUtf8Printable(map.value(QStringLiteral("bandwidthMax")).toString()));
}

} // namespace

void KSTAirplaySession::SocketDeleter::operator()(KSTHTTPSocket *socket) const
{
    // Sockets are dropped from inside their own callbacks: they go in a later turn.
    socket->setDelegate(nullptr);
    socket->disconnect();
    socket->deleteLater();
}

KSTAirplaySession::KSTAirplaySession(std::shared_ptr<KSTAirplayDevice> device, KSTFairplayController &fairplay,
                                     KSTAirplaySessionSettings settings)
    : KSTRemoteSession(device)
    , m_airplayDevice(std::move(device))
    , m_settings(std::move(settings))
    , m_fairplay(fairplay)
{
    m_playbackInfoTimer.setSingleShot(true);
    m_playbackInfoTimer.setInterval(milliseconds(m_settings.pollInterval));
    QObject::connect(&m_playbackInfoTimer, &QTimer::timeout, this, &KSTAirplaySession::requestPlaybackInfo);
    m_controlTimeoutTimer.setSingleShot(true);
    m_controlTimeoutTimer.setInterval(milliseconds(m_settings.controlTimeout));
    QObject::connect(&m_controlTimeoutTimer, &QTimer::timeout, this, &KSTAirplaySession::controlTimedOut);
    m_sessionKeepAliveTimer.setInterval(milliseconds(m_settings.keepAliveInterval));
    QObject::connect(&m_sessionKeepAliveTimer, &QTimer::timeout, this, &KSTAirplaySession::sendKeepAliveRequest);
    m_eventRetryTimer.setSingleShot(true);
    m_eventRetryTimer.setInterval(milliseconds(m_settings.eventRetryDelay));
    QObject::connect(&m_eventRetryTimer, &QTimer::timeout, this, &KSTAirplaySession::connectEventConnection);
    QObject::connect(&KSTSystemSleepMonitor::shared(), &KSTSystemSleepMonitor::willSleep, this,
                     &KSTAirplaySession::systemWillSleep);
}

KSTAirplaySession::~KSTAirplaySession()
{
    setDelegate(nullptr);
    disconnect();
}

// State

void KSTAirplaySession::changeState(State state)
{
    setState(state);
    if (state != State::Playing)
        setRate(0);
    if (isActiveState(state)) {
        if (!m_sleepHold)
            m_sleepHold = std::make_unique<KSTSleepDelayHold>();
    } else {
        m_sleepHold.reset();
    }
    if (state == State::Stopped)
        disconnect();
}

void KSTAirplaySession::setRate(double rate)
{
    if (rate == m_rate)
        return;
    m_rate = rate;
    emit rateChanged(rate);
}

KSTRemoteSessionFailure KSTAirplaySession::sessionFailure(KSTRemoteSessionFailure::Reason reason) const
{
    using Reason = KSTRemoteSessionFailure::Reason;
    const QString name = m_airplayDevice->name();
    switch (reason) {
    case Reason::Refused:
        return {reason,
                KSTError(KSTAirplaySessionErrorDomain, 1, tr("“%1” is not available for AirPlay.").arg(name),
                         tr("Please try again later or choose a different AirPlay device."))};
    case Reason::NeedsPassword:
        return {reason,
                KSTError(KSTAirplaySessionErrorDomain, 2, tr("“%1” is not authorized.").arg(name),
                         tr("Please authorize with a password or screencode."))};
    case Reason::NeedsCode:
        return {reason,
                KSTError(KSTAirplaySessionErrorDomain, 3, tr("“%1” requires device verification.").arg(name),
                         tr("Enter the pairing PIN shown on the Apple TV."))};
    case Reason::Unreachable:
    case Reason::Other:
        break;
    }
    // No address answered: the player tells the user in its own words.
    return {Reason::Unreachable, KSTError(KSTAirplaySessionErrorDomain, 4)};
}

void KSTAirplaySession::failWithError(const KSTRemoteSessionFailure &failure)
{
    const QPointer<KSTAirplaySession> self(this);
    if (KSTRemoteSessionDelegate *target = delegate())
        target->remoteSessionDidReceiveError(*this, failure);
    if (self)
        changeState(State::Stopped);
}

// Connecting

KSTAirplaySession::SocketPtr KSTAirplaySession::newSocket()
{
    KST_ASSERT(m_socketAddress.has_value(), "socketAddress should be set", nullptr);
    SocketPtr socket(new KSTHTTPSocket(*m_socketAddress, m_settings.connectTimeout));
    socket->setDelegate(this);
    return socket;
}

bool KSTAirplaySession::connect()
{
    changeState(State::Connecting);
    m_connectionPool.clear();
    m_choosingConnection = true;
    for (const KSTSocketAddress &address : m_airplayDevice->IPv4Addresses()) {
        SocketPtr socket(new KSTHTTPSocket(address, m_settings.connectTimeout));
        socket->setDelegate(this);
        m_connectionPool.push_back(std::move(socket));
    }
    for (const SocketPtr &socket : m_connectionPool)
        socket->connect();
    return !m_connectionPool.empty();
}

void KSTAirplaySession::disconnect()
{
    m_controlQueue.cancelAll();
    m_playbackInfoTimer.stop();
    m_controlTimeoutTimer.stop();
    m_sessionKeepAliveTimer.stop();
    m_eventRetryTimer.stop();
    for (SocketPtr *socket : {&m_sessionSocket, &m_eventSocket, &m_controlSocket}) {
        if (*socket) {
            (*socket)->setDelegate(nullptr);
            (*socket)->disconnect();
        }
    }
    m_connectionPool.clear();
    m_choosingConnection = false;
}

void KSTAirplaySession::socketDidConnect(KSTSocket *socket)
{
    auto *httpSocket = static_cast<KSTHTTPSocket *>(socket);
    if (!m_socketSessionId)
        m_socketSessionId = QString::number(QRandomGenerator::global()->generate());
    if (m_settings.useVideoServiceType)
        httpSocket->setVideoServiceType();
    httpSocket->setUserAgent(m_settings.userAgent);
    httpSocket->setUsername(KSTHTTPSocket::kReceiverUserName);
    httpSocket->setPassword(m_airplayDevice->password());
    httpSocket->setSessionId(m_socketSessionId);

    if (m_choosingConnection) {
        const auto winner = std::find_if(m_connectionPool.begin(), m_connectionPool.end(),
                                         [&](const SocketPtr &candidate) { return candidate.get() == socket; });
        if (winner == m_connectionPool.end())
            return;
        m_socketAddress = socket->address();
        m_sessionSocket = std::move(*winner);
        m_sessionSocket->setSupportsHTTPPipelining(true);
        // The losers are closed without a stale mark: they may only have been slower.
        m_connectionPool.clear();
        m_choosingConnection = false;
        m_verification =
            m_airplayDevice->airPlayAttributes() && m_airplayDevice->airPlayAttributes()->isDeviceVerificationEnabled();
    }
    verifySocket(httpSocket);
}

void KSTAirplaySession::socketConnectionDidTimeout(KSTSocket *socket)
{
    KST_LOG_WARN(KSTLogContextNetwork, this, "Connection to AirPlay device timed out (address: %s)",
                 socket->address().hexBytes().constData());
    if (m_choosingConnection) {
        connectAttemptFailed(static_cast<KSTHTTPSocket *>(socket), KSTError::posix(ETIMEDOUT));
    } else if (isControlSocket(socket)) {
        controlConnectionFailed("timed out");
    } else if (isEventSocket(socket)) {
        eventConnectionFailed("timed out");
    }
}

void KSTAirplaySession::connectAttemptFailed(KSTHTTPSocket *socket, const std::optional<KSTError> &error)
{
    const auto attempt = std::find_if(m_connectionPool.begin(), m_connectionPool.end(),
                                      [&](const SocketPtr &candidate) { return candidate.get() == socket; });
    if (attempt == m_connectionPool.end())
        return;
    KST_LOG_WARN(KSTLogContextNetwork, this, "Connection to AirPlay device failed (address: %s): %s",
                 socket->address().hexBytes().constData(),
                 error ? qUtf8Printable(error->debugDescription()) : "closed");
    const KSTSocketAddress address = socket->address();
    m_connectionPool.erase(attempt);
    m_airplayDevice->addStaleIPv4Address(address);
    if (!m_connectionPool.empty())
        return;
    m_choosingConnection = false;
    const QPointer<KSTAirplaySession> self(this);
    if (KSTRemoteSessionDelegate *target = delegate())
        target->remoteSessionDidFailToConnect(*this, sessionFailure(KSTRemoteSessionFailure::Reason::Unreachable));
    if (self)
        changeState(State::Stopped);
}

void KSTAirplaySession::socketDidDisconnect(KSTSocket *socket, const std::optional<KSTError> &error)
{
    if (m_choosingConnection) {
        // Every way an attempt can end before it opens counts, not only the errors of a plain time-out.
        connectAttemptFailed(static_cast<KSTHTTPSocket *>(socket), error);
    } else if (isSessionSocket(socket)) {
        KST_LOG_WARN(KSTLogContextNetwork, this, "Session socket disconnected: %s",
                     error ? qUtf8Printable(error->debugDescription()) : "closed by the receiver");
        changeState(State::Stopped);
    } else if (isEventSocket(socket)) {
        eventConnectionFailed("disconnected");
    } else if (isControlSocket(socket)) {
        controlConnectionFailed("disconnected");
    } else {
        KST_LOG_DEBUG(KSTLogContextNetwork, this, "Ignoring the loss of a socket that is no longer used");
    }
}

// Verifying

KSTAirplayPairing &KSTAirplaySession::pairing()
{
    if (!m_pairing) {
        m_pairing = std::make_unique<KSTAirplayPairing>(m_airplayDevice, m_fairplay, [this](const KSTSocket *socket) {
            return isSessionSocket(socket) || isControlSocket(socket) || isEventSocket(socket);
        });
        QObject::connect(m_pairing.get(), &KSTAirplayPairing::socketVerified, this, &KSTAirplaySession::secureSocket);
        QObject::connect(m_pairing.get(), &KSTAirplayPairing::socketFailed, this,
                         [this](KSTHTTPSocket *socket, const char *what) {
                             if (isControlSocket(socket))
                                 controlConnectionFailed(what);
                             else
                                 eventConnectionFailed(what);
                         });
        QObject::connect(m_pairing.get(), &KSTAirplayPairing::refused, this,
                         [this] { failWithError(sessionFailure(KSTRemoteSessionFailure::Reason::Refused)); });
        QObject::connect(m_pairing.get(), &KSTAirplayPairing::codeNeeded, this,
                         [this] { failWithError(sessionFailure(KSTRemoteSessionFailure::Reason::NeedsCode)); });
        QObject::connect(m_pairing.get(), &KSTAirplayPairing::identityUnavailable, this, [this](const KSTError &cause) {
            failWithError({KSTRemoteSessionFailure::Reason::Other, pairingIdentityError(cause)});
        });
    }
    return *m_pairing;
}

KSTError KSTAirplaySession::pairingIdentityError(const KSTError &cause) const
{
    return KSTError(cause.domain(), cause.code(),
                    tr("Kestro could not get its pairing keys for “%1”.").arg(m_airplayDevice->name()),
                    tr("Kestro keeps the keys that pair it with AirPlay receivers in the keyring. Allow Kestro to "
                       "use the keyring when asked, then try again."));
}

void KSTAirplaySession::verifySocket(KSTHTTPSocket *socket)
{
    if (m_verification)
        pairing().verify(socket, isSessionSocket(socket));
    else
        secureSocket(socket, nullptr);
}

void KSTAirplaySession::secureSocket(KSTHTTPSocket *socket, std::shared_ptr<vividovuvovu::SecureSession> cipher)
{
    socket->setCipher(cipher);
    if (isSessionSocket(socket)) {
        m_eventSocket = newSocket();
        // Control requests wait for a control connection that is secured.
        m_controlQueue.suspend();
        m_controlSocket = newSocket();
        m_controlSocket->connect();
        setConnected(true);
        changeState(State::Connected);
        if (KSTRemoteSessionDelegate *target = delegate())
            target->remoteSessionDidConnect(*this);
    } else if (isEventSocket(socket)) {
        socket->setSessionId(std::nullopt);
        KSTHTTPHeaders headers;
        headers.set("Content-Length", "0");
        headers.set("Upgrade", "PTTH/1.0");
        headers.set("Connection", "Upgrade");
        socket->sendRequest("POST", QStringLiteral("/reverse"), headers);
    } else if (isControlSocket(socket)) {
        // What the user asked for on the replaced connection goes first, ahead of anything queued since and the poll.
        for (const QString &path : std::exchange(m_carriedControlRequests, {}))
            writeControlRequest("POST", path);
        m_controlQueue.resume();
        if (m_pollStarted)
            requestPlaybackInfo();
    }
}

// Control and event connections

void KSTAirplaySession::controlConnectionFailed(const char *what)
{
    if (!isActive() && !isConnected())
        return;
    ++m_controlFailures;
    KST_LOG_WARN(KSTLogContextNetwork, this, "Control socket %s (%d in a row)", what, m_controlFailures);
    if (m_controlFailures >= m_settings.maximumConnectionFailures) {
        failWithError(sessionFailure(KSTRemoteSessionFailure::Reason::Refused));
        return;
    }
    replaceControlConnection();
}

void KSTAirplaySession::replaceControlConnection()
{
    // A request still unanswered may never have reached the receiver: the newest state asked for is sent again.
    m_carriedControlRequests =
        newestRequestedState(m_carriedControlRequests + std::exchange(m_unansweredControlRequests, {}));
    m_controlTimeoutTimer.stop();
    m_controlQueue.suspend();
    m_controlSocket = newSocket();
    m_controlSocket->connect();
}

void KSTAirplaySession::eventConnectionFailed(const char *what)
{
    if (m_eventSocket) {
        m_eventSocket->setDelegate(nullptr);
        m_eventSocket->disconnect();
    }
    if (!isActive())
        return;
    ++m_eventFailures;
    if (m_eventFailures >= m_settings.maximumConnectionFailures) {
        KST_LOG_WARN(KSTLogContextNetwork, this,
                     "Event socket %s %d times in a row; going on without events from the receiver", what,
                     m_eventFailures);
        return;
    }
    KST_LOG_WARN(KSTLogContextNetwork, this, "Event socket %s, will try to reconnect after %g seconds…", what,
                 m_settings.eventRetryDelay);
    m_eventRetryTimer.start();
}

void KSTAirplaySession::connectEventConnection()
{
    m_eventStarted = true;
    m_eventSocket = newSocket();
    m_eventSocket->connect();
}

void KSTAirplaySession::controlTimedOut()
{
    KST_LOG_WARN(KSTLogContextNetwork, this, "Request on control socket timed out, reconnecting…");
    // The newest state asked for on the old connection, then the poll, go first once the new one is secured.
    replaceControlConnection();
    if (m_eventStarted) {
        m_eventRetryTimer.stop();
        connectEventConnection();
    }
}

// Answers and events

void KSTAirplaySession::socketDidReceiveResponse(KSTHTTPSocket *socket, int statusCode, const QString &url,
                                                 const QByteArray &statusLine, const KSTHTTPHeaders &headers,
                                                 const QByteArray &body)
{
    if (!isSessionSocket(socket) && !isControlSocket(socket) && !isEventSocket(socket)) {
        KST_LOG_WARN(KSTLogContextNetwork, this, "Dropping an answer from a socket that is no longer used (%s)",
                     qUtf8Printable(url));
        return;
    }
    const QString path = pathOf(url);
    if (isControlSocket(socket)) {
        m_controlTimeoutTimer.stop();
        controlRequestAnswered(url);
        // Only an answer to a control request shows the connection works; pairing answers may still end in failure.
        if (!path.startsWith(QLatin1String("/pair-")))
            m_controlFailures = 0;
    }
    if (statusCode != 200 && statusCode != 401 && statusCode != 403)
        KST_LOG_WARN(KSTLogContextAirplay, this, "Received unexpected HTTP Response Code: %d %s (%s)", statusCode,
                     statusLine.constData(), qUtf8Printable(url));
    if (path == QLatin1String("/play")) {
        handlePlayAnswer(statusCode);
    } else if (path == QLatin1String("/playback-info")) {
        handlePlaybackInfo(propertyListBody(headers, body));
    } else if (path == QLatin1String("/stop")) {
        changeState(State::Stopped);
        if (KSTRemoteSessionDelegate *target = delegate())
            target->remoteSessionDidStop(*this, false);
    } else if (path.startsWith(QLatin1String("/pair-")) && m_pairing) {
        m_pairing->handleAnswer(socket, isSessionSocket(socket), path, body);
    }
}

void KSTAirplaySession::socketDidSendRequest(KSTHTTPSocket *socket)
{
    if (isControlSocket(socket))
        m_controlTimeoutTimer.start();
}

void KSTAirplaySession::socketDidReceiveRequest(KSTHTTPSocket *socket, const QByteArray &method, const QString &url,
                                                const KSTHTTPHeaders &headers, const QByteArray &body)
{
    if (!isEventSocket(socket)) {
        KST_LOG_WARN(KSTLogContextNetwork, this, "Dropping a request on a connection that is not for events (%s %s)",
                     method.constData(), qUtf8Printable(url));
        return;
    }
    m_eventFailures = 0;
    // Answered first: handling the event may end the session and close this connection.
    socket->sendResponse(200, "OK");
    if (pathOf(url) != QLatin1String("/event"))
        return;
    if (const std::optional<QVariant> event = propertyListBody(headers, body))
        handleEvent(*event);
}

// Playback

QByteArray KSTAirplaySession::playRequestBody(const QString &playlistURL, double fraction)
{
    const double start = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    // Fixed "C" formatting: the receiver reads a point, whatever this computer's locale.
    return "Content-Location: " + playlistURL.toUtf8() + "\nStart-Position: " + QByteArray::number(start, 'f', 6)
        + "\n";
}

void KSTAirplaySession::playStartPosition(const std::shared_ptr<KSTPlaybackSession> &playbackSession, double fraction)
{
    KST_ASSERT(m_sessionSocket && m_sessionSocket->isConnected(), "No connection to Apple TV");
    changeState(State::Loading);
    const QString host = m_sessionSocket->localNumericHostName().value_or(QString());
    const QString url = QStringLiteral("http://%1:%2/").arg(host).arg(playbackSession->serverPort());
    KST_LOG_INFO(KSTLogContextAirplay, this, "Requesting playback of %s", qUtf8Printable(url));
    m_sessionSocket->sendRequest("POST", QStringLiteral("/play"), {}, playRequestBody(url, fraction));
}

void KSTAirplaySession::handlePlayAnswer(int statusCode)
{
    if (statusCode == 200) {
        if (!m_eventStarted)
            connectEventConnection();
        // From now on a new control connection asks at once, also when this first request goes unanswered.
        m_pollStarted = true;
        requestPlaybackInfo();
        m_sessionKeepAliveTimer.start();
        return;
    }
    failWithError(sessionFailure(statusCode == 401 ? KSTRemoteSessionFailure::Reason::NeedsPassword
                                                   : KSTRemoteSessionFailure::Reason::Refused));
}

void KSTAirplaySession::sendKeepAliveRequest()
{
    if (m_sessionSocket)
        m_sessionSocket->sendRequest("GET", QStringLiteral("/scrub"));
}

void KSTAirplaySession::enqueueControlRequest(const QByteArray &method, const QString &path)
{
    m_controlQueue.add([this, method, path] { writeControlRequest(method, path); });
}

void KSTAirplaySession::writeControlRequest(const QByteArray &method, const QString &path)
{
    if (!m_controlSocket || m_controlSocket->isDisconnected())
        return;
    m_controlSocket->sendRequest(method, path);
    // The user's requests are kept until answered; the poll is not: it is asked again anyway.
    if (method == "POST")
        m_unansweredControlRequests << path;
}

void KSTAirplaySession::controlRequestAnswered(const QString &path)
{
    // Answers come in the order of the requests.
    if (!m_unansweredControlRequests.isEmpty() && m_unansweredControlRequests.constFirst() == path)
        m_unansweredControlRequests.removeFirst();
}

void KSTAirplaySession::updateRate(double rate)
{
    enqueueControlRequest("POST", QStringLiteral("/rate?value=%1").arg(rate, 0, 'f', 5));
}

void KSTAirplaySession::updatePosition(double seconds)
{
    changeState(State::Loading);
    enqueueControlRequest("POST", QStringLiteral("/scrub?position=%1").arg(seconds, 0, 'f', 5));
}

void KSTAirplaySession::stop()
{
    enqueueControlRequest("POST", QStringLiteral("/stop"));
}

void KSTAirplaySession::requestPlaybackInfo()
{
    enqueueControlRequest("GET", QStringLiteral("/playback-info"));
}

void KSTAirplaySession::handlePlaybackInfo(const std::optional<QVariant> &answer)
{
    const KSTAirplayPlaybackInfo::Answer read = KSTAirplayPlaybackInfo::parse(answer);
    if (read.isDictionary) {
        KST_LOG_VERBOSE(KSTLogContextAirplay, this, "Received playback info: %s", qUtf8Printable(describe(*answer)));
        logBandwidth(this, read.info);
    }
    if (read.position) {
        const QPointer<KSTAirplaySession> self(this);
        if (KSTRemoteSessionDelegate *target = delegate())
            target->remoteSessionDidMoveToPosition(*this, *read.position);
        if (!self)
            return;
        if (read.rate) {
            setRate(*read.rate);
            if (*read.rate == 0 && state() == State::Playing)
                changeState(State::Paused);
            else if (*read.rate == 1 && (state() == State::Paused || state() == State::Loading))
                changeState(State::Playing);
            m_lastReportedRemaining = read.duration - *read.position;
        }
        m_wasReadyToPlay = true;
    } else if (m_wasReadyToPlay && read.saysNotReady) {
        KST_LOG_INFO(KSTLogContextAirplay, this,
                     "‘readyToPlay’ is false or playback info is empty, assuming playback ended.");
        const QPointer<KSTAirplaySession> self(this);
        if (KSTRemoteSessionDelegate *target = delegate())
            target->remoteSessionDidStop(*this, std::abs(m_lastReportedRemaining) < 10);
        if (self)
            changeState(State::Stopped);
        return;
    }
    if (state() != State::Stopped)
        m_playbackInfoTimer.start();
}

void KSTAirplaySession::handleEvent(const QVariant &eventValue)
{
    const KSTAirplayEventParser::Event event = KSTAirplayEventParser::parse(eventValue);
    if (!event.isDictionary) {
        KST_LOG_WARN(KSTLogContextAirplay, this, "Unexpected event response: %s", qUtf8Printable(describe(eventValue)));
        return;
    }
    if (event.error)
        KST_LOG_WARN(KSTLogContextAirplay, this, "Received error event: %s", qUtf8Printable(describe(eventValue)));
    else if (event.stateName)
        KST_LOG_DEBUG(KSTLogContextAirplay, this, "Received state change event: %s", qUtf8Printable(*event.stateName));
    else if (event.type)
        KST_LOG_DEBUG(KSTLogContextAirplay, this, "Received ‘%s’ event", qUtf8Printable(*event.type));
    KST_LOG_VERBOSE(KSTLogContextAirplay, this, "Event details: %s", qUtf8Printable(describe(eventValue)));

    if (event.error && (!m_receiverSessionId || *m_receiverSessionId == event.sessionId)) {
        if (!m_receiverSessionId)
            m_receiverSessionId = event.sessionId;
        failWithError({KSTRemoteSessionFailure::Reason::Other, *event.error});
        return;
    }

    logBandwidth(this, event.params);
    if (!event.stateName)
        return;
    if (!event.state) {
        KST_LOG_DEBUG(KSTLogContextAirplay, this, "Ignoring unknown state ‘%s’", qUtf8Printable(*event.stateName));
        return;
    }
    if (*event.state == State::Stopped) {
        // Reported whatever the session number: the receiver stopped.
        const QPointer<KSTAirplaySession> self(this);
        if (KSTRemoteSessionDelegate *target = delegate())
            target->remoteSessionDidStop(*this, event.endedAtEnd);
        if (!self)
            return;
    }
    if ((*event.state == State::Loading || *event.state == State::Playing) && !m_receiverSessionId)
        m_receiverSessionId = event.sessionId;
    if (m_receiverSessionId == event.sessionId)
        changeState(*event.state);
}

void KSTAirplaySession::systemWillSleep()
{
    // A control connection still being verified cannot carry a request yet.
    if (isActive() && m_controlSocket && m_controlSocket->isConnected() && !m_controlSocket->isDisconnected()
        && !m_controlQueue.isSuspended()) {
        // Written now, ahead of anything waiting, and given a moment to leave before the connection closes; the
        // sleep delay is held until then.
        m_controlSocket->sendRequestNow("POST", QStringLiteral("/stop"));
        KSTHTTPSocket *socket = m_controlSocket.release();
        std::shared_ptr<KSTSleepDelayHold> hold(std::move(m_sleepHold));
        socket->disconnectAfterWriting(kSleepStopWriteLimit, [socket, hold] { socket->deleteLater(); });
    }
    changeState(State::Stopped);
}
