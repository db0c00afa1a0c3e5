#pragma once

#include <QLatin1StringView>
#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <pugixml.hpp>

#include "media/KSTAudioTrack.h"
#include "media/KSTChapter.h"
#include "media/KSTSubtitleTrack.h"
#include "media/KSTURLReference.h"
#include "media/KSTVideoTrack.h"

class KSTError;
class KSTProcess;

// The XML parser's own failures; the code is pugixml's parse status.
inline constexpr QLatin1StringView KSTXMLParserErrorDomain{"KSTXMLParserErrorDomain"};

// Codes of KSTMediaPropertiesLoadingErrorDomain.
enum KSTMediaPropertiesLoadingErrorCode : int {
    KSTMediaPropertiesNoMovieDataError = 1, // the prober found no stream
    KSTMediaPropertiesOpenError = 3,        // the file could not be opened (not for lack of it or of permission)
    KSTMediaPropertiesReadError = 4,        // the first bytes could not be read for the hash
    KSTMediaPropertiesTimedOutError = 5,    // the prober did not finish within its time limit
    // From a server that sends only whole files, a movie that cannot be served: cut short, so that where it ends
    // is not known without downloading it, or not readable from its start (an index after the media).
    KSTMediaPropertiesIncompleteError = 6,
    KSTMediaPropertiesNotReadableFromStartError = 7,
};

// What the prober (ffprobe) says about one movie file, subtitle file or HTTP(S) URL, and the contents hash that
// names the movie's per-movie user data. Made for one load, read, dropped; it never changes after creation.
// Every property runs its query on the prober's document again; nothing is cached. Several objects may be made
// at once on different threads; each is used by one thread at a time.
class KSTMediaProperties final
{
public:
    static constexpr std::chrono::milliseconds DefaultProbeTimeout{30000};
    // Where the streams' ends are read: from this many seconds before the last key picture, as many as the longest
    // GOP a seek may land in front of (x264's default). A stream that ends before them keeps the end its probe gives;
    // a shorter movie is read whole.
    static constexpr double EndReadSeconds = 10;
    // The most positions a file whose packets stop before the container's end is searched at for where they do.
    static constexpr int EndSearchPositionLimit = 1000;
    // The most packets read from there: far more than those seconds hold, with a GOP of 10 s before them. A read
    // that reaches it has not met the file's end (a seek that failed and read from the start of a long file).
    static constexpr quint64 EndReadPacketLimit = 20000;
    // How much of a file a server that sends only whole files is read for before the probe, for the length its
    // structure gives: its first bytes, and of an MP4 whose index comes first, up to its media box as far as the
    // head length reaches (the index of a movie of up to about twenty minutes).
    static constexpr qsizetype WholeFileFirstBytes = 4096;
    static constexpr qsizetype WholeFileHeadLength = 1 << 20;

    // Runs the prober (blocking the calling thread, each run at most `probeTimeout`; one run for a healthy file, up to
    // three more for one whose end cannot be read at once) and hashes the item; from an HTTP(S) server that ignores
    // byte ranges, found by asking for its first byte, it reads no ends (see audioTracks()), and refuses a file that
    // could not be served: one shorter than its first bytes say (KSTMediaPropertiesIncompleteError), or one not
    // readable from its start, an MP4 whose first bytes show its media before its index or a file whose first packet
    // the probe cannot read (KSTMediaPropertiesNotReadableFromStartError). Returns none and sets `outError` on
    // failure; a reference whose file has been deleted (it has no URL any more) fails with KSTFileNoSuchFileError.
    // A null reference is a programming error.
    static std::unique_ptr<KSTMediaProperties> create(const KSTURLReferencePtr &reference, KSTError *outError,
                                                      std::chrono::milliseconds probeTimeout = DefaultProbeTimeout);
    // The properties that the given prober output describes, read as create() reads the prober's; no prober runs,
    // nothing is hashed (the contents hash is 0). For checking the reader against documents of any shape.
    static std::unique_ptr<KSTMediaProperties> createWithProbeOutput(const KSTURLReferencePtr &reference,
                                                                     const QByteArray &probeOutput, KSTError *outError);

    // The prober's output as text.
    QString probeOutput() const { return m_probeOutput; }
    // CRC-32 of the first 102400 bytes of a file, or of the UTF-8 absolute string of an HTTP(S) URL.
    quint64 contentsHash() const { return m_contentsHash; }

    // The prober's comma-separated format names ("matroska,webm"), or none.
    std::optional<QString> containerFormat() const;
    // Seconds; NaN when not known.
    double duration() const;
    bool isDRMProtected() const;
    // In stream order; every track's container is the probed reference. A track ends where its packets end, read
    // from the file's last seconds, or where they stop in a file cut short; packets an edit list drops do not count.
    // Without those (a stream that ends earlier, a read that failed, a server that ignores byte ranges, a document
    // given to createWithProbeOutput) at its start plus its probed length, at most the container's duration.
    KSTAudioTrackList audioTracks() const;
    // A picture attached as cover art is no video track. Open GOPs are seen among the packets read for the ends.
    KSTVideoTrackList videoTracks() const;
    KSTSubtitleTrackList subtitleTracks() const;
    // Markers kept inside 0 … duration; none when the item has no chapters.
    std::optional<KSTChapterList> chapters() const;

private:
    explicit KSTMediaProperties(KSTURLReferencePtr reference)
        : m_reference(std::move(reference))
    {
    }

    // What the probe reads besides the streams: where they end, or only the first packet, from a server where
    // reading the end would download the file.
    enum class ProbePackets { Ends, First };
    // Runs the probe that also reads the packets, falling back to the plain one when that read fails.
    bool runProbe(std::chrono::milliseconds timeout, ProbePackets reads, KSTError *outError);
    // The prober's standard output; none when it timed out.
    std::optional<QByteArray> runProber(KSTProcess &process, std::chrono::milliseconds timeout) const;
    bool readProbeOutput(const QByteArray &output, KSTError *outError);
    // Where the streams end in a file whose last packets the probe did not find (cut short, or an edit list that
    // drops all of them): searches the file for where its packets stop and reads from a little before (blocking,
    // at most `timeout` a run). Leaves the ends unknown when nothing is found.
    void searchPacketEnds(std::chrono::milliseconds timeout);
    // Runs a packet read; false when it failed or its output is no document.
    bool readPackets(const std::shared_ptr<KSTProcess> &process, std::chrono::milliseconds timeout,
                     pugi::xml_document &document) const;
    // Takes the ends and the open GOPs from the packets of `document`, the first of which, with `revisitedFirst`,
    // may be one read ahead to find where the rest start. Where the packets meet a clock that starts again (parts
    // joined end to end), logs about how much of the file lies past the container's duration.
    void takePacketEnds(const pugi::xml_document &document, bool revisitedFirst);
    std::optional<quint64> contentsHash(KSTError *outError) const;
    KSTTrackFields commonFields(const pugi::xml_node &stream) const;
    QString languageCode(const pugi::xml_node &stream) const;
    qint64 rotation(const pugi::xml_node &stream) const;
    // Seconds from the movie's start (the container's) to the stream's; a stream that starts before it, at 0.
    double streamStart(const pugi::xml_node &stream) const;
    // Seconds from the movie's start to the stream's end (see audioTracks()); NaN when not known.
    double streamEnd(const pugi::xml_node &stream) const;

    const KSTURLReferencePtr m_reference;
    QString m_probeOutput;
    pugi::xml_document m_document;
    quint64 m_contentsHash = 0;
    std::map<quint64, double> m_packetEnds;          // by stream index: where its last packet ends, on the file's clock
    std::set<quint64> m_openGOPStreams;              // by stream index
    std::map<quint64, double> m_keyPictureIntervals; // by stream index, seconds
    bool m_firstPacketMissing = false;               // the probe read streams but not the first packet
};
