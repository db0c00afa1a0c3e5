#include "cast/halyard/HYMediaStatus.h"

#include <cmath>

namespace {

// The largest integer a JSON number (a double) holds exactly; larger ones cannot identify a session.
constexpr double kLargestExactInteger = 9007199254740992.0;

double finiteNumber(const QJsonValue &value)
{
    const double number = value.toDouble(0.0);
    return std::isfinite(number) ? number : 0.0;
}

QJsonValue usableSessionID(const QJsonValue &value)
{
    if (value.isString())
        return value;
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (std::isfinite(number) && std::trunc(number) == number && std::abs(number) <= kLargestExactInteger)
            return value;
    }
    return QJsonValue::Undefined;
}

} // namespace

HYMediaStatus::HYMediaStatus(const HYMediaItem &mediaItem)
    : m_mediaItem(mediaItem)
{
}

void HYMediaStatus::setValuesWithDictionary(const QJsonObject &status)
{
    const QJsonObject volume = status.value(QLatin1String("volume")).toObject();
    m_mediaSessionID = usableSessionID(status.value(QLatin1String("mediaSessionId")));
    m_currentTime = finiteNumber(status.value(QLatin1String("currentTime")));
    m_playbackRate = float(finiteNumber(status.value(QLatin1String("playbackRate"))));
    m_volume = float(finiteNumber(volume.value(QLatin1String("level"))));
    m_muted = volume.value(QLatin1String("muted")).toBool(false);
    m_playerState = mediaPlayerStateForString(status.value(QLatin1String("playerState")).toString());
    m_playerIdleReason = playerIdleReasonForString(status.value(QLatin1String("idleReason")).toString());

    // Live streams report "duration": null; only a real number replaces the known duration.
    const QJsonValue duration = status.value(QLatin1String("media")).toObject().value(QLatin1String("duration"));
    if (duration.isDouble() && std::isfinite(duration.toDouble()))
        m_mediaItem.setStreamDuration(duration.toDouble());

    // Receivers often stall in buffering at the very end of an HLS stream instead of going idle.
    if (m_playerState == PlayerStateBuffering && std::abs(m_mediaItem.streamDuration() - m_currentTime) < 1.0) {
        m_playerState = PlayerStateIdle;
        m_playerIdleReason = IdleReasonFinished;
    }
    m_lastUpdate.start();
}

double HYMediaStatus::approximateStreamPosition() const
{
    if (m_playerState != PlayerStatePlaying || !m_lastUpdate.isValid())
        return m_currentTime;
    return m_currentTime + double(m_lastUpdate.elapsed()) / 1000.0 * double(m_playbackRate);
}

HYMediaStatus::PlayerState HYMediaStatus::mediaPlayerStateForString(const QString &text)
{
    if (text == u"IDLE")
        return PlayerStateIdle;
    if (text == u"PLAYING")
        return PlayerStatePlaying;
    if (text == u"PAUSED")
        return PlayerStatePaused;
    if (text == u"BUFFERING")
        return PlayerStateBuffering;
    return PlayerStateUnknown;
}

HYMediaStatus::IdleReason HYMediaStatus::playerIdleReasonForString(const QString &text)
{
    if (text == u"FINISHED")
        return IdleReasonFinished;
    if (text == u"CANCELLED")
        return IdleReasonCancelled;
    if (text == u"INTERRUPTED")
        return IdleReasonInterrupted;
    if (text == u"ERROR")
        return IdleReasonError;
    return IdleReasonNone;
}
