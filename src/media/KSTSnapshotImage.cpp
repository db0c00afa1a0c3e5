#include "media/KSTSnapshotImage.h"

std::unique_ptr<KSTSnapshotImage> KSTSnapshotImage::imageFromData(const QByteArray &bytes)
{
    QImage image;
    if (bytes.isEmpty() || !image.loadFromData(bytes))
        return nullptr;
    return std::make_unique<KSTSnapshotImage>(std::move(image), bytes);
}

KSTSnapshotImagePtr KSTSnapshotImage::fromData(const QByteArray &bytes)
{
    return imageFromData(bytes);
}

void KSTSnapshotImage::encodeWithCoder(KSTArchiver &coder) const
{
    coder.encodeData(QStringLiteral("bitmapImageData"), m_bitmapImageData);
}
