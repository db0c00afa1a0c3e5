#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// A side track of a media item. Only text subtitle tracks are ever sent: whatever the type and subtype
// say, the JSON names "TEXT" and "SUBTITLES".
class HYMediaTrack final
{
public:
    enum Type : qint64 { TypeUnknown = 0, TypeText = 1, TypeAudio = 2, TypeVideo = 3 };
    enum Subtype : qint64 {
        SubtypeUnknown = 0,
        SubtypeSubtitles = 1,
        SubtypeCaptions = 2,
        SubtypeDescriptions = 3,
        SubtypeChapters = 4,
        SubtypeMetadata = 5,
    };

    HYMediaTrack(qint64 identifier, std::optional<QString> contentID, const QString &contentType, qint64 type,
                 qint64 subtype, std::optional<QString> name, std::optional<QString> languageCode);

    qint64 identifier() const { return m_identifier; }
    const std::optional<QString> &contentID() const { return m_contentID; }
    const QString &contentType() const { return m_contentType; }
    qint64 type() const { return m_type; }
    qint64 subtype() const { return m_subtype; }
    const std::optional<QString> &name() const { return m_name; }
    const std::optional<QString> &languageCode() const { return m_languageCode; }

    // {"trackId", "type": "TEXT", "subtype": "SUBTITLES", "trackContentType", "trackContentId"?, "name"?,
    // "language"?}: the optional members only when present.
    QJsonObject dictionaryRepresentation() const;

private:
    qint64 m_identifier;
    std::optional<QString> m_contentID;
    QString m_contentType;
    qint64 m_type;
    qint64 m_subtype;
    std::optional<QString> m_name;
    std::optional<QString> m_languageCode;
};
