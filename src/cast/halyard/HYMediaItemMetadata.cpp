#include "cast/halyard/HYMediaItemMetadata.h"

#include <QJsonArray>

HYMediaItemMetadata::HYMediaItemMetadata(const QString &title)
    : m_title(title)
{
}

HYMediaItemMetadata::HYMediaItemMetadata(const QString &title, const QList<HYImage> &images)
    : m_title(title)
    , m_images(images)
{
}

QJsonObject HYMediaItemMetadata::dictionaryRepresentation() const
{
    QJsonObject json;
    if (m_title)
        json.insert("title", *m_title);
    if (m_images) {
        QJsonArray images;
        for (const HYImage &image : *m_images)
            images.append(image.dictionaryRepresentation());
        json.insert("images", images);
    }
    return json;
}
