/*
 * Implements the base behaviour shared by every track: a locale-named language, a log description,
 * and archiving to and from keyed coders. `encodeWithCoder` writes the common keys and then calls
 * the subclass's `encodeOwnFields`. The decoding constructor reads the same keys back and leaves
 * `drmProtected`, `endTime` and `containerFormat` at their defaults. `registerArchiveClasses` maps
 * archived class names to factories so that an unarchiver can rebuild references, tracks, chapters
 * and snapshot images.
 */
#include "media/KSTTrack.h"

#include <mutex>

#include "media/KSTAudioTrack.h"
#include "media/KSTChapter.h"
#include "media/KSTLanguage.h"
#include "media/KSTSnapshotImage.h"
#include "media/KSTSubtitleTrack.h"
#include "media/KSTVideoTrack.h"

namespace {

QString quoted(const QString &text)
{
    // No escaping is done; codec ac3 prints as "ac3", quotes included.
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

QString KSTTrack::languageNameWithLocale(const QString &locale) const
{
    const QString code = languageCode();
    if (code.isEmpty() || code.compare(QLatin1String("und"), Qt::CaseInsensitive) == 0)
        return {};
    return KSTLanguage::displayName(code, locale);
}

QString KSTTrack::description() const
{
    // Starts with the class name and the object's address, e.g. "<KSTAudioTrack: 0x…".
    QString text =
        QStringLiteral("<%1: %2").arg(archiveClassName(), QString::asprintf("%p", static_cast<const void *>(this)));
    if (container())
        text += QStringLiteral(", container = ") + container()->description();
    // Each optional part is printed only when known. An unknown index, a zero bit rate, an empty
    // codec or language, and a NaN duration are left out, while the default flag is always
    // printed.
    if (streamIndex() != KSTTrackStreamIndexUnknown)
        text += QStringLiteral(", streamIndex = %1").arg(streamIndex());
    if (bitRate() != 0)
        text += QStringLiteral(", bitRate = %1").arg(bitRate());
    if (!codec().isEmpty())
        text += QStringLiteral(", codec = ") + quoted(codec());
    if (!languageCode().isEmpty())
        text += QStringLiteral(", languageCode = ") + quoted(languageCode());
    text += QStringLiteral(", default = ") + (isDefault() ? QStringLiteral("YES") : QStringLiteral("NO"));
    // NaN is tested with `isnan` because NaN never compares equal, not even to itself.
    if (!std::isnan(duration()))
        text += QString::asprintf(", duration = %.6f", duration());
    return text + QLatin1Char('>');
}

void KSTTrack::encodeWithCoder(KSTArchiver &coder) const
{
    coder.encodeObject(QStringLiteral("container"), m_fields.container.get());
    // Stored signed; the unknown marker equals the largest qint64, so it passes through the cast
    // and back unchanged.
    coder.encodeInteger(QStringLiteral("streamIndex"), qint64(m_fields.streamIndex));
    coder.encodeInteger(QStringLiteral("bitRate"), qint64(m_fields.bitRate));
    // A null string leaves the key out, while an empty but non-null one is still written.
    if (!m_fields.codec.isNull())
        coder.encodeString(QStringLiteral("codec"), m_fields.codec);
    if (!m_fields.languageCode.isNull())
        coder.encodeString(QStringLiteral("languageCode"),
                           m_fields.languageCode); // the probed one, never the file name's
    coder.encodeBool(QStringLiteral("default"), m_fields.isDefault);
    // Written even when NaN, so an unknown duration stays unknown after decoding.
    coder.encodeDouble(QStringLiteral("duration"), m_fields.duration);
    encodeOwnFields(coder);
}

KSTTrack::KSTTrack(const KSTUnarchiver &coder)
{
    m_fields.container = coder.decodeObject<KSTURLReference>(QStringLiteral("container"));
    // Cast back to unsigned, undoing the cast made when encoding.
    m_fields.streamIndex = quint64(coder.decodeInteger(QStringLiteral("streamIndex")));
    m_fields.bitRate = quint64(coder.decodeInteger(QStringLiteral("bitRate")));
    m_fields.codec = coder.decodeString(QStringLiteral("codec"));
    m_fields.languageCode = coder.decodeString(QStringLiteral("languageCode"));
    m_fields.isDefault = coder.decodeBool(QStringLiteral("default"));
    m_fields.duration = coder.decodeDouble(QStringLiteral("duration"));
}

void KSTTrack::registerArchiveClasses()
{
    static std::once_flag once;
    // `call_once` makes concurrent first calls register everything once; later calls return at
    // once.
    std::call_once(once, [] {
        KSTUnarchiver::registerClass<KSTURLReference>(QStringLiteral("KSTURLReference"));
        KSTUnarchiver::registerClass<KSTAudioTrack>(QStringLiteral("KSTAudioTrack"));
        KSTUnarchiver::registerClass<KSTVideoTrack>(QStringLiteral("KSTVideoTrack"));
        KSTUnarchiver::registerClass<KSTSubtitleTrack>(QStringLiteral("KSTSubtitleTrack"));
        KSTUnarchiver::registerClass<KSTChapter>(QStringLiteral("KSTChapter"));
        // The snapshot image is built by a factory from its "bitmapImageData" bytes instead of
        // through the generic registration.
        KSTUnarchiver::registerClass(
            QStringLiteral("KSTSnapshotImage"), [](const KSTUnarchiver &coder) -> std::unique_ptr<KSTCoding> {
                return KSTSnapshotImage::imageFromData(coder.decodeData(QStringLiteral("bitmapImageData")));
            });
    });
}
