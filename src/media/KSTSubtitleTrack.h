#pragma once

#include <QSizeF>
#include <QUrl>

#include "media/KSTTrack.h"

class KSTSubtitleTrack;
using KSTSubtitleTrackPtr = std::shared_ptr<const KSTSubtitleTrack>;
using KSTSubtitleTrackList = QList<KSTSubtitleTrackPtr>;

// A subtitle stream, embedded in the movie or held by a subtitle file beside it or added by the user.
class KSTSubtitleTrack final : public KSTTrack
{
public:
    // Subtitle classes of a codec name (exact, case-sensitive names).
    enum class CodecType { Other, Text, Bitmap, StyledText };

    static KSTSubtitleTrackPtr create(KSTTrackFields fields, QSizeF dimensions, quint64 subtitleIndex);

    QString archiveClassName() const override { return QStringLiteral("KSTSubtitleTrack"); }

    // Bitmap canvas size; 0 × 0 when the prober gives none.
    QSizeF dimensions() const { return m_dimensions; }
    // Ordinal among all subtitle streams of the container, in the prober's order; the subtitles filter selects
    // the stream by it.
    quint64 subtitleIndex() const { return m_subtitleIndex; }
    // The language from the file name when there is one, else the probed language.
    QString languageCode() const override;
    QString languageCodeFromFilename() const { return m_languageCodeFromFilename; }
    CodecType codecType() const { return codecTypeOf(codec()); }

    // A copy whose file-name language is taken from the container's name ("Film.fr.srt" → "fr"): the extension
    // before the last one, canonicalised, kept only when its language is an ISO language code (else none).
    // For the track of a subtitle file that holds exactly one track.
    KSTSubtitleTrackPtr overrideLanguageCodeBasedOnFilename() const;

    static CodecType codecTypeOf(const QString &codec);
    static bool isTextCodec(const QString &codec);
    static bool isBitmapCodec(const QString &codec);
    static bool isStyledTextCodec(const QString &codec);

    // Whether the file's extension is one of the subtitle types the application opens.
    static bool isFileSupported(const QUrl &url);
    // A ".sub" file (any case) is read through its ".idx" companion when that exists; every other URL stays.
    static QUrl canonicalFileURL(const QUrl &url);

    explicit KSTSubtitleTrack(const KSTUnarchiver &coder);
    KSTSubtitleTrack(KSTTrackFields fields, QSizeF dimensions, quint64 subtitleIndex)
        : KSTTrack(std::move(fields))
        , m_dimensions(dimensions)
        , m_subtitleIndex(subtitleIndex)
    {
    }

private:
    void encodeOwnFields(KSTArchiver &coder) const override;

    QSizeF m_dimensions;
    quint64 m_subtitleIndex = 0;
    QString m_languageCodeFromFilename;
};
