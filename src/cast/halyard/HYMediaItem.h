#pragma once

#include "cast/halyard/HYMediaItemMetadata.h"
#include "cast/halyard/HYMediaTextTrackStyle.h"
#include "cast/halyard/HYMediaTrack.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// What a LOAD request plays: the media URL and type, its metadata, side tracks and subtitle style.
// Everything but the duration is fixed at creation; the duration follows the receiver's statuses.
class HYMediaItem final
{
public:
    enum StreamType : qint64 { StreamNone = 0, StreamBuffered = 1, StreamLive = 2, StreamUnknown = 3 };

    HYMediaItem(std::optional<QString> contentID, qint64 streamType, std::optional<QString> contentType,
                std::optional<HYMediaItemMetadata> metadata, const QList<HYMediaTrack> &mediaTracks,
                std::optional<HYMediaTextTrackStyle> textTrackStyle, double streamDuration = -1.0);

    const std::optional<QString> &contentID() const { return m_contentID; }
    qint64 streamType() const { return m_streamType; }
    const std::optional<QString> &contentType() const { return m_contentType; }
    const std::optional<HYMediaItemMetadata> &metadata() const { return m_metadata; }
    const QList<HYMediaTrack> &mediaTracks() const { return m_mediaTracks; }
    const std::optional<HYMediaTextTrackStyle> &textTrackStyle() const { return m_textTrackStyle; }
    // Seconds; -1.0 until the receiver reports a duration.
    double streamDuration() const { return m_streamDuration; }
    void setStreamDuration(double seconds) { m_streamDuration = seconds; }

    // The "media" object of a LOAD request: absent members and an empty track list are left out.
    QJsonObject dictionaryRepresentation() const;

    // "NONE", "BUFFERED", "LIVE", "UNKNOWN"; empty for other values.
    static QString stringForStreamType(qint64 streamType);

private:
    std::optional<QString> m_contentID;
    qint64 m_streamType;
    std::optional<QString> m_contentType;
    std::optional<HYMediaItemMetadata> m_metadata;
    QList<HYMediaTrack> m_mediaTracks;
    std::optional<HYMediaTextTrackStyle> m_textTrackStyle;
    double m_streamDuration;
};
