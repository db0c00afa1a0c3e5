#pragma once

#include "media/KSTMovie.h"
#include "playback/KSTRemoteSession.h"
#include "playback/KSTRemoteSessionDelegate.h"
#include "util/KSTError.h"
#include "util/KSTWeakDelegate.h"

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class KSTHardwareEncoderProbe;
class KSTMoviePlayerDelegate;
class KSTPlaybackSession;
class KSTRemoteDevice;
class KSTRemoteDeviceSelectionHistory;
class KSTUserDefaults;

// Plays one movie at a time on one receiver: owns the movie's playback session (HLS server and encoders) and
// the receiver session, keeps both matched to the movie, the chosen device, the movie's selected tracks and the
// transcoding settings, mirrors the receiver's state into `playing` and `position`, and tells its delegate (the
// player window) about failures, authentication requests, the end of the movie and quick play/pause toggles
// made on the receiver.
//
// Threads: main thread only, except remoteSession() and playbackSession(), which any thread may read. A session
// the player drops is cut off at once (no delegate, no signals, disconnected); sessions are released with
// deleteLater, so the player may drop one inside its own callbacks. The delegate and the selection history are weak.
// Made and owned by its window controller (a QObject child); tests make their own.
class KSTMoviePlayer final : public QObject, public KSTRemoteSessionDelegate
{
    Q_OBJECT
    Q_PROPERTY(bool playing READ isPlaying WRITE setPlaying NOTIFY playingChanged)
    Q_PROPERTY(double position READ position WRITE setPosition NOTIFY positionChanged)
    Q_PROPERTY(bool hasActiveSession READ hasActiveSession NOTIFY hasActiveSessionChanged)
    Q_PROPERTY(bool connecting READ isConnecting NOTIFY connectingChanged)
    Q_PROPERTY(bool loading READ isLoading NOTIFY loadingChanged)
    Q_PROPERTY(bool startingVideoStream READ isStartingVideoStream NOTIFY startingVideoStreamChanged)

public:
    // Makes a playback session for a loaded movie, or none with `error` set.
    using PlaybackSessionFactory =
        std::function<std::shared_ptr<KSTPlaybackSession>(const KSTMoviePtr &movie, KSTError *error)>;
    // A monotonic clock in nanoseconds.
    using Clock = std::function<quint64()>;

    // Settings are read from `defaults`, which must outlive the player.
    explicit KSTMoviePlayer(KSTUserDefaults &defaults, QObject *parent = nullptr);
    // Sets the movie to none first (which disconnects the receiver session).
    ~KSTMoviePlayer() override;

    // Seams: how playback sessions are made (by default serving on every interface) and the clock of the
    // external toggle detection.
    void setPlaybackSessionFactory(PlaybackSessionFactory factory);
    void setClock(Clock clock);
    // The probe the default sessions ask for a hardware encoder; none (the default) encodes in software. Must
    // outlive the player's sessions.
    void setHardwareEncoderProbe(KSTHardwareEncoderProbe *probe) { m_hardwareEncoderProbe = probe; }

    const KSTMoviePtr &movie() const { return m_movie; }
    // Takes the position from the movie's progress and rebuilds both sessions.
    void setMovie(const KSTMoviePtr &movie);
    const std::shared_ptr<KSTRemoteDevice> &remoteDevice() const { return m_remoteDevice; }
    // Follows the device's resolution from now on; a resolved device other than the session's replaces both
    // sessions.
    void setRemoteDevice(const std::shared_ptr<KSTRemoteDevice> &device);

    // The user wants playback to run; stays true while no receiver is connected yet.
    bool isPlaying() const { return m_playing; }
    void setPlaying(bool playing);
    void togglePlay() { setPlaying(!m_playing); }
    // Seconds; NaN until a movie is set. Setting it seeks an active session; non-finite values are ignored.
    double position() const { return m_position; }
    void setPosition(double seconds) { setPosition(seconds, true); }
    // Stops the receiver, clears `playing` and drops the playback session.
    void stop();
    // Rebuilds both sessions; `position` stays.
    void restartPlaybackAtCurrentPosition();
    void restartPlaybackFromBeginning();

    // Pause right after playback starts on the next newly connected session.
    bool shouldPauseOnNextConnect() const { return m_shouldPauseOnNextConnect; }
    void setShouldPauseOnNextConnect(bool pause) { m_shouldPauseOnNextConnect = pause; }

    // Copies; safe from any thread.
    std::shared_ptr<KSTRemoteSession> remoteSession() const;
    std::shared_ptr<KSTPlaybackSession> playbackSession() const;

    // Both must be QObjects; the player forgets them when they go.
    KSTRemoteDeviceSelectionHistory *selectionController() const;
    void setSelectionController(KSTRemoteDeviceSelectionHistory *controller);
    KSTMoviePlayerDelegate *delegate() const;
    void setDelegate(KSTMoviePlayerDelegate *delegate);

    // The error of the last failed connect (an unreachable receiver's excepted); never cleared.
    const std::optional<KSTError> &connectionError() const { return m_connectionError; }

    bool hasActiveSession() const;
    bool isConnecting() const { return sessionState() == KSTRemoteSession::State::Connecting; }
    bool isLoading() const { return sessionState() == KSTRemoteSession::State::Loading; }
    // Loading while the receiver has not yet fetched the master playlist.
    bool isStartingVideoStream() const;
    KSTAudioTrackPtr playbackAudioTrack() const;
    KSTVideoTrackPtr playbackVideoTrack() const;
    KSTSubtitleTrackPtr playbackSubtitleTrack() const;

    // KSTRemoteSessionDelegate
    void remoteSessionDidConnect(KSTRemoteSession &session) override;
    void remoteSessionDidFailToConnect(KSTRemoteSession &session, const KSTRemoteSessionFailure &failure) override;
    void remoteSessionDidReceiveError(KSTRemoteSession &session, const KSTRemoteSessionFailure &failure) override;
    void remoteSessionDidMoveToPosition(KSTRemoteSession &session, double seconds) override;
    void remoteSessionDidStop(KSTRemoteSession &session, bool atEnd) override;

signals:
    void movieChanged();
    void remoteDeviceChanged();
    void playingChanged(bool playing);
    void positionChanged(double position);
    void remoteSessionChanged();
    void playbackSessionChanged();
    void hasActiveSessionChanged();
    void connectingChanged();
    void loadingChanged();
    void startingVideoStreamChanged();
    void playbackTracksChanged();

private:
    void setPosition(double seconds, bool updateRemoteSession);
    void resetRemoteSession();
    void resetPlaybackSession();
    void playMovieWithCurrentRemoteSession();
    qint64 selectedSubtitleTrackIndexWithDefault() const;
    void reloadMovieForStart();
    void movieDidReload(const KSTMoviePtr &movie, bool loaded, const KSTError &error);
    void failStart(const KSTError &error);

    // Replaces the current session, cutting the old one off, and runs the state reaction as for a change from
    // the old session's state.
    void setRemoteSession(std::shared_ptr<KSTRemoteSession> session);
    void setPlaybackSession(std::shared_ptr<KSTPlaybackSession> session);
    void remoteSessionStateDidChange(std::optional<KSTRemoteSession::State> oldState, KSTRemoteSession::State newState);
    void announceSessionState();
    void remoteDeviceResolutionDidChange();
    bool sessionDeviceIsRemoteDevice() const;
    void userDefaultDidChange(const QString &key);
    KSTRemoteSession::State sessionState() const;
    bool isCurrent(const KSTRemoteSession &session) const { return &session == m_remoteSession.get(); }

    KSTUserDefaults &m_defaults;
    PlaybackSessionFactory m_playbackSessionFactory;
    KSTHardwareEncoderProbe *m_hardwareEncoderProbe = nullptr;
    Clock m_clock;

    // Main thread only.
    KSTMoviePtr m_movie;
    std::shared_ptr<KSTRemoteDevice> m_remoteDevice;
    bool m_playing = false;
    double m_position;
    bool m_shouldPauseOnNextConnect = false;
    KSTWeakDelegate<KSTRemoteDeviceSelectionHistory> m_selectionController;
    KSTWeakDelegate<KSTMoviePlayerDelegate> m_delegate;
    std::optional<KSTError> m_connectionError;
    // Why the last playback session could not be made.
    KSTError m_playbackSessionError;
    bool m_remoteSessionDidFailToConnect = false;
    // The device is being resolved again because no address of it answered; cleared by a connect.
    bool m_resolvingAfterUnreachable = false;
    quint64 m_lastExternalPlayingStateChange = 0;
    // A reload for the start runs on KSTBackgroundQueues::movieReloads(); its result counts only for the same load.
    quint64 m_reloadGeneration = 0;
    bool m_reloading = false;
    bool m_reloadedForStart = false;

    mutable std::mutex m_sessionMutex;
    // Guarded by m_sessionMutex for readers on other threads; written on the main thread only.
    std::shared_ptr<KSTRemoteSession> m_remoteSession;
    std::shared_ptr<KSTPlaybackSession> m_playbackSession;
};
