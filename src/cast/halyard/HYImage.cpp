#include "cast/halyard/HYImage.h"

HYImage::HYImage(const QString &url, double width, double height)
    : m_url(url)
    , m_width(width)
    , m_height(height)
{
}

QJsonObject HYImage::dictionaryRepresentation() const
{
    QJsonObject json{{"width", m_width}, {"height", m_height}};
    if (m_url)
        json.insert("url", *m_url);
    return json;
}
