#include "cast/halyard/HYMediaControlChannel.h"

#include "cast/halyard/HYVolumeMessage.h"

#include <QJsonArray>

HYMediaControlChannel::HYMediaControlChannel(const HYApplication &application, std::chrono::milliseconds replyTimeout,
                                             QObject *parent)
    : HYRequestResponseChannel(HYCastNamespace::media, application.sourceID(),
                               application.transportID().value_or(QString()), replyTimeout, parent)
    , m_application(application)
{
}

void HYMediaControlChannel::loadMediaItem(const HYMediaItem &item, bool autoplay, double playPosition,
                                          const QList<qint64> &activeTrackIDs)
{
    QJsonArray trackIDs;
    for (qint64 trackID : activeTrackIDs)
        trackIDs.append(trackID);
    const QJsonObject payload{
        {"type", "LOAD"},
        {"autoplay", autoplay},
        {"currentTime", playPosition},
        {"media", item.dictionaryRepresentation()},
        {"activeTrackIds", trackIDs},
    };
    // Completions run from this channel only: it is there.
    sendMessage(payload, [this, item](const std::optional<QJsonObject> &reply, const HYOptionalError &error) {
        auto *delegate = weakDelegate().as<HYMediaControlChannelDelegate>();
        if (error) {
            if (delegate)
                delegate->mediaControlChannelDidFailToLoadMediaItem(this, item, *error);
            return;
        }
        m_mediaStatus.emplace(item);
        updateMediaStatusForMessage(reply);
        if (auto *after = weakDelegate().as<HYMediaControlChannelDelegate>())
            after->mediaControlChannelDidLoadMediaItem(this, item);
    });
}

void HYMediaControlChannel::play()
{
    sendSessionCommand({{"type", "PLAY"}});
}

void HYMediaControlChannel::pause()
{
    sendSessionCommand({{"type", "PAUSE"}});
}

void HYMediaControlChannel::stop()
{
    sendSessionCommand({{"type", "STOP"}});
}

void HYMediaControlChannel::requestMediaStatus()
{
    sendSessionCommand({{"type", "GET_STATUS"}});
}

void HYMediaControlChannel::seekToTimeInterval(double seconds)
{
    sendSessionCommand({{"type", "SEEK"}, {"currentTime", seconds}});
}

void HYMediaControlChannel::setStreamVolume(float level)
{
    sendSessionCommand(HYVolumeMessage::setLevel(level));
}

void HYMediaControlChannel::setStreamMuted(bool muted)
{
    sendSessionCommand(HYVolumeMessage::setMuted(muted));
}

void HYMediaControlChannel::setActiveTrackIDs(const QList<qint64> &trackIDs)
{
    QJsonArray array;
    for (qint64 trackID : trackIDs)
        array.append(trackID);
    sendSessionCommand({{"type", "EDIT_TRACKS_INFO"}, {"activeTrackIds", array}});
}

void HYMediaControlChannel::sendSessionCommand(QJsonObject payload)
{
    if (!m_mediaStatus || m_mediaStatus->mediaSessionID().isUndefined())
        return;
    payload.insert("mediaSessionId", m_mediaStatus->mediaSessionID());
    sendMessage(payload);
}

double HYMediaControlChannel::approximateStreamPosition() const
{
    return m_mediaStatus ? m_mediaStatus->approximateStreamPosition() : 0.0;
}

void HYMediaControlChannel::didReceiveMessage(const HYCastMessageProto &message,
                                              const std::optional<QJsonObject> &contents)
{
    HYRequestResponseChannel::didReceiveMessage(message, contents);
    if (contents && contents->value("type").toString() == u"MEDIA_STATUS")
        updateMediaStatusForMessage(contents);
}

void HYMediaControlChannel::updateMediaStatusForMessage(const std::optional<QJsonObject> &contents)
{
    const QJsonArray statuses = contents ? contents->value("status").toArray() : QJsonArray();
    const QJsonValue first = statuses.isEmpty() ? QJsonValue() : statuses.first();
    if (m_mediaStatus && first.isObject())
        m_mediaStatus->setValuesWithDictionary(first.toObject());
    if (auto *delegate = weakDelegate().as<HYMediaControlChannelDelegate>())
        delegate->mediaControlChannelDidReceiveMediaStatusUpdate(this, m_mediaStatus ? &*m_mediaStatus : nullptr);
}
