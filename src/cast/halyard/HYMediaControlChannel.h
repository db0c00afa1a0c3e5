#pragma once

#include "cast/halyard/HYApplication.h"
#include "cast/halyard/HYMediaItem.h"
#include "cast/halyard/HYMediaStatus.h"
#include "cast/halyard/HYRequestResponseChannel.h"

#include <optional>

class HYMediaControlChannel;

// Told of loads and media statuses. Any of these calls may destroy the channel.
class HYMediaControlChannelDelegate : public HYCastChannelDelegate
{
public:
    virtual void mediaControlChannelDidLoadMediaItem(HYMediaControlChannel *, const HYMediaItem &) {}
    virtual void mediaControlChannelDidFailToLoadMediaItem(HYMediaControlChannel *, const HYMediaItem &,
                                                           const HYError &)
    {
    }
    // The channel's status after a MEDIA_STATUS arrived; null before any LOAD succeeded.
    virtual void mediaControlChannelDidReceiveMediaStatusUpdate(HYMediaControlChannel *, const HYMediaStatus *) {}
};

// The media conversation with one receiver application: LOAD and the playback commands, and the last
// media status the application reported. Commands that name the media session are sent only once a
// status has given one.
//
// Threads: main thread only. Owned by its user (the Chromecast session) in an HYCastChannelPtr; the delegate is
// held weakly.
class HYMediaControlChannel final : public HYRequestResponseChannel
{
    Q_OBJECT

public:
    explicit HYMediaControlChannel(const HYApplication &application,
                                   std::chrono::milliseconds replyTimeout = kDefaultReplyTimeout,
                                   QObject *parent = nullptr);

    const HYApplication &application() const { return m_application; }
    const std::optional<HYMediaStatus> &mediaStatus() const { return m_mediaStatus; }

    // A reply with a status makes a fresh status for the item and reports status, load, status; an error
    // reply (or no reply in time) reports the failure and keeps the previous status.
    void loadMediaItem(const HYMediaItem &item, bool autoplay, double playPosition = 0.0,
                       const QList<qint64> &activeTrackIDs = {});
    void play();
    void pause();
    void stop();
    void requestMediaStatus();
    void seekToTimeInterval(double seconds);
    // Halyard's operations on the loaded stream, for a sender that changes its volume or tracks while it plays;
    // Kestro calls none of them (it chooses the tracks when it loads the media). Levels are limited to 0..1.
    void setStreamVolume(float level);
    void setStreamMuted(bool muted);
    void setActiveTrackIDs(const QList<qint64> &trackIDs);

    // The reported position advanced by the time since, while playing; 0 without a status.
    double approximateStreamPosition() const;

    void didReceiveMessage(const HYCastMessageProto &message, const std::optional<QJsonObject> &contents) override;

private:
    void sendSessionCommand(QJsonObject payload);
    void updateMediaStatusForMessage(const std::optional<QJsonObject> &contents);

    HYApplication m_application;
    std::optional<HYMediaStatus> m_mediaStatus;
};
