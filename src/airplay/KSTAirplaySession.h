#pragma once

#include "airplay/KSTAirplayConnectionPool.h"
#include "airplay/KSTAirplayControlConnection.h"
#include "airplay/KSTAirplayEventConnection.h"
#include "airplay/KSTAirplaySessionConnection.h"
#include "airplay/KSTAirplaySessionSettings.h"
#include "playback/KSTRemoteSession.h"
#include "playback/KSTRemoteSessionFailure.h"

#include <QLatin1StringView>
#include <QTimer>
#include <QVariant>

#include <memory>
#include <optional>

class KSTAirplayDevice;
class KSTAirplayPairing;
class KSTFairplayController;
class KSTSleepDelayHold;

// The session's own errors, with the codes below (the texts the user sees go with them).
inline constexpr QLatin1StringView KSTAirplaySessionErrorDomain{"KSTAirplaySessionErrorDomain"};

// The receiver session for AirPlay receivers. It speaks HTTP/1.1 to the receiver over three connections to one
// address, each owning its socket and reporting through its own signals: the session connection (the first of the
// device's addresses to answer, through the connection pool; pairing, "/play", keep-alive:
// KSTAirplaySessionConnection), the control connection (rate, scrub, stop and the playback-information poll, one
// request at a time: KSTAirplayControlConnection) and the event connection, reversed after "/reverse" so that the
// receiver sends its events as requests (KSTAirplayEventConnection). When the receiver asks for device
// verification each connection is verified (pair-verify with the stored key, else pair-setup with the password or
// code first, else "/pair-pin-start" so that the receiver shows a code) and its traffic sealed from then on.
//
// A control connection that leaves a request unanswered for the control time-out is replaced; the user's requests
// still unanswered on it are not lost: the newest state they ask for (a stop, else a seek and a rate) is sent first on
// the new connection, ahead of the poll.
//
// Failures, each with its reason and error: Refused, KSTAirplaySessionErrorDomain 1 (receiver refused to play or
// pairing failed); NeedsPassword, 2 (not authorized); NeedsCode, 3 (device verification: the code the receiver
// shows is needed); Unreachable, 4 (no address answered, through remoteSessionDidFailToConnect); Other: receiver
// error events with their own domain and code, and the key store's error, with texts of our own, when the pairing
// identity cannot be had (the user dismissed the keyring's prompt). Each is followed by State::Stopped, which
// closes every connection and stops every timer.
//
// Made by its device (KSTRemoteSession::create, so that its release is a deleteLater); owns its connection pool,
// session, control and event connections and keep-alive timer; holds the device strongly and the delegate weakly.
// Holds a sleep delay while active, so that a stop reaches the receiver before the system sleeps. Main thread only.
// The delegate may clear itself or release the session inside any call: the session then still exists until a later
// turn, and finishes its step without a delegate.
class KSTAirplaySession final : public KSTRemoteSession
{
    Q_OBJECT
    Q_PROPERTY(double rate READ rate NOTIFY rateChanged)

public:
    // `fairplay` is the process's pairing identity, used only when the receiver asks for verification; it must
    // outlive the session.
    KSTAirplaySession(std::shared_ptr<KSTAirplayDevice> device, KSTFairplayController &fairplay,
                      KSTAirplaySessionSettings settings = {});
    // Clears the delegate, then disconnects.
    ~KSTAirplaySession() override;

    const std::shared_ptr<KSTAirplayDevice> &airplayDevice() const { return m_airplayDevice; }
    // The rate the receiver reported last; 0 in every state but playing.
    double rate() const { return m_rate; }

    bool connect() override;
    void disconnect() override;
    void updateRate(double rate) override;
    void updatePosition(double seconds) override;
    void stop() override;
    StartOperations startOperations() const override { return StartPosition; }
    void playStartPosition(const std::shared_ptr<KSTPlaybackSession> &playbackSession, double fraction) override;

    // The playlist URL and start position "/play" carries: a fraction outside [0, 1] is clamped, one that is not
    // finite is 0.
    static QByteArray playRequestBody(const QString &playlistURL, double fraction);

signals:
    void rateChanged(double rate);

private:
    // State: every set, also to the same value, zeroes the rate unless playing, holds the sleep delay while
    // active, and disconnects at State::Stopped.
    void changeState(State state);
    void setRate(double rate);

    // Connecting and verifying.
    void sessionConnectionWon();
    void sessionConnectionLost();
    void sessionConnectionFailed(const std::optional<KSTError> &error);
    void sessionConnectionSecured();
    // Sets up a connection that has just opened, then verifies or secures it.
    void setUp(KSTAirplayConnection &connection);
    KSTAirplayPairing &pairing();
    KSTError pairingIdentityError(const KSTError &cause) const;
    void failWithError(const KSTRemoteSessionFailure &failure);
    // The session's own failure for Refused, NeedsPassword, NeedsCode or Unreachable.
    KSTRemoteSessionFailure sessionFailure(KSTRemoteSessionFailure::Reason reason) const;

    // Control and event connections.
    void controlConnectionFailed(const char *what);
    void connectEventConnection();
    void controlTimedOut();

    // Playback.
    void handlePlayAnswer(int statusCode);
    void handlePlaybackInfo(const std::optional<QVariant> &answer);
    void handleStopAnswer();
    void handleEvent(const QVariant &event);
    void systemWillSleep();

    const std::shared_ptr<KSTAirplayDevice> m_airplayDevice;
    const KSTAirplaySessionSettings m_settings;
    KSTFairplayController &m_fairplay;
    // Made when the first connection needs verifying.
    std::unique_ptr<KSTAirplayPairing> m_pairing;

    KSTAirplayConnectionPool m_connectionPool{m_airplayDevice, m_settings};
    KSTAirplaySessionConnection m_sessionConnection;
    KSTAirplayControlConnection m_controlConnection{std::chrono::duration<double>(m_settings.controlTimeout),
                                                    std::chrono::duration<double>(m_settings.pollInterval)};
    KSTAirplayEventConnection m_eventConnection{std::chrono::duration<double>(m_settings.eventRetryDelay),
                                                m_settings.maximumConnectionFailures};
    // Decided with the session connection, so that a TXT change cannot mix verified and plain connections.
    bool m_verification = false;

    QTimer m_sessionKeepAliveTimer;

    std::optional<qint64> m_receiverSessionId;
    double m_lastReportedRemaining = 0;
    bool m_wasReadyToPlay = false;
    double m_rate = 0;
    std::unique_ptr<KSTSleepDelayHold> m_sleepHold;
};
