#pragma once

#include "cast/halyard/HYMediaItem.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QJsonValue>

// The receiver's media player as last reported, for the item whose LOAD created it.
class HYMediaStatus final
{
public:
    enum PlayerState : qint64 {
        PlayerStateUnknown = 0,
        PlayerStateIdle = 1,
        PlayerStatePlaying = 2,
        PlayerStatePaused = 3,
        PlayerStateBuffering = 4
    };
    enum IdleReason : qint64 {
        IdleReasonNone = 0,
        IdleReasonFinished = 1,
        IdleReasonCancelled = 2,
        IdleReasonInterrupted = 3,
        IdleReasonError = 4
    };

    explicit HYMediaStatus(const HYMediaItem &mediaItem);

    // The receiver's "mediaSessionId" as received (a number or a string), undefined when the last status
    // had none usable; requests that name the media session send it back unchanged.
    const QJsonValue &mediaSessionID() const { return m_mediaSessionID; }
    const HYMediaItem &mediaItem() const { return m_mediaItem; }
    double currentTime() const { return m_currentTime; }
    float playbackRate() const { return m_playbackRate; }
    float volume() const { return m_volume; }
    bool isMuted() const { return m_muted; }
    PlayerState playerState() const { return m_playerState; }
    IdleReason playerIdleReason() const { return m_playerIdleReason; }

    // Applies one status object of a MEDIA_STATUS. Every member is read, present or not: an absent or
    // ill-typed number reads as 0, an absent flag as false, an unknown text as 0. The duration changes only
    // with a finite "media.duration". Buffering within 1 s of the duration counts as the end of the stream.
    void setValuesWithDictionary(const QJsonObject &status);

    // The position now: the reported time, advanced by the elapsed time at the reported rate while playing.
    double approximateStreamPosition() const;

    static PlayerState mediaPlayerStateForString(const QString &text);
    static IdleReason playerIdleReasonForString(const QString &text);

private:
    QJsonValue m_mediaSessionID = QJsonValue::Undefined;
    HYMediaItem m_mediaItem;
    double m_currentTime = 0;
    float m_playbackRate = 0;
    float m_volume = 0;
    bool m_muted = false;
    PlayerState m_playerState = PlayerStateUnknown;
    IdleReason m_playerIdleReason = IdleReasonNone;
    QElapsedTimer m_lastUpdate;
};
