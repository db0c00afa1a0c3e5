#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// An image of a media item (cover art), as sent in a LOAD request.
class HYImage final
{
public:
    HYImage() = default;
    explicit HYImage(const QString &url, double width = 0, double height = 0);

    const std::optional<QString> &url() const { return m_url; }
    double width() const { return m_width; }
    double height() const { return m_height; }

    // {"url"?, "width", "height"}: the URL only when present, the sizes always.
    QJsonObject dictionaryRepresentation() const;

private:
    std::optional<QString> m_url;
    double m_width = 0;
    double m_height = 0;
};
