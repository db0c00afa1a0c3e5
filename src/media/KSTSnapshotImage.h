#pragma once

#include <QByteArray>
#include <QCborMap>
#include <QImage>

#include <memory>

#include "util/KSTArchiver.h"

class KSTSnapshotImage;
using KSTSnapshotImagePtr = std::shared_ptr<const KSTSnapshotImage>;

// A still frame of a movie that keeps the encoded bytes it was made from, so it archives as exactly those bytes.
// An immutable value; made on a snapshot worker and handed to the main thread.
class KSTSnapshotImage final : public KSTCoding
{
public:
    // Null when the bytes are empty or no image.
    static KSTSnapshotImagePtr fromData(const QByteArray &bytes);
    static std::unique_ptr<KSTSnapshotImage> imageFromData(const QByteArray &bytes);

    const QImage &image() const { return m_image; }
    const QByteArray &bitmapImageData() const { return m_bitmapImageData; }

    QString archiveClassName() const override { return QStringLiteral("KSTSnapshotImage"); }
    // Only "bitmapImageData", the bytes.
    void encodeWithCoder(KSTArchiver &coder) const override;
    // Decoded through fromData() (see KSTTrack::registerArchiveClasses): bytes that are no image decode as null.

    KSTSnapshotImage(QImage image, QByteArray bytes)
        : m_image(std::move(image))
        , m_bitmapImageData(std::move(bytes))
    {
    }

private:
    QImage m_image;
    QByteArray m_bitmapImageData;
};
