/*
 * Gathers renditions, variant streams and segments as they are added and renders them as M3U text
 * in M3UString(). addMedia turns each rendition into attribute text at once, while streams and
 * segments are kept as records and become lines through streamLine() and segmentLines() only when
 * the text is built. A playlist holds streams or segments but not both; segments need the target
 * duration, and only a playlist without streams gets the end marker.
 */
#include "streaming/KSTHLSPlaylist.h"

#include "media/KSTLanguage.h"
#include "util/KSTError.h"
#include "util/KSTInternalInconsistencyException.h"
#include "util/KSTStringAdditions.h"

#include <QSizeF>

#include <algorithm>
#include <cmath>

void KSTHLSPlaylist::addStream(const QString &url, quint64 programID, qint64 bandwidth, const QString &codecs,
                               const KSTHLSStreamAttributes &attributes)
{
    // iFrames is false here, so the stream is written as an EXT-X-STREAM-INF line with its URL
    // bare on the next line.
    m_streams.append(Stream{url, programID, bandwidth, codecs, attributes, false});
}

void KSTHLSPlaylist::addIFrameStream(const QString &url, quint64 programID, qint64 bandwidth, const QString &codecs)
{
    m_streams.append(Stream{url, programID, bandwidth, codecs, {}, true});
}

void KSTHLSPlaylist::addSegment(const QString &url, double duration, std::optional<KSTHLSByteRange> byteRange)
{
    m_segments.append(Segment{url, duration, byteRange});
}

void KSTHLSPlaylist::addAudio(const std::optional<QString> &url, const QString &groupID,
                              const std::optional<QString> &languageCode, const QString &name,
                              const QStringList &options)
{
    addMedia(QStringLiteral("AUDIO"), url, groupID, languageCode, name, options);
}

void KSTHLSPlaylist::addSubtitles(const std::optional<QString> &url, const QString &groupID,
                                  const std::optional<QString> &languageCode, const QString &name,
                                  const QStringList &options)
{
    addMedia(QStringLiteral("SUBTITLES"), url, groupID, languageCode, name, options);
}

void KSTHLSPlaylist::addMedia(const QString &type, const std::optional<QString> &url, const QString &groupID,
                              const std::optional<QString> &languageCode, const QString &name,
                              const QStringList &options)
{
    KST_ASSERT(!groupID.isEmpty(), "Media group id is mandatory");
    KST_ASSERT(!name.isEmpty(), "Media name is mandatory");
    KSTHLSAttributeList attributes;
    attributes.addUnquoted(QStringLiteral("TYPE"), type);
    if (url)
        attributes.addQuoted(QStringLiteral("URI"), *url);
    attributes.addQuoted(QStringLiteral("GROUP-ID"), groupID);
    if (languageCode)
        attributes.addQuoted(QStringLiteral("LANGUAGE"), KSTLanguage::wellFormedTagOrUnd(*languageCode));
    attributes.addQuoted(QStringLiteral("NAME"), name);
    // The three flag options become YES attributes; every other option is gathered below into one
    // quoted CHARACTERISTICS value, so the default flag plus two other strings gives DEFAULT=YES
    // and the two strings joined by a comma inside the quotes.
    if (options.contains(KSTHLSOptionDefault))
        attributes.addUnquoted(QStringLiteral("DEFAULT"), QStringLiteral("YES"));
    if (options.contains(KSTHLSOptionAutoselect))
        attributes.addUnquoted(QStringLiteral("AUTOSELECT"), QStringLiteral("YES"));
    if (options.contains(KSTHLSOptionForced))
        attributes.addUnquoted(QStringLiteral("FORCED"), QStringLiteral("YES"));
    QStringList characteristics;
    for (const QString &option : options) {
        if (option != KSTHLSOptionDefault && option != KSTHLSOptionAutoselect && option != KSTHLSOptionForced)
            characteristics.append(option);
    }
    if (!characteristics.isEmpty())
        attributes.addQuoted(QStringLiteral("CHARACTERISTICS"), characteristics.join(u','));
    // Only the finished text is kept; M3UString prefixes each entry with #EXT-X-MEDIA:.
    m_renditions.append(attributes.text());
}

QString KSTHLSPlaylist::streamLine(const Stream &stream) const
{
    // Numbers go through QString::number, which ignores the process locale (no "5,000" under de_DE).
    QString line = QStringLiteral("#EXT-X-") + (stream.iFrames ? QStringLiteral("I-FRAME-") : QString())
        + QStringLiteral("STREAM-INF:PROGRAM-ID=") + QString::number(stream.programID) + QStringLiteral(",BANDWIDTH=")
        + QString::number(static_cast<quint64>(stream.bandwidth)) + QStringLiteral(",CODECS=")
        + KSTHLSAttributeList::quoted(stream.codecs);
    for (const auto &[name, value] : stream.attributes) {
        line += u',' + name + u'=';
        // RESOLUTION is the one unquoted attribute, written as WIDTHxHEIGHT rounded to whole
        // numbers: a size of 1279.6 by 720 gives 1280x720.
        if (name == QLatin1String("RESOLUTION")) {
            KST_ASSERT(value.typeId() == QMetaType::QSize || value.typeId() == QMetaType::QSizeF,
                       "RESOLUTION value should be a size", QString());
            const QSizeF size = value.toSizeF();
            line += QString::number(size.width(), 'f', 0) + u'x' + QString::number(size.height(), 'f', 0);
        } else {
            line += KSTHLSAttributeList::quoted(value.toString());
        }
    }
    // I-frame streams carry their URL as a quoted URI attribute on the same line; ordinary streams
    // put it bare on the following line.
    if (stream.iFrames)
        return line + QStringLiteral(",URI=") + KSTHLSAttributeList::quoted(stream.url) + u'\n';
    return line + u'\n' + stream.url + u'\n';
}

QString KSTHLSPlaylist::segmentLines(const Segment &segment) const
{
    // Rounded, as HLS compares them: a last segment may carry a short tail past the target duration.
    KST_ASSERT(segment.duration >= 0 && std::round(segment.duration) <= double(*m_targetDuration),
               "Every segment duration MUST <= targetDuration", QString());
    QString lines = QStringLiteral("#EXTINF:");
    // Versions above 2 get the fractional duration with 15 decimals; with no version or one of 2
    // or less, whole seconds are written.
    if (m_version && *m_version > 2)
        lines += QString::number(segment.duration, 'f', 15);
    else
        // Halves away from zero; an entry that lasts at all is never listed as 0 s, which no player can schedule.
        lines += QString::number(
            std::max<quint64>(segment.duration > 0, static_cast<quint64>(std::round(segment.duration))));
    lines += QStringLiteral(",\n");
    if (segment.byteRange)
        lines += QStringLiteral("#EXT-X-BYTERANGE:") + QString::number(segment.byteRange->length) + u'@'
            + QString::number(segment.byteRange->location) + u'\n';
    return lines + segment.url + u'\n';
}

QString KSTHLSPlaylist::M3UString() const
{
    QString text = QStringLiteral("#EXTM3U\n");
    // The version tag appears only when set, and the same value decides how segmentLines writes
    // durations.
    if (m_version)
        text += QStringLiteral("#EXT-X-VERSION:") + QString::number(*m_version) + u'\n';
    KST_ASSERT(m_streams.isEmpty() || m_segments.isEmpty(), "Playlist should contain streams or segments, but not both",
               QString());
    for (const QString &rendition : m_renditions)
        text += QStringLiteral("#EXT-X-MEDIA:") + rendition + u'\n';
    for (const Stream &stream : m_streams)
        text += streamLine(stream);
    if (!m_segments.isEmpty()) {
        // Checked before segmentLines dereferences the target duration for every segment; the
        // media sequence always starts at 0.
        KST_ASSERT(m_targetDuration.has_value(), "[KSTPlaylist targetDuration] MUST be set", QString());
        text += QStringLiteral("#EXT-X-TARGETDURATION:") + QString::number(*m_targetDuration) + u'\n';
        if (m_iFramesOnly)
            text += QStringLiteral("#EXT-X-I-FRAMES-ONLY\n");
        text += QStringLiteral("#EXT-X-PLAYLIST-TYPE:VOD\n");
        text += QStringLiteral("#EXT-X-ALLOW-CACHE:") + (m_cacheAllowed ? QStringLiteral("YES") : QStringLiteral("NO"))
            + u'\n';
        text += QStringLiteral("#EXT-X-MEDIA-SEQUENCE:0\n");
        for (const Segment &segment : m_segments)
            text += segmentLines(segment);
    }
    // Any playlist without streams ends with EXT-X-ENDLIST, including one with nothing in it; a
    // master list gets no end marker.
    if (m_streams.isEmpty())
        text += QStringLiteral("#EXT-X-ENDLIST\n");
    return text;
}
