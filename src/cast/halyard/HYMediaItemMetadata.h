#pragma once

#include "cast/halyard/HYImage.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// Title and images of a media item.
class HYMediaItemMetadata final
{
public:
    HYMediaItemMetadata() = default;
    explicit HYMediaItemMetadata(const QString &title);
    HYMediaItemMetadata(const QString &title, const QList<HYImage> &images);

    const std::optional<QString> &title() const { return m_title; }
    const std::optional<QList<HYImage>> &images() const { return m_images; }

    // {"title"?, "images"?}: "images" whenever a list was given, an empty one included.
    QJsonObject dictionaryRepresentation() const;

private:
    std::optional<QString> m_title;
    std::optional<QList<HYImage>> m_images;
};
