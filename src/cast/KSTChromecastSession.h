#pragma once

#include "cast/KSTChromecastLocalAddressLookup.h"
#include "cast/KSTChromecastSessionSettings.h"
#include "cast/halyard/HYDeviceManager.h"
#include "cast/halyard/HYMediaControlChannel.h"
#include "cast/halyard/HYMediaStatus.h"
#include "playback/KSTRemoteSession.h"

#include <QHostAddress>
#include <QLatin1StringView>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

class KSTChromecastDevice;
class KSTSleepDelayHold;

// Errors of the Chromecast session itself; receiver errors keep the cast client's domain.
inline constexpr QLatin1StringView KSTChromecastSessionErrorDomain{"KSTChromecastSessionErrorDomain"};

enum KSTChromecastSessionErrorCode : int {
    // Neither the short extra connection nor the cast connection told us our address on the receiver's network.
    KSTChromecastSessionErrorNoLocalAddress = 1,
};

// The session's timings; the defaults are the real ones, tests shorten them.
struct KSTChromecastSessionOptions
{
    HYDeviceManagerOptions deviceManager;
    // The media-status poll while playing.
    std::chrono::milliseconds statusPollInterval{1000};
    std::chrono::milliseconds localAddressTimeout = KSTChromecastLocalAddressLookup::kDefaultTimeout;
    // How long the system's sleep waits at most for our STOP frames to go out.
    std::chrono::milliseconds sleepStopGrace{1000};
};

// The receiver session for a cast receiver. It connects a device manager to the receiver, launches or joins the default
// media receiver, finds this computer's address on the route to the receiver, loads the playback session's HLS
// presentation (with one WebVTT track when asked), polls the media status while playing, mirrors the receiver's player
// state and position to its delegate, and stops the receiver when the system goes to sleep.
//
// Owns the device manager, the media channel and the address lookup; holds the device; the delegate (the movie player)
// and the playback session are held weakly. While active it holds logind's sleep delay. Main thread only. Every
// delegate call may retire or release the session; sessions go with deleteLater (KSTRemoteSession::create), so the
// session and what it owns are still there when such a call returns. A replaced media channel is closed at once and
// deleted later.
class KSTChromecastSession final : public KSTRemoteSession,
                                   public HYDeviceManagerDelegate,
                                   public HYMediaControlChannelDelegate
{
    Q_OBJECT

public:
    using Options = KSTChromecastSessionOptions;

    // `settings` are read by whoever starts the session.
    KSTChromecastSession(std::shared_ptr<KSTChromecastDevice> device, const KSTChromecastSessionSettings &settings,
                         Options options = {}, QObject *parent = nullptr);
    ~KSTChromecastSession() override;

    bool connect() override;
    // Stops the receiver application, closes the connection once that is written, and moves to State::Connected.
    void disconnect() override;
    // Below 0.1 pauses; anything else plays and asks for the status.
    void updateRate(double rate) override;
    // Seeks while playing or paused; does nothing otherwise.
    void updatePosition(double seconds) override;
    // Sends media STOP and stops the application while playing or paused; State::Stopped in every case.
    void stop() override;

    StartOperations startOperations() const override { return StartInterval | StartIntervalWithSubtitle; }
    void playStartInterval(const std::shared_ptr<KSTPlaybackSession> &playbackSession, double seconds) override;
    // Launches or joins the media receiver and looks up our address at once, then loads "http://<address>:<port>/". The
    // not-found value and the "subtitles off" index show no subtitle; so does an index the movie has no text track for
    // (with a warning).
    void playStartIntervalSelectedSubtitleIndex(const std::shared_ptr<KSTPlaybackSession> &playbackSession,
                                                double seconds, qint64 subtitleIndex) override;

    HYDeviceManager &deviceManager() const { return *m_deviceManager; }
    // The receiver's player state of the last media status.
    HYMediaStatus::PlayerState playerState() const { return m_playerState; }
    // The delay of the system's sleep is held (while active, and after a sleep until the STOPs are out).
    bool holdsSleepDelay() const { return m_sleepDelayHold != nullptr; }

    // HYDeviceManagerDelegate
    void deviceManagerDidConnectToDevice(HYDeviceManager *manager, HYDeviceContract *device) override;
    void deviceManagerDidFailToConnect(HYDeviceManager *manager, const HYError &error) override;
    void deviceManagerDidDisconnect(HYDeviceManager *manager, const HYOptionalError &error) override;
    void deviceManagerDidDisconnectFromApplication(HYDeviceManager *manager, const HYApplication &application,
                                                   const HYOptionalError &error) override;

    // HYMediaControlChannelDelegate
    void mediaControlChannelDidLoadMediaItem(HYMediaControlChannel *channel, const HYMediaItem &item) override;
    void mediaControlChannelDidFailToLoadMediaItem(HYMediaControlChannel *channel, const HYMediaItem &item,
                                                   const HYError &error) override;
    void mediaControlChannelDidReceiveMediaStatusUpdate(HYMediaControlChannel *channel,
                                                        const HYMediaStatus *status) override;

    static QString stringForMediaPlayerState(HYMediaStatus::PlayerState state);
    static QString stringForIdleReason(HYMediaStatus::IdleReason reason);
    // The session state a receiver player state leads to; none leaves the state as it is.
    static std::optional<State> sessionStateForMediaPlayerState(HYMediaStatus::PlayerState playerState,
                                                                State currentState);

private:
    // What play… started, until both the launch and the address lookup have answered.
    struct PendingStart
    {
        std::weak_ptr<KSTPlaybackSession> playbackSession;
        double seconds = 0;
        qint64 subtitleIndex = 0;
        std::optional<HYApplication> application;
        bool launched = false;
        bool addressKnown = false;
        std::optional<QHostAddress> address;
    };

    // Every change of state goes through here: the poll runs exactly while playing, the sleep delay is held while
    // active.
    void changeState(State state);
    void applicationDidLaunch(const std::optional<HYApplication> &application, const HYOptionalError &error);
    void localAddressDidResolve(const std::optional<QHostAddress> &address);
    // Runs once both have answered.
    void loadWhenReady();
    void startUpdateTimer();
    void stopUpdateTimer();
    void systemWillSleep();
    void releaseSleepDelay();

    const std::shared_ptr<KSTChromecastDevice> m_device;
    const KSTChromecastSessionSettings m_settings;
    const Options m_options;
    std::unique_ptr<HYDeviceManager> m_deviceManager;
    HYCastChannelPtr<HYMediaControlChannel> m_mediaControlChannel;
    KSTChromecastLocalAddressLookup m_localAddressLookup;
    std::optional<PendingStart> m_pendingStart;
    // Numbers the starts, so that answers to a start that was stopped or replaced are dropped.
    quint64 m_startAttempt = 0;
    HYMediaStatus::PlayerState m_playerState = HYMediaStatus::PlayerStateUnknown;
    QTimer m_updateTimer;
    std::unique_ptr<KSTSleepDelayHold> m_sleepDelayHold;
    // Set after a sleep stopped playback: the hold stays until the STOPs are out or the grace time passed.
    bool m_flushingForSleep = false;
    QTimer m_sleepGraceTimer;
};
