#include "media/KSTSubtitleTrack.h"

#include <QFileInfo>
#include <QSet>

#include "media/KSTArchiveValues.h"
#include "media/KSTLanguage.h"
#include "media/KSTURLTypes.h"

KSTSubtitleTrackPtr KSTSubtitleTrack::create(KSTTrackFields fields, QSizeF dimensions, quint64 subtitleIndex)
{
    return std::make_shared<const KSTSubtitleTrack>(std::move(fields), dimensions, subtitleIndex);
}

QString KSTSubtitleTrack::languageCode() const
{
    return m_languageCodeFromFilename.isEmpty() ? KSTTrack::languageCode() : m_languageCodeFromFilename;
}

KSTSubtitleTrackPtr KSTSubtitleTrack::overrideLanguageCodeBasedOnFilename() const
{
    auto track = std::make_shared<KSTSubtitleTrack>(*this);
    track->m_languageCodeFromFilename.clear();
    if (!container())
        return track;
    const QString name = container()->filename();
    const qsizetype lastDot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = lastDot < 0 ? name : name.left(lastDot);
    const qsizetype previousDot = base.lastIndexOf(QLatin1Char('.'));
    if (previousDot < 0)
        return track;
    const QString identifier = KSTLanguage::canonicalIdentifier(base.mid(previousDot + 1));
    if (KSTLanguage::isISOLanguageCode(KSTLanguage::languageComponent(identifier)))
        track->m_languageCodeFromFilename = identifier;
    return track;
}

KSTSubtitleTrack::CodecType KSTSubtitleTrack::codecTypeOf(const QString &codec)
{
    if (isTextCodec(codec))
        return CodecType::Text;
    if (isBitmapCodec(codec))
        return CodecType::Bitmap;
    if (isStyledTextCodec(codec))
        return CodecType::StyledText;
    return CodecType::Other;
}

bool KSTSubtitleTrack::isTextCodec(const QString &codec)
{
    static const QSet<QString> codecs = {"subrip", "srt", "mov_text", "microdvd", "webvtt", "mpl2"};
    return codecs.contains(codec);
}

bool KSTSubtitleTrack::isBitmapCodec(const QString &codec)
{
    // Debian's ffprobe names the bitmap codecs by their long names; both spellings are bitmap streams.
    static const QSet<QString> codecs = {"pgssub",       "dvdsub",      "dvbsub", "hdmv_pgs_subtitle",
                                         "dvd_subtitle", "dvb_subtitle"};
    return codecs.contains(codec);
}

bool KSTSubtitleTrack::isStyledTextCodec(const QString &codec)
{
    static const QSet<QString> codecs = {"ass", "ssa"};
    return codecs.contains(codec);
}

bool KSTSubtitleTrack::isFileSupported(const QUrl &url)
{
    return KSTURLTypes::pathExtensionConformsToType(url, KSTURLTypes::subtitleType());
}

QUrl KSTSubtitleTrack::canonicalFileURL(const QUrl &url)
{
    if (!url.isLocalFile())
        return url;
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    if (info.suffix().toLower() != QLatin1String("sub"))
        return url;
    const QString companion = path.left(path.size() - info.suffix().size()) + QStringLiteral("idx");
    return QFileInfo::exists(companion) ? QUrl::fromLocalFile(companion) : url;
}

void KSTSubtitleTrack::encodeOwnFields(KSTArchiver &coder) const
{
    KSTArchiveValues::encodeSize(coder, QStringLiteral("dimensions"), m_dimensions);
    if (!m_languageCodeFromFilename.isEmpty())
        coder.encodeString(QStringLiteral("languageCodeFromFilename"), m_languageCodeFromFilename);
    coder.encodeInteger(QStringLiteral("subtitleIndex"), qint64(m_subtitleIndex));
}

KSTSubtitleTrack::KSTSubtitleTrack(const KSTUnarchiver &coder)
    : KSTTrack(coder)
    , m_dimensions(KSTArchiveValues::decodeSize(coder, QStringLiteral("dimensions")))
    , m_subtitleIndex(quint64(coder.decodeInteger(QStringLiteral("subtitleIndex"))))
    , m_languageCodeFromFilename(coder.decodeString(QStringLiteral("languageCodeFromFilename")))
{
}
