#pragma once

#include <QSizeF>

#include "media/KSTTrack.h"

class KSTVideoTrack;
using KSTVideoTrackPtr = std::shared_ptr<const KSTVideoTrack>;
using KSTVideoTrackList = QList<KSTVideoTrackPtr>;

// The video-specific fields as the prober gives them.
struct KSTVideoTrackFields
{
    QString codecTag;          // avc1, XVID, …
    QSizeF dimensions;         // coded picture size in pixels
    qint64 rotation = 0;       // degrees, a multiple of 90, possibly negative
    QString pixelFormat;       // yuv420p, …
    QString colorMatrix;       // bt709, …
    QString sampleAspectRatio; // "1:1", "4:3", …
    // Seconds from the movie's start (the container's) to its first picture: pictures that start after the sound.
    // Not archived: every opening probes again.
    double firstPictureTime = 0;
    // Key pictures that are no IDR pictures, with leading pictures that refer to the GOP before: a segment that
    // starts there cannot be decoded alone, so such a stream is never copied. Not archived, as above.
    bool openGOP = false;
    // The longest time the probe saw between key pictures (or from the last one to the end), 0 when it saw none:
    // where a player enters a copied stream it shows pictures only from the next key picture on. Not archived.
    double keyPictureInterval = 0;
};

// A video stream.
class KSTVideoTrack final : public KSTTrack
{
public:
    static KSTVideoTrackPtr create(KSTTrackFields fields, KSTVideoTrackFields videoFields);

    QString archiveClassName() const override { return QStringLiteral("KSTVideoTrack"); }

    QString codecTag() const { return m_video.codecTag; }
    QSizeF dimensions() const { return m_video.dimensions; }
    qint64 rotation() const { return m_video.rotation; }
    QString pixelFormat() const { return m_video.pixelFormat; }
    QString colorMatrix() const { return m_video.colorMatrix; }
    QString sampleAspectRatio() const { return m_video.sampleAspectRatio; }
    double firstPictureTime() const { return m_video.firstPictureTime; }
    bool hasOpenGOP() const { return m_video.openGOP; }
    double keyPictureInterval() const { return m_video.keyPictureInterval; }

    explicit KSTVideoTrack(const KSTUnarchiver &coder);
    KSTVideoTrack(KSTTrackFields fields, KSTVideoTrackFields videoFields)
        : KSTTrack(std::move(fields))
        , m_video(std::move(videoFields))
    {
    }

private:
    void encodeOwnFields(KSTArchiver &coder) const override;

    KSTVideoTrackFields m_video;
};
