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

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// How long a stop written before sleep may take to leave.
constexpr double kSleepStopWriteLimit = 1.0;

std::chrono::milliseconds milliseconds(double seconds)
{
    return std::chrono::milliseconds(qint64(seconds * 1000.0));
}

QString describe(const QVariant &value)
{
    return QString::fromUtf8(KSTPropertyList::toXml(value)).simplified();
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

KSTAirplaySession::KSTAirplaySession(std::shared_ptr<KSTAirplayDevice> device, KSTFairplayController &fairplay,
                                     KSTAirplaySessionSettings settings)
    : KSTRemoteSession(device)
    , m_airplayDevice(std::move(device))
    , m_settings(std::move(settings))
    , m_fairplay(fairplay)
{
    QObject::connect(&m_connectionPool, &KSTAirplayConnectionPool::won, this, &KSTAirplaySession::sessionConnectionWon);
    QObject::connect(&m_connectionPool, &KSTAirplayConnectionPool::lost, this,
                     &KSTAirplaySession::sessionConnectionLost);
    QObject::connect(&m_sessionConnection, &KSTAirplaySessionConnection::failed, this,
                     [this](const char *, const std::optional<KSTError> &error) { sessionConnectionFailed(error); });
    QObject::connect(&m_sessionConnection, &KSTAirplaySessionConnection::secured, this,
                     &KSTAirplaySession::sessionConnectionSecured);
    QObject::connect(&m_sessionConnection, &KSTAirplaySessionConnection::playAnswered, this,
                     &KSTAirplaySession::handlePlayAnswer);
    QObject::connect(&m_controlConnection, &KSTAirplayControlConnection::opened, this,
                     [this] { setUp(m_controlConnection); });
    QObject::connect(&m_controlConnection, &KSTAirplayControlConnection::failed, this,
                     [this](const char *what) { controlConnectionFailed(what); });
    QObject::connect(&m_controlConnection, &KSTAirplayControlConnection::timedOut, this,
                     &KSTAirplaySession::controlTimedOut);
    QObject::connect(&m_controlConnection, &KSTAirplayControlConnection::playbackInfoReceived, this,
                     &KSTAirplaySession::handlePlaybackInfo);
    QObject::connect(&m_controlConnection, &KSTAirplayControlConnection::stopAnswered, this,
                     &KSTAirplaySession::handleStopAnswer);
    QObject::connect(&m_eventConnection, &KSTAirplayEventConnection::opened, this,
                     [this] { setUp(m_eventConnection); });
    QObject::connect(&m_eventConnection, &KSTAirplayEventConnection::failed, this,
                     [this](const char *what) { m_eventConnection.closeAfterFailure(what, isActive()); });
    QObject::connect(&m_eventConnection, &KSTAirplayEventConnection::eventReceived, this,
                     &KSTAirplaySession::handleEvent);
    m_sessionKeepAliveTimer.setInterval(milliseconds(m_settings.keepAliveInterval));
    QObject::connect(&m_sessionKeepAliveTimer, &QTimer::timeout, &m_sessionConnection,
                     &KSTAirplaySessionConnection::sendKeepAlive);
    QObject::connect(&m_eventConnection, &KSTAirplayEventConnection::retryDue, this,
                     &KSTAirplaySession::connectEventConnection);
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
    if (KSTRemoteSessionDelegate *target = delegate())
        target->remoteSessionDidReceiveError(*this, failure);
    changeState(State::Stopped);
}

// Connecting

bool KSTAirplaySession::connect()
{
    changeState(State::Connecting);
    return m_connectionPool.start();
}

void KSTAirplaySession::disconnect()
{
    m_controlConnection.close();
    m_eventConnection.close();
    m_sessionKeepAliveTimer.stop();
    m_sessionConnection.close();
    m_connectionPool.cancel();
}

void KSTAirplaySession::sessionConnectionWon()
{
    m_sessionConnection.open(m_connectionPool.takeWinner());
    m_verification =
        m_airplayDevice->airPlayAttributes() && m_airplayDevice->airPlayAttributes()->isDeviceVerificationEnabled();
    setUp(m_sessionConnection);
}

void KSTAirplaySession::sessionConnectionLost()
{
    if (KSTRemoteSessionDelegate *target = delegate())
        target->remoteSessionDidFailToConnect(*this, sessionFailure(KSTRemoteSessionFailure::Reason::Unreachable));
    changeState(State::Stopped);
}

void KSTAirplaySession::sessionConnectionFailed(const std::optional<KSTError> &error)
{
    KST_LOG_WARN(KSTLogContextNetwork, this, "Session socket disconnected: %s",
                 error ? qUtf8Printable(error->debugDescription()) : "closed by the receiver");
    changeState(State::Stopped);
}

void KSTAirplaySession::setUp(KSTAirplayConnection &connection)
{
    m_connectionPool.prepare(connection.socket());
    if (m_verification)
        connection.verifyWith(pairing());
    else
        connection.secure(nullptr);
}

// Verifying

KSTAirplayPairing &KSTAirplaySession::pairing()
{
    if (!m_pairing) {
        m_pairing = std::make_unique<KSTAirplayPairing>(m_airplayDevice, m_fairplay);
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

void KSTAirplaySession::sessionConnectionSecured()
{
    m_controlConnection.open(m_connectionPool.newSocket());
    setConnected(true);
    changeState(State::Connected);
    if (KSTRemoteSessionDelegate *target = delegate())
        target->remoteSessionDidConnect(*this);
}

// Control and event connections

void KSTAirplaySession::controlConnectionFailed(const char *what)
{
    if (!isActive() && !isConnected())
        return;
    const int failures = m_controlConnection.countFailure();
    KST_LOG_WARN(KSTLogContextNetwork, this, "Control socket %s (%d in a row)", what, failures);
    if (failures >= m_settings.maximumConnectionFailures) {
        failWithError(sessionFailure(KSTRemoteSessionFailure::Reason::Refused));
        return;
    }
    m_controlConnection.replace(m_connectionPool.newSocket());
}

void KSTAirplaySession::connectEventConnection()
{
    m_eventConnection.open(m_connectionPool.newSocket());
}

void KSTAirplaySession::controlTimedOut()
{
    KST_LOG_WARN(KSTLogContextNetwork, this, "Request on control socket timed out, reconnecting…");
    // The newest state asked for on the old connection, then the poll, go first once the new one is secured.
    m_controlConnection.replace(m_connectionPool.newSocket());
    if (m_eventConnection.isStarted())
        connectEventConnection();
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
    const KSTHTTPSocket *socket = m_sessionConnection.socket();
    KST_ASSERT(socket && socket->isConnected(), "No connection to Apple TV");
    changeState(State::Loading);
    const QString host = socket->localNumericHostName().value_or(QString());
    const QString url = QStringLiteral("http://%1:%2/").arg(host).arg(playbackSession->serverPort());
    KST_LOG_INFO(KSTLogContextAirplay, this, "Requesting playback of %s", qUtf8Printable(url));
    m_sessionConnection.play(playRequestBody(url, fraction));
}

void KSTAirplaySession::handlePlayAnswer(int statusCode)
{
    if (statusCode == 200) {
        if (!m_eventConnection.isStarted())
            connectEventConnection();
        m_controlConnection.startPolling();
        m_sessionKeepAliveTimer.start();
        return;
    }
    failWithError(sessionFailure(statusCode == 401 ? KSTRemoteSessionFailure::Reason::NeedsPassword
                                                   : KSTRemoteSessionFailure::Reason::Refused));
}

void KSTAirplaySession::updateRate(double rate)
{
    m_controlConnection.requestRate(rate);
}

void KSTAirplaySession::updatePosition(double seconds)
{
    changeState(State::Loading);
    m_controlConnection.requestPosition(seconds);
}

void KSTAirplaySession::stop()
{
    m_controlConnection.requestStop();
}

void KSTAirplaySession::handleStopAnswer()
{
    changeState(State::Stopped);
    if (KSTRemoteSessionDelegate *target = delegate())
        target->remoteSessionDidStop(*this, false);
}

void KSTAirplaySession::handlePlaybackInfo(const std::optional<QVariant> &answer)
{
    const KSTAirplayPlaybackInfo::Answer read = KSTAirplayPlaybackInfo::parse(answer);
    if (read.isDictionary) {
        KST_LOG_VERBOSE(KSTLogContextAirplay, this, "Received playback info: %s", qUtf8Printable(describe(*answer)));
        logBandwidth(this, read.info);
    }
    if (read.position) {
        if (KSTRemoteSessionDelegate *target = delegate())
            target->remoteSessionDidMoveToPosition(*this, *read.position);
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
        if (KSTRemoteSessionDelegate *target = delegate())
            target->remoteSessionDidStop(*this, std::abs(m_lastReportedRemaining) < 10);
        changeState(State::Stopped);
        return;
    }
    if (state() != State::Stopped)
        m_controlConnection.pollLater();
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
        if (KSTRemoteSessionDelegate *target = delegate())
            target->remoteSessionDidStop(*this, event.endedAtEnd);
    }
    if ((*event.state == State::Loading || *event.state == State::Playing) && !m_receiverSessionId)
        m_receiverSessionId = event.sessionId;
    if (m_receiverSessionId == event.sessionId)
        changeState(*event.state);
}

void KSTAirplaySession::systemWillSleep()
{
    // Given a moment to leave before the connection closes; the sleep delay is held until then.
    if (isActive() && m_controlConnection.isSecured())
        m_controlConnection.writeStopAndClose(kSleepStopWriteLimit,
                                              std::shared_ptr<KSTSleepDelayHold>(std::move(m_sleepHold)));
    changeState(State::Stopped);
}
