#pragma once

#include <QCborMap>
#include <QList>
#include <QString>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "media/KSTURLReference.h"
#include "util/KSTArchiver.h"
#include "util/KSTUnarchiver.h"

// The stream index of a track whose index in its container is not known.
inline constexpr quint64 KSTTrackStreamIndexUnknown = quint64(std::numeric_limits<qint64>::max());

// The fields every track has, as the probe reads them.
struct KSTTrackFields
{
    KSTURLReferencePtr container;                     // the file holding the stream: the movie, or a subtitle file
    quint64 streamIndex = KSTTrackStreamIndexUnknown; // the prober's "index"; the encoder selects "0:<index>"
    QString codec;                                    // the prober's codec name (h264, ac3, subrip, pgssub, …)
    quint64 bitRate = 0;                              // bit/s; 0 when not known
    QString languageCode;                             // canonical identifier (see KSTLanguage), empty for none
    bool drmProtected = false;
    bool isDefault = false;
    double duration = std::nan(""); // seconds; NaN when not known
    // Seconds from the movie's start (the container's) to where the stream's last packet ends: a stream that starts
    // late ends as late. NaN when not known. Not archived: every opening probes again.
    double endTime = std::nan("");
    // The prober's name of the container's format ("mpegts", "mpeg", "matroska,webm", …): how the encoder seeks in
    // it. Not archived: every opening probes again.
    QString containerFormat;
};

// One stream of a movie. Tracks are immutable values shared by `std::shared_ptr<const …>`; only the subclasses
// below can be made. Each archives under its class name with its base's keys first.
class KSTTrack : public KSTCoding
{
public:
    const KSTURLReferencePtr &container() const { return m_fields.container; }
    quint64 streamIndex() const { return m_fields.streamIndex; }
    QString codec() const { return m_fields.codec; }
    quint64 bitRate() const { return m_fields.bitRate; }
    // The probed language; a subtitle track may replace it with one from its file name.
    virtual QString languageCode() const { return m_fields.languageCode; }
    bool isDefault() const { return m_fields.isDefault; }
    bool isDRMProtected() const { return m_fields.drmProtected; }
    double duration() const { return m_fields.duration; }
    double endTime() const { return m_fields.endTime; }
    QString containerFormat() const { return m_fields.containerFormat; }

    // The locale's name for the language (locale as an ICU/BCP 47 identifier such as "en"); empty when there is
    // no language, when it is "und" in any case, or when the locale cannot name it.
    QString languageNameWithLocale(const QString &locale) const;

    // For logs: "<KSTAudioTrack: 0x… , container = …, streamIndex = 1, …, default = NO, duration = 1.000000>".
    QString description() const;

    // Archive form: "container", "streamIndex", "bitRate", "codec", "languageCode", "default", "duration", then
    // the subclass's keys. DRM protection and the container's format are not archived.
    void encodeWithCoder(KSTArchiver &coder) const override;

    // Registers the track and chapter classes with the unarchiver (idempotent).
    static void registerArchiveClasses();

protected:
    explicit KSTTrack(KSTTrackFields fields)
        : m_fields(std::move(fields))
    {
    }
    // Decoding: missing or mistyped values read as zero; a decoded track is never DRM-protected.
    explicit KSTTrack(const KSTUnarchiver &coder);
    KSTTrack(const KSTTrack &) = default;

    // The keys of a subclass, written after the base's.
    virtual void encodeOwnFields(KSTArchiver &coder) const = 0;

private:
    friend class KSTMovie; // re-shares the containers of freshly decoded tracks

    KSTTrackFields m_fields;
};

using KSTTrackPtr = std::shared_ptr<const KSTTrack>;
using KSTTrackList = QList<KSTTrackPtr>;
