#include "cast/KSTChromecastSession.h"

#include "cast/KSTChromecastDevice.h"
#include "cast/KSTChromecastURL.h"
#include "cast/KSTMovieCastTracks.h"
#include "cast/halyard/HYCastNamespaces.h"
#include "media/KSTMovie.h"
#include "media/KSTSleepDelayHold.h"
#include "media/KSTSystemSleepMonitor.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "playback/KSTRemoteSessionDelegate.h"
#include "playback/KSTRemoteSessionFailure.h"
#include "streaming/KSTPlaybackSession.h"
#include "util/KSTLog.h"

#include <QJsonDocument>

#include <limits>

namespace {

constexpr qint64 kNoSubtitle = std::numeric_limits<qint64>::max();

KSTError sessionErrorFromCastError(const HYError &error)
{
    KSTError converted(error.domain, error.code, error.localizedDescription);
    if (!error.userInfo.isEmpty())
        converted.setUserInfoValue(QStringLiteral("reply"), error.userInfo.toVariantMap());
    return converted;
}

QString describe(const HYOptionalError &error)
{
    if (!error)
        return QStringLiteral("(none)");
    return QStringLiteral("%1 %2 %3")
        .arg(error->domain)
        .arg(error->code)
        .arg(QString::fromUtf8(QJsonDocument(error->userInfo).toJson(QJsonDocument::Compact)));
}

} // namespace

KSTChromecastSession::KSTChromecastSession(std::shared_ptr<KSTChromecastDevice> device,
                                           const KSTChromecastSessionSettings &settings, Options options,
                                           QObject *parent)
    : KSTRemoteSession(device, parent)
    , m_device(std::move(device))
    , m_settings(settings)
    , m_options(options)
    , m_deviceManager(std::make_unique<HYDeviceManager>(m_device, options.deviceManager))
    , m_localAddressLookup(options.localAddressTimeout)
{
    m_deviceManager->setDelegate(this);
    m_updateTimer.setInterval(options.statusPollInterval);
    QObject::connect(&m_updateTimer, &QTimer::timeout, this, [this] {
        if (m_mediaControlChannel)
            m_mediaControlChannel->requestMediaStatus();
    });
    m_sleepGraceTimer.setSingleShot(true);
    m_sleepGraceTimer.setInterval(options.sleepStopGrace);
    QObject::connect(&m_sleepGraceTimer, &QTimer::timeout, this, &KSTChromecastSession::releaseSleepDelay);
    QObject::connect(&KSTSystemSleepMonitor::shared(), &KSTSystemSleepMonitor::willSleep, this,
                     &KSTChromecastSession::systemWillSleep);
}

KSTChromecastSession::~KSTChromecastSession()
{
    // The manager may call us back while it closes; it must not find a half-destroyed delegate.
    m_deviceManager->setDelegate(nullptr);
}

bool KSTChromecastSession::connect()
{
    m_deviceManager->connect();
    changeState(State::Connecting);
    return true;
}

void KSTChromecastSession::disconnect()
{
    ++m_startAttempt;
    m_pendingStart.reset();
    m_deviceManager->disconnectAndStopApplication(true);
    changeState(State::Connected);
}

void KSTChromecastSession::updateRate(double rate)
{
    if (rate < 0.1) {
        changeState(State::Paused);
        if (m_mediaControlChannel)
            m_mediaControlChannel->pause();
        return;
    }
    changeState(State::Playing);
    if (m_mediaControlChannel) {
        m_mediaControlChannel->play();
        m_mediaControlChannel->requestMediaStatus();
    }
}

void KSTChromecastSession::updatePosition(double seconds)
{
    if ((state() == State::Playing || state() == State::Paused) && m_mediaControlChannel)
        m_mediaControlChannel->seekToTimeInterval(seconds);
}

void KSTChromecastSession::stop()
{
    // A start still waiting for its launch or address must not load anything later.
    ++m_startAttempt;
    m_pendingStart.reset();
    if (state() == State::Playing || state() == State::Paused) {
        if (m_mediaControlChannel)
            m_mediaControlChannel->stop();
        m_deviceManager->stopRunningApplication();
    }
    changeState(State::Stopped);
}

void KSTChromecastSession::playStartInterval(const std::shared_ptr<KSTPlaybackSession> &playbackSession, double seconds)
{
    playStartIntervalSelectedSubtitleIndex(playbackSession, seconds, kNoSubtitle);
}

void KSTChromecastSession::playStartIntervalSelectedSubtitleIndex(
    const std::shared_ptr<KSTPlaybackSession> &playbackSession, double seconds, qint64 subtitleIndex)
{
    KST_ASSERT(playbackSession, "Playing needs a playback session");
    changeState(State::Connecting);

    // One variant the receiver takes: AAC, or for receivers that need it MP3 announced in the mp4a.40 family.
    const bool serveAAC = m_settings.serveAAC;
    playbackSession->setServesAudioVariant(KSTTranscoderAudioCodec::MP3, !serveAAC);
    playbackSession->setServesAudioVariant(KSTTranscoderAudioCodec::AC3, false);
    playbackSession->setServesAudioVariant(KSTTranscoderAudioCodec::AAC, serveAAC);
    playbackSession->setMasqueradeMP3asAAC(!serveAAC);

    m_pendingStart = PendingStart{playbackSession, seconds, subtitleIndex, std::nullopt, false, false, std::nullopt};
    const quint64 attempt = ++m_startAttempt;
    // Both run at once; whichever answers last loads.
    // Both answer from objects this session owns: never after it is gone.
    m_deviceManager->launchApplication(
        HYDefaultMediaReceiverApplicationID,
        [this, attempt](const std::optional<HYApplication> &application, const HYOptionalError &error) {
            if (attempt == m_startAttempt)
                applicationDidLaunch(application, error);
        });
    if (attempt != m_startAttempt)
        return;
    m_localAddressLookup.lookUp(m_device->KSTRemoteDevice::netService(),
                                [this, attempt](const std::optional<QHostAddress> &address) {
                                    if (attempt == m_startAttempt)
                                        localAddressDidResolve(address);
                                });
}

void KSTChromecastSession::applicationDidLaunch(const std::optional<HYApplication> &application,
                                                const HYOptionalError &error)
{
    if (error || !application) {
        const HYError failure = error.value_or(HYError::withType(HYErrorCodeOther));
        KST_LOG_ERROR(KSTLogContextChromecast, this, "Error launching application: %s",
                      qUtf8Printable(describe(failure)));
        // No LOAD for this start, whatever the address lookup still brings.
        ++m_startAttempt;
        m_pendingStart.reset();
        // Reported before the stop: the player lets go of a stopped session, and with it of what it reports.
        if (KSTRemoteSessionDelegate *delegate = this->delegate())
            delegate->remoteSessionDidReceiveError(
                *this, {KSTRemoteSessionFailure::Reason::Refused, sessionErrorFromCastError(failure)});
        changeState(State::Stopped);
        return;
    }
    KST_LOG_INFO(KSTLogContextChromecast, this, "Did launch application: %s",
                 qUtf8Printable(application->applicationID().value_or(QString())));
    m_mediaControlChannel =
        HYCastChannel::make<HYMediaControlChannel>(*application, m_options.deviceManager.replyTimeout);
    m_mediaControlChannel->setDelegate(this);
    m_deviceManager->addChannel(m_mediaControlChannel.get());
    m_pendingStart->application = application;
    m_pendingStart->launched = true;
    loadWhenReady();
}

void KSTChromecastSession::localAddressDidResolve(const std::optional<QHostAddress> &address)
{
    m_pendingStart->addressKnown = true;
    // The cast connection itself runs on the same route: its local end is the next best answer.
    m_pendingStart->address = address ? address : m_deviceManager->localAddress();
    loadWhenReady();
}

void KSTChromecastSession::loadWhenReady()
{
    if (!m_pendingStart || !m_pendingStart->launched || !m_pendingStart->addressKnown)
        return;
    const PendingStart start = *std::exchange(m_pendingStart, std::nullopt);
    const std::shared_ptr<KSTPlaybackSession> playbackSession = start.playbackSession.lock();
    if (!playbackSession) {
        // The player dropped the presentation meanwhile; it starts anew with another session.
        KST_LOG_DEBUG(KSTLogContextChromecast, this, "The playback session went before it could be loaded");
        changeState(State::Stopped);
        return;
    }
    if (!start.address) {
        KST_LOG_ERROR(KSTLogContextChromecast, this, "No local address on the network of %s",
                      qUtf8Printable(m_device->name()));
        if (KSTRemoteSessionDelegate *delegate = this->delegate())
            delegate->remoteSessionDidReceiveError(
                *this,
                {KSTRemoteSessionFailure::Reason::Other,
                 KSTError(KSTChromecastSessionErrorDomain, KSTChromecastSessionErrorNoLocalAddress,
                          tr("Cannot find this computer’s address on the network of “%1”.").arg(m_device->name()))});
        changeState(State::Stopped);
        return;
    }
    changeState(State::Loading);
    if (!m_mediaControlChannel)
        return;

    const QUrl url = KSTChromecastURL::presentationURL(*start.address, playbackSession->serverPort());
    const QString urlString = url.toString();
    const bool wantsSubtitle =
        start.subtitleIndex != kNoSubtitle && quint64(start.subtitleIndex) != KSTMovieSubtitleTrackIndexOff;
    KST_LOG_INFO(KSTLogContextChromecast, this,
                 "Start playback for URL: %s, at interval: %f, selectedSubtitleIndex: %s", qUtf8Printable(urlString),
                 start.seconds, wantsSubtitle ? qUtf8Printable(QString::number(start.subtitleIndex)) : "(none)");

    const KSTMoviePtr &movie = playbackSession->movie();
    const HYMediaItemMetadata metadata(movie ? movie->title() : QString());
    std::optional<HYMediaTrack> track;
    if (wantsSubtitle && movie)
        track = KSTMovieCastTracks::hy_subtitleTrackForIndex(*movie, start.subtitleIndex, urlString);
    if (wantsSubtitle && !track) {
        KST_LOG_WARN(KSTLogContextChromecast, this, "No text subtitle track at index %lld: loading without one",
                     qlonglong(start.subtitleIndex));
    }
    std::optional<HYMediaTextTrackStyle> style;
    QList<HYMediaTrack> tracks;
    QList<qint64> activeTrackIDs;
    if (track) {
        tracks.append(*track);
        activeTrackIDs.append(track->identifier());
        style = HYMediaTextTrackStyle(HYColor{0, 0, 0, 0}, HYColor{0, 0, 0, 1}, HYMediaTextTrackStyle::EdgeOutline,
                                      std::nullopt, HYMediaTextTrackStyle::FontSansSerif, 1.0,
                                      HYMediaTextTrackStyle::FontStyleNormal, HYColor{1, 1, 1, 1});
    }
    const HYMediaItem item(urlString, HYMediaItem::StreamLive, QStringLiteral("application/vnd.apple.mpegurl"),
                           metadata, tracks, style);
    m_mediaControlChannel->loadMediaItem(item, true, start.seconds, activeTrackIDs);
}

void KSTChromecastSession::changeState(State newState)
{
    // Held from the start of a load until the session is spent, so that a sleep can still stop the receiver.
    if (isActiveState(newState) && !m_sleepDelayHold)
        m_sleepDelayHold = std::make_unique<KSTSleepDelayHold>();
    else if (!isActiveState(newState) && !m_flushingForSleep)
        m_sleepDelayHold.reset();
    if (newState == State::Playing)
        startUpdateTimer();
    else
        stopUpdateTimer();
    setState(newState);
}

void KSTChromecastSession::startUpdateTimer()
{
    if (!m_updateTimer.isActive())
        m_updateTimer.start();
}

void KSTChromecastSession::stopUpdateTimer()
{
    m_updateTimer.stop();
}

void KSTChromecastSession::systemWillSleep()
{
    const bool sendsStop = state() == State::Playing || state() == State::Paused;
    // The STOPs go out while the system waits for us; the connection closes once they are written.
    m_flushingForSleep = sendsStop && m_sleepDelayHold;
    stop();
    if (!m_flushingForSleep)
        return;
    m_sleepGraceTimer.start();
    m_deviceManager->disconnectAndStopApplication(false);
}

void KSTChromecastSession::releaseSleepDelay()
{
    m_flushingForSleep = false;
    m_sleepGraceTimer.stop();
    if (!isActive())
        m_sleepDelayHold.reset();
}

void KSTChromecastSession::deviceManagerDidConnectToDevice(HYDeviceManager *, HYDeviceContract *)
{
    KST_LOG_INFO(KSTLogContextChromecast, this, "Did connect to device: %s", qUtf8Printable(m_device->name()));
    setConnected(true);
    changeState(State::Connected);
    if (KSTRemoteSessionDelegate *delegate = this->delegate())
        delegate->remoteSessionDidConnect(*this);
}

void KSTChromecastSession::deviceManagerDidFailToConnect(HYDeviceManager *, const HYError &error)
{
    KST_LOG_DEBUG(KSTLogContextChromecast, this, "Device: %s, did fail to connect with error: %s",
                  qUtf8Printable(m_device->name()), qUtf8Printable(describe(error)));
    if (KSTRemoteSessionDelegate *delegate = this->delegate())
        delegate->remoteSessionDidFailToConnect(
            *this, {KSTRemoteSessionFailure::Reason::Other, sessionErrorFromCastError(error)});
}

void KSTChromecastSession::deviceManagerDidDisconnect(HYDeviceManager *, const HYOptionalError &error)
{
    KST_LOG_DEBUG(KSTLogContextChromecast, this, "Device: %s, did disconnect with error: %s",
                  qUtf8Printable(m_device->name()), qUtf8Printable(describe(error)));
    ++m_startAttempt;
    m_pendingStart.reset();
    changeState(State::Stopped);
    if (m_flushingForSleep)
        releaseSleepDelay();
}

void KSTChromecastSession::deviceManagerDidDisconnectFromApplication(HYDeviceManager *, const HYApplication &,
                                                                     const HYOptionalError &error)
{
    KST_LOG_DEBUG(KSTLogContextChromecast, this, "Did disconnect from application with error: %s",
                  qUtf8Printable(describe(error)));
    ++m_startAttempt;
    m_pendingStart.reset();
    changeState(State::Stopped);
}

void KSTChromecastSession::mediaControlChannelDidLoadMediaItem(HYMediaControlChannel *channel, const HYMediaItem &item)
{
    KST_LOG_INFO(KSTLogContextChromecast, this, "Did load media item: %s, activeTrackIds: (null)",
                 qUtf8Printable(
                     QString::fromUtf8(QJsonDocument(item.dictionaryRepresentation()).toJson(QJsonDocument::Compact))));
    channel->requestMediaStatus();
    startUpdateTimer();
}

void KSTChromecastSession::mediaControlChannelDidFailToLoadMediaItem(HYMediaControlChannel *, const HYMediaItem &,
                                                                     const HYError &error)
{
    KST_LOG_DEBUG(KSTLogContextChromecast, this, "Did fail to load media item: %s", qUtf8Printable(describe(error)));
    if (KSTRemoteSessionDelegate *delegate = this->delegate())
        delegate->remoteSessionDidReceiveError(
            *this, {KSTRemoteSessionFailure::Reason::Refused, sessionErrorFromCastError(error)});
    changeState(State::Stopped);
}

void KSTChromecastSession::mediaControlChannelDidReceiveMediaStatusUpdate(HYMediaControlChannel *channel,
                                                                          const HYMediaStatus *status)
{
    const HYMediaStatus::PlayerState playerState = status ? status->playerState() : HYMediaStatus::PlayerStateUnknown;
    if (playerState != m_playerState) {
        KST_LOG_DEBUG(KSTLogContextChromecast, this, "Player state changed: %s",
                      qUtf8Printable(stringForMediaPlayerState(playerState)));
        if (playerState == HYMediaStatus::PlayerStateIdle) {
            KST_LOG_DEBUG(KSTLogContextChromecast, this, "Idle reason: %s",
                          qUtf8Printable(stringForIdleReason(status->playerIdleReason())));
        }
    }
    m_playerState = playerState;
    if (KSTRemoteSessionDelegate *delegate = this->delegate()) {
        // Every idle status is a stop, not only the change to idle.
        if (playerState == HYMediaStatus::PlayerStateIdle)
            delegate->remoteSessionDidStop(*this, status->playerIdleReason() == HYMediaStatus::IdleReasonFinished);
        else
            delegate->remoteSessionDidMoveToPosition(*this, channel->approximateStreamPosition());
    }
    if (const std::optional<State> mapped = sessionStateForMediaPlayerState(playerState, state()))
        changeState(*mapped);
}

QString KSTChromecastSession::stringForMediaPlayerState(HYMediaStatus::PlayerState state)
{
    switch (state) {
    case HYMediaStatus::PlayerStateIdle:
        return QStringLiteral("IDLE");
    case HYMediaStatus::PlayerStatePlaying:
        return QStringLiteral("PLAYING");
    case HYMediaStatus::PlayerStatePaused:
        return QStringLiteral("PAUSED");
    case HYMediaStatus::PlayerStateBuffering:
        return QStringLiteral("BUFFERING");
    case HYMediaStatus::PlayerStateUnknown:
        break;
    }
    return QStringLiteral("UNKNOWN");
}

QString KSTChromecastSession::stringForIdleReason(HYMediaStatus::IdleReason reason)
{
    switch (reason) {
    case HYMediaStatus::IdleReasonFinished:
        return QStringLiteral("FINISHED");
    case HYMediaStatus::IdleReasonCancelled:
        return QStringLiteral("CANCELLED");
    case HYMediaStatus::IdleReasonInterrupted:
        return QStringLiteral("INTERRUPTED");
    case HYMediaStatus::IdleReasonError:
        return QStringLiteral("ERROR");
    case HYMediaStatus::IdleReasonNone:
        break;
    }
    return QStringLiteral("NONE");
}

std::optional<KSTRemoteSession::State>
KSTChromecastSession::sessionStateForMediaPlayerState(HYMediaStatus::PlayerState playerState, State currentState)
{
    switch (playerState) {
    case HYMediaStatus::PlayerStateIdle:
        return State::Stopped;
    case HYMediaStatus::PlayerStatePlaying:
        return State::Playing;
    case HYMediaStatus::PlayerStatePaused:
        // A receiver may report paused while it still buffers the start of a load.
        return currentState == State::Loading ? std::nullopt : std::optional<State>(State::Paused);
    case HYMediaStatus::PlayerStateBuffering:
        return State::Loading;
    case HYMediaStatus::PlayerStateUnknown:
        break;
    }
    return std::nullopt;
}
