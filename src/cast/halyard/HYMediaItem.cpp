#include "cast/halyard/HYMediaItem.h"

#include <QJsonArray>

HYMediaItem::HYMediaItem(std::optional<QString> contentID, qint64 streamType, std::optional<QString> contentType,
                         std::optional<HYMediaItemMetadata> metadata, const QList<HYMediaTrack> &mediaTracks,
                         std::optional<HYMediaTextTrackStyle> textTrackStyle, double streamDuration)
    : m_contentID(std::move(contentID))
    , m_streamType(streamType)
    , m_contentType(std::move(contentType))
    , m_metadata(std::move(metadata))
    , m_mediaTracks(mediaTracks)
    , m_textTrackStyle(std::move(textTrackStyle))
    , m_streamDuration(streamDuration)
{
}

QJsonObject HYMediaItem::dictionaryRepresentation() const
{
    QJsonObject json;
    if (m_contentID)
        json.insert("contentId", *m_contentID);
    if (const QString streamType = stringForStreamType(m_streamType); !streamType.isEmpty())
        json.insert("streamType", streamType);
    if (m_contentType)
        json.insert("contentType", *m_contentType);
    if (m_metadata)
        json.insert("metadata", m_metadata->dictionaryRepresentation());
    if (!m_mediaTracks.isEmpty()) {
        QJsonArray tracks;
        for (const HYMediaTrack &track : m_mediaTracks)
            tracks.append(track.dictionaryRepresentation());
        json.insert("tracks", tracks);
    }
    if (m_textTrackStyle)
        json.insert("textTrackStyle", m_textTrackStyle->dictionaryRepresentation());
    return json;
}

QString HYMediaItem::stringForStreamType(qint64 streamType)
{
    switch (streamType) {
    case StreamNone:
        return QStringLiteral("NONE");
    case StreamBuffered:
        return QStringLiteral("BUFFERED");
    case StreamLive:
        return QStringLiteral("LIVE");
    case StreamUnknown:
        return QStringLiteral("UNKNOWN");
    default:
        return {};
    }
}
