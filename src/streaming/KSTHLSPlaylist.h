#pragma once

// One HTTP Live Streaming playlist: a model filled by the caller, rendered to M3U8 text with no I/O.
// A writer holds either stream lines (a master playlist, with its renditions) or segments (a media playlist).
// Every broken rule of the caller raises KSTInternalInconsistencyException; the HTTP layer answers 500.
// Made, filled and rendered by one thread; no locking.

#include "streaming/KSTHLSAttributeList.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// Rendition options understood by the writer; any other option string is a media characteristic.
inline const QString KSTHLSOptionDefault = QStringLiteral("com.norva.kestro.subtitles-option.default");
inline const QString KSTHLSOptionAutoselect = QStringLiteral("com.norva.kestro.subtitles-option.autoselect");
inline const QString KSTHLSOptionForced = QStringLiteral("com.norva.kestro.subtitles-option.forced");

// The part of a resource a segment line names (EXT-X-BYTERANGE).
struct KSTHLSByteRange
{
    quint64 location = 0;
    quint64 length = 0;
};

// Extra attributes of a stream line in the order given. "RESOLUTION" takes a QSize or QSizeF and is written
// unquoted as WIDTHxHEIGHT; every other value is written quoted as text.
using KSTHLSStreamAttributes = QList<QPair<QString, QVariant>>;

class KSTHLSPlaylist final
{
public:
    void addStream(const QString &url, quint64 programID, qint64 bandwidth, const QString &codecs,
                   const KSTHLSStreamAttributes &attributes = {});
    void addIFrameStream(const QString &url, quint64 programID, qint64 bandwidth, const QString &codecs);
    void addSegment(const QString &url, double duration, std::optional<KSTHLSByteRange> byteRange = std::nullopt);

    // Renditions. A language code that is not a well-formed tag is written as "und"; none leaves LANGUAGE out.
    void addAudio(const std::optional<QString> &url, const QString &groupID, const std::optional<QString> &languageCode,
                  const QString &name, const QStringList &options);
    void addSubtitles(const std::optional<QString> &url, const QString &groupID,
                      const std::optional<QString> &languageCode, const QString &name, const QStringList &options);
    void addMedia(const QString &type, const std::optional<QString> &url, const QString &groupID,
                  const std::optional<QString> &languageCode, const QString &name, const QStringList &options);

    QString M3UString() const;
    QByteArray M3U8Data() const { return M3UString().toUtf8(); }

    std::optional<quint64> version() const { return m_version; }
    void setVersion(quint64 version) { m_version = version; }
    std::optional<quint64> targetDuration() const { return m_targetDuration; }
    void setTargetDuration(quint64 seconds) { m_targetDuration = seconds; }
    void setCacheAllowed(bool allowed) { m_cacheAllowed = allowed; }
    void setIFramesOnly(bool iFramesOnly) { m_iFramesOnly = iFramesOnly; }

private:
    struct Stream
    {
        QString url;
        quint64 programID = 0;
        qint64 bandwidth = 0;
        QString codecs;
        KSTHLSStreamAttributes attributes;
        bool iFrames = false;
    };
    struct Segment
    {
        QString url;
        double duration = 0;
        std::optional<KSTHLSByteRange> byteRange;
    };

    QString streamLine(const Stream &stream) const;
    QString segmentLines(const Segment &segment) const;

    QList<Stream> m_streams;
    QList<Segment> m_segments;
    QStringList m_renditions; // attribute list of each #EXT-X-MEDIA line
    bool m_cacheAllowed = true;
    bool m_iFramesOnly = false;
    std::optional<quint64> m_version;
    std::optional<quint64> m_targetDuration;
};
