#include "playback/KSTMoviePlayer.h"

#include "command/KSTCommandSettingsKeys.h"
#include "command/KSTFFMPEGTaskFactory.h"
#include "loading/KSTMovieLoader.h"
#include "playback/KSTMoviePlayerDelegate.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "playback/KSTRemoteDevice.h"
#include "playback/KSTRemoteDeviceSelectionHistory.h"
#include "playback/KSTRemoteSessionFailure.h"
#include "streaming/KSTPlaybackSession.h"
#include "streaming/KSTStreamingSettingsKeys.h"
#include "util/KSTBackgroundQueues.h"
#include "util/KSTLog.h"
#include "util/KSTMainThread.h"
#include "util/KSTUserDefaults.h"
#include "util/NVStopwatch.h"

#include <QPointer>

#include <cmath>
#include <limits>
#include <utility>

namespace {

// Receiver toggles closer than this are one external play/pause/play gesture.
constexpr double ExternalToggleInterval = 0.8;
// Position reports closer than this to the current position are noise.
constexpr double PositionTolerance = 0.1;

KSTError connectFailureError()
{
    return KSTError(KSTMoviePlayerError, 1, KSTMoviePlayer::tr("Could not connect to playback device."),
                    KSTMoviePlayer::tr("Please reset the device’s network connection and try again."));
}

} // namespace

KSTMoviePlayer::KSTMoviePlayer(KSTUserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_clock(&NVStopwatch::currentTicks)
    , m_position(std::numeric_limits<double>::quiet_NaN())
{
    m_playbackSessionFactory = [this](const KSTMoviePtr &movie, KSTError *error) {
        KSTPlaybackSessionSettings settings = KSTPlaybackSessionSettings::fromUserDefaults(m_defaults);
        settings.hardwareEncoderProbe = m_hardwareEncoderProbe;
        return std::shared_ptr<KSTPlaybackSession>(KSTPlaybackSession::initWithMovie(movie, settings, error));
    };
    QObject::connect(&m_defaults, &KSTUserDefaults::changed, this, &KSTMoviePlayer::userDefaultDidChange);
}

KSTMoviePlayer::~KSTMoviePlayer()
{
    setMovie(nullptr);
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    if (m_remoteSession) {
        m_remoteSession->QObject::disconnect(this);
        m_remoteSession->setDelegate(nullptr);
    }
}

void KSTMoviePlayer::setPlaybackSessionFactory(PlaybackSessionFactory factory)
{
    m_playbackSessionFactory = std::move(factory);
}

void KSTMoviePlayer::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void KSTMoviePlayer::setMovie(const KSTMoviePtr &movie)
{
    if (m_movie)
        QObject::disconnect(m_movie.get(), nullptr, this, nullptr);
    m_movie = movie;
    ++m_reloadGeneration; // a reload of the previous movie no longer counts
    m_reloading = false;
    if (m_movie) {
        for (auto signal : {&KSTMovie::selectedAudioTrackIndexChanged, &KSTMovie::selectedVideoTrackIndexChanged,
                            &KSTMovie::selectedSubtitleTrackIndexChanged})
            QObject::connect(m_movie.get(), signal, this, &KSTMoviePlayer::restartPlaybackAtCurrentPosition);
    }
    setPosition(m_movie ? m_movie->progress() : 0, false);
    resetRemoteSession();
    resetPlaybackSession();
    if (!m_movie && m_playing)
        setPlaying(false);
    emit movieChanged();
}

void KSTMoviePlayer::setRemoteDevice(const std::shared_ptr<KSTRemoteDevice> &device)
{
    if (m_remoteDevice)
        QObject::disconnect(m_remoteDevice.get(), nullptr, this, nullptr);
    m_remoteDevice = device;
    m_resolvingAfterUnreachable = false;
    if (m_remoteDevice)
        QObject::connect(m_remoteDevice.get(), &KSTRemoteDevice::hasResolutionChanged, this,
                         &KSTMoviePlayer::remoteDeviceResolutionDidChange);
    emit remoteDeviceChanged();
    remoteDeviceResolutionDidChange();
}

void KSTMoviePlayer::setPlaying(bool playing)
{
    m_playing = playing;
    if (const std::shared_ptr<KSTRemoteSession> session = m_remoteSession) {
        using State = KSTRemoteSession::State;
        const State state = session->state();
        if (session->isConnected()) {
            if (playing && state == State::Paused)
                session->updateRate(1.0);
            else if (!playing && state == State::Playing)
                session->updateRate(0.0);
            else if (playing && state == State::Connected)
                playMovieWithCurrentRemoteSession();
        } else if (playing && state != State::Connecting && state != State::Stopped) {
            // A spent session is never connected again: the replacement below makes a new one.
            session->connect();
        }
    }
    if (m_remoteSession && m_remoteSession->state() == KSTRemoteSession::State::Stopped)
        resetRemoteSession();
    // Without a session nothing would ever connect: the device is resolved again, which makes one.
    if (m_playing && !m_remoteSession && m_movie && m_remoteDevice)
        m_remoteDevice->resolve();
    if (m_remoteSessionDidFailToConnect) {
        m_playing = false;
        m_remoteSessionDidFailToConnect = false;
        if (KSTMoviePlayerDelegate *delegate = this->delegate())
            delegate->moviePlayerDidFailWithError(*this, connectFailureError());
        resetRemoteSession();
    }
    emit playingChanged(m_playing);
    emit startingVideoStreamChanged();
}

void KSTMoviePlayer::setPosition(double seconds, bool updateRemoteSession)
{
    // A report or request without a number (an HTTP movie's unknown duration) must not replace a known one.
    if (!std::isfinite(seconds))
        return;
    m_position = seconds;
    emit positionChanged(seconds);
    if (updateRemoteSession && hasActiveSession())
        m_remoteSession->updatePosition(seconds);
}

void KSTMoviePlayer::stop()
{
    if (const std::shared_ptr<KSTRemoteSession> session = m_remoteSession; session && session->isActive())
        session->stop();
    setPlaying(false);
    setPlaybackSession(nullptr);
}

void KSTMoviePlayer::restartPlaybackAtCurrentPosition()
{
    resetRemoteSession();
    resetPlaybackSession();
}

void KSTMoviePlayer::restartPlaybackFromBeginning()
{
    restartPlaybackAtCurrentPosition();
    setPosition(0);
}

std::shared_ptr<KSTRemoteSession> KSTMoviePlayer::remoteSession() const
{
    std::lock_guard lock(m_sessionMutex);
    return m_remoteSession;
}

std::shared_ptr<KSTPlaybackSession> KSTMoviePlayer::playbackSession() const
{
    std::lock_guard lock(m_sessionMutex);
    return m_playbackSession;
}

KSTRemoteDeviceSelectionHistory *KSTMoviePlayer::selectionController() const
{
    return m_selectionController.get();
}

void KSTMoviePlayer::setSelectionController(KSTRemoteDeviceSelectionHistory *controller)
{
    m_selectionController.reset(controller);
}

KSTMoviePlayerDelegate *KSTMoviePlayer::delegate() const
{
    return m_delegate.get();
}

void KSTMoviePlayer::setDelegate(KSTMoviePlayerDelegate *delegate)
{
    m_delegate.reset(delegate);
}

bool KSTMoviePlayer::hasActiveSession() const
{
    return m_remoteSession && m_remoteSession->isActive();
}

bool KSTMoviePlayer::isStartingVideoStream() const
{
    return isLoading() && !(m_playbackSession && m_playbackSession->isConnectivityConfirmed());
}

KSTAudioTrackPtr KSTMoviePlayer::playbackAudioTrack() const
{
    return m_playbackSession ? m_playbackSession->audioTrack() : nullptr;
}

KSTVideoTrackPtr KSTMoviePlayer::playbackVideoTrack() const
{
    return m_playbackSession ? m_playbackSession->videoTrack() : nullptr;
}

KSTSubtitleTrackPtr KSTMoviePlayer::playbackSubtitleTrack() const
{
    return m_playbackSession ? m_playbackSession->subtitleTrack() : nullptr;
}

KSTRemoteSession::State KSTMoviePlayer::sessionState() const
{
    return m_remoteSession ? m_remoteSession->state() : KSTRemoteSession::State::Connected;
}

void KSTMoviePlayer::resetRemoteSession()
{
    std::shared_ptr<KSTRemoteSession> session;
    if (m_movie && m_remoteDevice && m_remoteDevice->hasResolution())
        session = m_remoteDevice->newRemoteSession(m_defaults);
    setRemoteSession(session);
    if (!session)
        return;
    session->setDelegate(this);
    if (m_defaults.boolValue(KSTPlaybackSettingsKeys::EnableConnectOnLoad) || m_playing)
        m_remoteSessionDidFailToConnect = !session->connect();
}

void KSTMoviePlayer::resetPlaybackSession()
{
    std::shared_ptr<KSTPlaybackSession> session;
    m_playbackSessionError = KSTError();
    if (m_movie && !m_movie->needsReload())
        session = m_playbackSessionFactory(m_movie, &m_playbackSessionError);
    setPlaybackSession(std::move(session));
}

void KSTMoviePlayer::setRemoteSession(std::shared_ptr<KSTRemoteSession> session)
{
    std::shared_ptr<KSTRemoteSession> old;
    {
        std::lock_guard lock(m_sessionMutex);
        old = std::exchange(m_remoteSession, session);
    }
    std::optional<KSTRemoteSession::State> oldState;
    if (old) {
        // Cut the old session off before anything else: what it reports from now on reaches nobody.
        oldState = old->state();
        old->QObject::disconnect(this);
        old->setDelegate(nullptr);
        old->disconnect();
        // It may be reporting to us right now: dropping it deletes it later.
    }
    if (session) {
        KSTRemoteSession *raw = session.get();
        QObject::connect(raw, &KSTRemoteSession::stateChanged, this,
                         [this](KSTRemoteSession::State newState, KSTRemoteSession::State oldState) {
                             remoteSessionStateDidChange(oldState, newState);
                         });
    }
    emit remoteSessionChanged();
    remoteSessionStateDidChange(oldState, sessionState());
}

void KSTMoviePlayer::setPlaybackSession(std::shared_ptr<KSTPlaybackSession> session)
{
    std::shared_ptr<KSTPlaybackSession> old;
    {
        std::lock_guard lock(m_sessionMutex);
        old = std::exchange(m_playbackSession, session);
    }
    if (old)
        old->QObject::disconnect(this);
    if (session) {
        QObject::connect(session.get(), &KSTPlaybackSession::connectivityConfirmedChanged, this,
                         &KSTMoviePlayer::startingVideoStreamChanged);
        QObject::connect(session.get(), &KSTPlaybackSession::subtitleTrackChanged, this,
                         &KSTMoviePlayer::playbackTracksChanged);
    }
    emit playbackSessionChanged();
    emit playbackTracksChanged();
    emit startingVideoStreamChanged();
    // The replaced session stops its server and encoders here; its destructor does not wait.
}

void KSTMoviePlayer::remoteSessionStateDidChange(std::optional<KSTRemoteSession::State> oldState,
                                                 KSTRemoteSession::State newState)
{
    using State = KSTRemoteSession::State;
    if (oldState == State::Loading && newState == State::Playing && !m_playing && m_remoteSession)
        m_remoteSession->updateRate(0.0); // the user paused meanwhile, or a pause-on-connect
    const bool wasPlaying = m_playing;
    if (oldState == State::Paused && (newState == State::Loading || newState == State::Playing) && !m_playing)
        setPlaying(true);
    if ((newState == State::Paused || newState == State::Stopped) && m_playing)
        setPlaying(false);
    if (delegate()) {
        const bool externalToggle = (oldState == State::Paused && newState == State::Playing && !wasPlaying)
            || (oldState == State::Playing && newState == State::Paused && wasPlaying);
        if (externalToggle) {
            const quint64 now = m_clock();
            const quint64 last = std::exchange(m_lastExternalPlayingStateChange, now);
            if (last != 0 && NVStopwatch::secondsBetweenStartTime(last, now) < ExternalToggleInterval) {
                if (KSTMoviePlayerDelegate *delegate = this->delegate())
                    delegate->moviePlayerDidRecieveExternalPlayPausePlayChange(*this);
            }
        } else {
            m_lastExternalPlayingStateChange = 0;
        }
    }
    announceSessionState();
}

void KSTMoviePlayer::announceSessionState()
{
    emit hasActiveSessionChanged();
    emit connectingChanged();
    emit loadingChanged();
    emit startingVideoStreamChanged();
}

void KSTMoviePlayer::remoteDeviceResolutionDidChange()
{
    if (!m_remoteDevice || !m_remoteDevice->hasResolution() || sessionDeviceIsRemoteDevice())
        return;
    if (m_remoteSession)
        resetPlaybackSession();
    resetRemoteSession();
}

bool KSTMoviePlayer::sessionDeviceIsRemoteDevice() const
{
    if (!m_remoteSession)
        return false;
    const std::shared_ptr<KSTRemoteDevice> &device = m_remoteSession->device();
    if (!device)
        return false;
    if (device == m_remoteDevice || device->isEqual(*m_remoteDevice))
        return true;
    // Two receivers without an identity are not thereby the same one.
    const KSTRemoteDeviceAttributesPtr &ours = device->attributes();
    const KSTRemoteDeviceAttributesPtr &chosen = m_remoteDevice->attributes();
    const std::optional<QByteArray> ourID = ours ? ours->deviceID() : std::nullopt;
    const std::optional<QByteArray> chosenID = chosen ? chosen->deviceID() : std::nullopt;
    return ourID && chosenID && *ourID == *chosenID;
}

void KSTMoviePlayer::userDefaultDidChange(const QString &key)
{
    bool restart = false;
    if (key == KSTCommandSettingsKeys::TranscodeAllowH264Passthrough
        || key == KSTCommandSettingsKeys::TranscodeUseHardwareAcceleratedEncoding)
        restart = true;
    else if (key == KSTStreamingSettingsKeys::TranscodeBurnInTextSubtitles)
        restart = playbackSubtitleTrack() != nullptr;
    else
        restart = m_remoteDevice && m_remoteDevice->playbackRestartingSettingsKeys().contains(key);
    if (restart)
        restartPlaybackAtCurrentPosition();
}

void KSTMoviePlayer::playMovieWithCurrentRemoteSession()
{
    if (!m_movie || !m_remoteSession)
        return;
    if (m_movie->needsReload()) {
        if (m_reloadedForStart) {
            // Loaded a moment ago and wanting a reload again: another round would never end.
            failStart(KSTError(KSTMovieLoadingErrorDomain, 1, tr("The movie could not be loaded.")));
            return;
        }
        reloadMovieForStart();
        return;
    }
    if (KSTRemoteDeviceSelectionHistory *history = selectionController())
        history->addDeviceToSelectionHistory(m_remoteDevice);
    if (!m_playbackSession)
        resetPlaybackSession();
    if (!m_playbackSession) {
        // The server could not start: nothing to tell the receiver about.
        failStart(m_playbackSessionError);
        return;
    }
    const std::shared_ptr<KSTRemoteSession> session = m_remoteSession;
    const std::shared_ptr<KSTPlaybackSession> playbackSession = m_playbackSession;
    const KSTRemoteSession::StartOperations operations = session->startOperations();
    // A movie that played to its end plays again from the start: started at its end, the receiver would end at once.
    const double duration = m_movie->duration();
    if (!std::isfinite(m_position) || (duration > 0 && m_position >= duration))
        setPosition(0, false);
    const double seconds = m_position;
    const bool subtitlesOff = m_movie->selectedSubtitleTrackIndex() == KSTMovieSubtitleTrackIndexOff;
    if (operations.testFlag(KSTRemoteSession::StartIntervalWithSubtitle)
        && (!subtitlesOff || !operations.testFlag(KSTRemoteSession::StartInterval))) {
        session->playStartIntervalSelectedSubtitleIndex(playbackSession, seconds,
                                                        subtitlesOff ? std::numeric_limits<qint64>::max()
                                                                     : selectedSubtitleTrackIndexWithDefault());
    } else if (operations.testFlag(KSTRemoteSession::StartPosition)) {
        // An unknown or zero duration (HTTP movies) gives no fraction: start from the beginning.
        const double fraction = seconds / m_movie->duration();
        session->playStartPosition(playbackSession, std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0);
    } else {
        session->playStartInterval(playbackSession, seconds);
    }
}

qint64 KSTMoviePlayer::selectedSubtitleTrackIndexWithDefault() const
{
    const quint64 index = m_movie->selectedSubtitleTrackIndex();
    if (index == KSTMovieTrackIndexAutomatic)
        return m_movie->subtitleTracks().isEmpty() ? std::numeric_limits<qint64>::max() : 0;
    return qint64(index);
}

void KSTMoviePlayer::reloadMovieForStart()
{
    if (m_reloading)
        return;
    m_reloading = true;
    const quint64 generation = ++m_reloadGeneration;
    const KSTMoviePtr movie = m_movie;
    const QPointer<KSTMoviePlayer> self(this);
    // The settings outlive the player.
    KSTBackgroundQueues::shared().movieReloads().addOperationWithBlock(
        [self, movie, generation, &defaults = m_defaults] {
            KSTError error;
            const bool loaded = KSTMovieLoader(*movie).loadWithError(defaults, &error);
            // The player may be gone by the time the read ends: the call checks on the main thread.
            KSTMainThread::post([self, movie, generation, loaded, error] {
                if (self && self->m_reloadGeneration == generation)
                    self->movieDidReload(movie, loaded, error);
            });
        });
}

void KSTMoviePlayer::movieDidReload(const KSTMoviePtr &movie, bool loaded, const KSTError &error)
{
    m_reloading = false;
    // A pause or stop made during the read wins: nothing starts.
    if (movie != m_movie || !m_playing)
        return;
    if (!loaded) {
        failStart(error);
        return;
    }
    // Back to the start with the movie loaded; a movie that needs another reload then counts as a failure.
    m_reloadedForStart = true;
    setPlaying(true);
    m_reloadedForStart = false;
}

void KSTMoviePlayer::failStart(const KSTError &error)
{
    KST_LOG_ERROR(KSTLogContextGeneral, this, "Could not start playback: %s", qUtf8Printable(error.debugDescription()));
    setPlaying(false);
    if (KSTMoviePlayerDelegate *delegate = this->delegate())
        delegate->moviePlayerDidFailWithError(*this, error);
}

void KSTMoviePlayer::remoteSessionDidConnect(KSTRemoteSession &session)
{
    if (!isCurrent(session))
        return;
    m_resolvingAfterUnreachable = false;
    if (!m_movie || !m_playing)
        return; // a pause-on-connect waits for the connect that starts playback
    playMovieWithCurrentRemoteSession();
    if (m_shouldPauseOnNextConnect) {
        m_shouldPauseOnNextConnect = false;
        setPlaying(false);
    }
}

void KSTMoviePlayer::remoteSessionDidFailToConnect(KSTRemoteSession &session, const KSTRemoteSessionFailure &failure)
{
    if (!isCurrent(session))
        return;
    if (failure.reason == KSTRemoteSessionFailure::Reason::Unreachable) {
        // No address answered: drop the session and resolve again; the resolution makes the next one. When the
        // session of that resolution cannot connect either, the receiver is away: say so rather than go round.
        setRemoteSession(nullptr);
        if (!std::exchange(m_resolvingAfterUnreachable, true)) {
            if (m_remoteDevice)
                m_remoteDevice->resolve();
            return;
        }
        m_resolvingAfterUnreachable = false;
        if (m_playing)
            setPlaying(false);
        if (KSTMoviePlayerDelegate *delegate = this->delegate())
            delegate->moviePlayerDidFailWithError(*this, connectFailureError());
        return;
    }
    m_remoteSessionDidFailToConnect = true;
    m_connectionError = failure.error;
    // The user is waiting for this connection: tell now rather than at the next press.
    if (m_playing)
        setPlaying(false);
}

void KSTMoviePlayer::remoteSessionDidReceiveError(KSTRemoteSession &session, const KSTRemoteSessionFailure &failure)
{
    if (!isCurrent(session))
        return;
    KSTMoviePlayerDelegate *delegate = this->delegate();
    if (!delegate)
        return;
    using Reason = KSTRemoteSessionFailure::Reason;
    if (failure.reason == Reason::NeedsPassword || failure.reason == Reason::NeedsCode)
        delegate->moviePlayerNeedsAuthenticationForDevice(*this, session.device(),
                                                          failure.reason == Reason::NeedsPassword);
    else
        delegate->moviePlayerDidFailWithError(*this, failure.error);
}

void KSTMoviePlayer::remoteSessionDidMoveToPosition(KSTRemoteSession &session, double seconds)
{
    if (!isCurrent(session) || !std::isfinite(seconds))
        return;
    if (session.state() != KSTRemoteSession::State::Playing && session.state() != KSTRemoteSession::State::Paused)
        return;
    // Without a known position any report is better than none.
    if (!std::isfinite(m_position) || std::abs(seconds - m_position) > PositionTolerance)
        setPosition(seconds, false);
}

void KSTMoviePlayer::remoteSessionDidStop(KSTRemoteSession &session, bool atEnd)
{
    if (!isCurrent(session))
        return;
    if (atEnd) {
        resetRemoteSession();
        if (m_movie)
            setPosition(m_movie->duration(), false);
        if (KSTMoviePlayerDelegate *delegate = this->delegate())
            delegate->moviePlayerDidFinish(*this);
        return;
    }
    if (m_playing)
        setPlaying(false);
    resetRemoteSession();
}
