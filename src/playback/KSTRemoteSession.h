#pragma once

#include "util/KSTDeleteLater.h"
#include "util/KSTWeakDelegate.h"

#include <QFlags>
#include <QObject>

#include <memory>

class KSTPlaybackSession;
class KSTRemoteDevice;
class KSTRemoteSessionDelegate;

// One playback session on one receiver (AirPlay or Chromecast), made by its device. The movie player owns the
// current one, drives it and is its delegate; a session that reached State::Stopped, or that the player retired,
// is never used again.
//
// Threads: main thread only; every operation is called and every callback made there. Held by
// `std::shared_ptr` made with create(): the last owner's release goes through deleteLater, so an owner may drop a
// session inside its own callbacks and the session never finds itself destroyed mid-call. The delegate is weak.
class KSTRemoteSession : public QObject
{
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)
    Q_PROPERTY(bool connected READ isConnected NOTIFY connectedChanged)

public:
    // The values are those logs have always shown (-1 to 4).
    enum class State : int {
        Connecting = -1, // connect was called, the connection is not up yet (also a cast session launching)
        Connected = 0,   // connected with nothing loaded; also a new session before connect
        Loading = 1,     // a start (or an AirPlay seek) was sent, the receiver has not reported playing or paused
        Playing = 2,
        Paused = 3,
        Stopped = 4, // ended, stopped or failed: the session is spent
    };
    Q_ENUM(State)

    // The start operations a session offers; each offers at least one and the player sends only those offered.
    enum StartOperation : unsigned {
        StartPosition = 1,             // playStartPosition
        StartInterval = 2,             // playStartInterval
        StartIntervalWithSubtitle = 4, // playStartIntervalSelectedSubtitleIndex
    };
    Q_DECLARE_FLAGS(StartOperations, StartOperation)

    explicit KSTRemoteSession(std::shared_ptr<KSTRemoteDevice> device, QObject *parent = nullptr);
    ~KSTRemoteSession() override;

    // The one way sessions are made: shared, and released with deleteLater.
    template <class Session, class... Arguments>
    static std::shared_ptr<Session> create(Arguments &&...arguments)
    {
        return std::shared_ptr<Session>(new Session(std::forward<Arguments>(arguments)...), KSTDeleteLater());
    }

    // Keeps QObject::connect callable in subclasses beside the session's own connect().
    using QObject::connect;

    // Starts connecting and moves to State::Connecting before it returns. True when an attempt is under way; its outcome
    // comes later as remoteSessionDidConnect or remoteSessionDidFailToConnect.
    virtual bool connect() = 0;
    // Closes the session's connections.
    virtual void disconnect() = 0;
    // 1.0 resumes, 0.0 pauses.
    virtual void updateRate(double rate) = 0;
    // Seeks to seconds from the start of the movie.
    virtual void updatePosition(double seconds) = 0;
    // Stops playback on the receiver; sent only to an active session.
    virtual void stop() = 0;

    virtual StartOperations startOperations() const = 0;
    // Asks the receiver to play the presentation `playbackSession` serves from a fraction (0…1) of the duration.
    virtual void playStartPosition(const std::shared_ptr<KSTPlaybackSession> &playbackSession, double fraction);
    // The same from a number of seconds, without subtitles.
    virtual void playStartInterval(const std::shared_ptr<KSTPlaybackSession> &playbackSession, double seconds);
    // The same showing the subtitle track at `subtitleIndex` among the movie's; INT64_MAX shows none.
    virtual void playStartIntervalSelectedSubtitleIndex(const std::shared_ptr<KSTPlaybackSession> &playbackSession,
                                                        double seconds, qint64 subtitleIndex);

    KSTRemoteSessionDelegate *delegate() const;
    // The delegate must be a QObject; the session forgets it when that object goes.
    void setDelegate(KSTRemoteSessionDelegate *delegate);

    bool isConnected() const { return m_connected; }
    State state() const { return m_state; }
    // Loading, playing or paused.
    bool isActive() const { return isActiveState(m_state); }
    static bool isActiveState(State state)
    {
        return state == State::Loading || state == State::Playing || state == State::Paused;
    }
    const std::shared_ptr<KSTRemoteDevice> &device() const { return m_device; }

signals:
    // On every change of `state`; `activeChanged` follows each one.
    void stateChanged(KSTRemoteSession::State newState, KSTRemoteSession::State oldState);
    void activeChanged(bool active);
    void connectedChanged(bool connected);

protected:
    void setState(State state);
    void setConnected(bool connected);

private:
    const std::shared_ptr<KSTRemoteDevice> m_device;
    KSTWeakDelegate<KSTRemoteSessionDelegate> m_delegate;
    State m_state = State::Connected;
    bool m_connected = false;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(KSTRemoteSession::StartOperations)
