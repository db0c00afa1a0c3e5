/*
 * Holds one side track of a media item and writes it as the receiver's track JSON.
 */
#include "cast/halyard/HYMediaTrack.h"

HYMediaTrack::HYMediaTrack(qint64 identifier, std::optional<QString> contentID, const QString &contentType, qint64 type,
                           qint64 subtype, std::optional<QString> name, std::optional<QString> languageCode)
    : m_identifier(identifier)
    , m_contentID(std::move(contentID))
    , m_contentType(contentType)
    , m_type(type)
    , m_subtype(subtype)
    , m_name(std::move(name))
    , m_languageCode(std::move(languageCode))
{
}

QJsonObject HYMediaTrack::dictionaryRepresentation() const
{
    QJsonObject json{
        {"trackId", m_identifier},
        {"type", "TEXT"},
        {"subtype", "SUBTITLES"},
        {"trackContentType", m_contentType},
    };
    // Absent optional members are left out rather than sent as null. A present but empty string is
    // still sent.
    if (m_contentID)
        json.insert("trackContentId", *m_contentID);
    if (m_name)
        json.insert("name", *m_name);
    if (m_languageCode)
        json.insert("language", *m_languageCode);
    return json;
}
