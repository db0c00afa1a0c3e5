#include "media/KSTVideoTrack.h"

#include "media/KSTArchiveValues.h"

KSTVideoTrackPtr KSTVideoTrack::create(KSTTrackFields fields, KSTVideoTrackFields videoFields)
{
    return std::make_shared<const KSTVideoTrack>(std::move(fields), std::move(videoFields));
}

void KSTVideoTrack::encodeOwnFields(KSTArchiver &coder) const
{
    coder.encodeString(QStringLiteral("codecTag"), m_video.codecTag);
    KSTArchiveValues::encodeSize(coder, QStringLiteral("dimensions"), m_video.dimensions);
    coder.encodeInteger(QStringLiteral("rotation"), m_video.rotation);
    coder.encodeString(QStringLiteral("pixelFormat"), m_video.pixelFormat);
    coder.encodeString(QStringLiteral("colorMatrix"), m_video.colorMatrix);
    coder.encodeString(QStringLiteral("sampleAspectRatio"), m_video.sampleAspectRatio);
}

KSTVideoTrack::KSTVideoTrack(const KSTUnarchiver &coder)
    : KSTTrack(coder)
{
    m_video.codecTag = coder.decodeString(QStringLiteral("codecTag"));
    m_video.dimensions = KSTArchiveValues::decodeSize(coder, QStringLiteral("dimensions"));
    m_video.rotation = coder.decodeInteger(QStringLiteral("rotation"));
    m_video.pixelFormat = coder.decodeString(QStringLiteral("pixelFormat"));
    m_video.colorMatrix = coder.decodeString(QStringLiteral("colorMatrix"));
    m_video.sampleAspectRatio = coder.decodeString(QStringLiteral("sampleAspectRatio"));
}
