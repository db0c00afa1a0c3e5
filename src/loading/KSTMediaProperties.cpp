#include "loading/KSTMediaProperties.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "command/KSTFFMPEGTaskFactory.h"
#include "loading/KSTByteRangeCheck.h"
#include "loading/KSTContainerHead.h"
#include "media/KSTLanguage.h"
#include "util/KSTDetectEncoding.h"
#include "util/KSTError.h"
#include "util/KSTInternalInconsistencyException.h"
#include "util/KSTLog.h"
#include "util/KSTProcess.h"

namespace {

constexpr qsizetype kHashedPrefixLength = 102400;

// An attribute's text, or none when the element lacks it.
std::optional<QString> attributeText(const pugi::xml_node &element, const char *name)
{
    const pugi::xml_attribute attribute = element.attribute(name);
    if (!attribute)
        return std::nullopt;
    return QString::fromUtf8(attribute.value());
}

QString stringAttribute(const pugi::xml_node &element, const char *name)
{
    return attributeText(element, name).value_or(QString());
}

// A decimal number; 0 when absent or not a finite number. The text conversion accepts "nan" and "inf", which
// would pass every range check unchanged (a chapter ending at NaN).
double numberAttribute(const pugi::xml_node &element, const char *name)
{
    bool ok = false;
    const double value = stringAttribute(element, name).toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0;
}

quint64 unsignedAttribute(const pugi::xml_node &element, const char *name)
{
    const double value = numberAttribute(element, name);
    return value > 0 && value < 1.8e19 ? quint64(value) : 0;
}

// Seconds; NaN when absent or not a number ("N/A").
double durationAttribute(const pugi::xml_node &element, const char *name)
{
    bool ok = false;
    const double value = stringAttribute(element, name).toDouble(&ok);
    return ok ? value : std::nan("");
}

// The "value" of the first "tag" child whose key is exactly `key`.
std::optional<QString> tagValue(const pugi::xml_node &element, const char *key)
{
    const pugi::xml_node tag = element.find_child_by_attribute("tag", "key", key);
    if (!tag)
        return std::nullopt;
    return stringAttribute(tag, "value");
}

// Seconds a stream lasts: its "duration", or for a Matroska stream, which has none, its statistics tag less its start.
// The tag ("HH:MM:SS.nnnnnnnnn", where the stream ends) is "DURATION", or "DURATION-<language>" as mkvmerge writes it;
// ffmpeg writes its own "DURATION" beside the tags it copies, so a "DURATION-<language>" carried over from the file
// it was made from, which may be stale, counts only without it. NaN when there is none.
double streamDuration(const pugi::xml_node &stream)
{
    const double duration = durationAttribute(stream, "duration");
    if (!std::isnan(duration))
        return duration;
    std::optional<QString> statistics = tagValue(stream, "DURATION");
    for (const pugi::xml_node &tag : stream.children("tag")) {
        if (!statistics && stringAttribute(tag, "key").startsWith(QLatin1String("DURATION-"))) {
            statistics = stringAttribute(tag, "value");
            break;
        }
    }
    const QStringList parts = statistics.value_or(QString()).split(u':');
    bool ok[3] = {};
    if (parts.size() != 3)
        return std::nan("");
    const double end = parts[0].toDouble(&ok[0]) * 3600 + parts[1].toDouble(&ok[1]) * 60 + parts[2].toDouble(&ok[2]);
    if (!ok[0] || !ok[1] || !ok[2] || !std::isfinite(end))
        return std::nan("");
    const double length = end - numberAttribute(stream, "start_time");
    return length >= 0 ? length : std::nan("");
}

// The last "disposition" child, which counts where there are several.
pugi::xml_node disposition(const pugi::xml_node &stream)
{
    pugi::xml_node last;
    for (const pugi::xml_node &child : stream.children("disposition"))
        last = child;
    return last;
}

// A picture attached to the file (cover art), which the prober lists as a video stream of one picture.
bool isAttachedPicture(const pugi::xml_node &stream)
{
    return stringAttribute(disposition(stream), "attached_pic") == QLatin1String("1");
}

// Seconds a stream's times may step back before its clock counts as starting again, as in files joined end to end.
// Decoding times never step back on one clock; presentation times, read where there are no decoding times, step
// back only by the few pictures that B-frames reorder.
constexpr double kClockRestartStep = 1;

// One packet as the prober lists it; times in seconds of the file's clock, NaN when not known.
struct PacketTime
{
    quint64 stream = 0;
    double pts = std::nan("");
    double dts = std::nan("");
    double duration = 0;
    bool key = false;
};

// What a packet read gave: the packets that belong to the movie, and how many were listed in all.
struct PacketRead
{
    std::vector<PacketTime> packets;
    quint64 listed = 0;
};

double packetTime(const pugi::xml_node &packet, const char *name)
{
    const double value = durationAttribute(packet, name);
    return std::isfinite(value) ? value : std::nan("");
}

// The packets of a document, in file order. Those marked discarded (past an edit list's end, or before its start)
// are no part of the movie: ffmpeg drops them. With `revisitedFirst`, a first packet that the next one is well before
// is one read ahead of the rest (at the last key picture) and listed again among them: it is left out.
PacketRead packetRead(const pugi::xml_document &document, bool revisitedFirst)
{
    PacketRead read;
    for (const pugi::xpath_node &node : document.select_nodes("/ffprobe/packets/packet")) {
        const pugi::xml_node packet = node.node();
        ++read.listed;
        if (!packet.attribute("stream_index"))
            continue;
        const QString flags = stringAttribute(packet, "flags");
        if (flags.contains(u'D'))
            continue;
        read.packets.push_back({unsignedAttribute(packet, "stream_index"), packetTime(packet, "pts_time"),
                                packetTime(packet, "dts_time"), std::max(0.0, numberAttribute(packet, "duration_time")),
                                flags.contains(u'K')});
    }
    const auto time = [](const PacketTime &packet) { return std::isnan(packet.dts) ? packet.pts : packet.dts; };
    if (revisitedFirst && read.packets.size() >= 2 && time(read.packets[1]) < time(read.packets[0]) - kClockRestartStep)
        read.packets.erase(read.packets.begin());
    return read;
}

// A stretch of one stream's packets on one clock, in seconds of the file's clock: the earliest presentation time and
// where the last packet ends.
struct PacketRun
{
    double first = std::numeric_limits<double>::infinity();
    double end = -std::numeric_limits<double>::infinity();
};
using PacketRuns = std::map<quint64, std::vector<PacketRun>>; // by stream index, in file order

// The runs of a read; none when it has no packet with a time or stopped at its limit.
std::optional<PacketRuns> packetRuns(const PacketRead &read)
{
    PacketRuns runs;
    std::map<quint64, double> previousTimes;
    for (const PacketTime &packet : read.packets) {
        const double time = std::isnan(packet.dts) ? packet.pts : packet.dts;
        if (std::isnan(time))
            continue;
        std::vector<PacketRun> &stream = runs[packet.stream];
        if (stream.empty() || time < previousTimes[packet.stream] - kClockRestartStep)
            stream.emplace_back();
        previousTimes[packet.stream] = time;
        const double shown = std::isnan(packet.pts) ? time : packet.pts;
        stream.back().first = std::min(stream.back().first, shown);
        stream.back().end = std::max(stream.back().end, shown + packet.duration);
    }
    if (runs.empty() || read.listed >= KSTMediaProperties::EndReadPacketLimit)
        return std::nullopt;
    return runs;
}

// The streams with a key picture that pictures after it in the file are shown before: an open GOP, whose key
// pictures are no IDR pictures and whose leading pictures refer to the GOP before. They lie within the few
// pictures B-frames reorder; a time further back is a clock that starts again.
std::set<quint64> openGOPStreams(const PacketRead &read)
{
    std::set<quint64> streams;
    std::map<quint64, double> keyTimes;
    for (const PacketTime &packet : read.packets) {
        if (std::isnan(packet.pts))
            continue;
        if (packet.key) {
            keyTimes[packet.stream] = packet.pts;
            continue;
        }
        const auto key = keyTimes.find(packet.stream);
        if (key != keyTimes.end() && packet.pts < key->second && packet.pts > key->second - kClockRestartStep)
            streams.insert(packet.stream);
    }
    return streams;
}

// Per stream, the longest time the read shows between a key picture and the next one, or the stream's end after the
// last: how far a player that enters the stream anywhere may have to go for a picture it can decode.
std::map<quint64, double> longestKeyPictureIntervals(const PacketRead &read)
{
    std::map<quint64, std::vector<double>> keyTimes;
    std::map<quint64, double> ends;
    for (const PacketTime &packet : read.packets) {
        if (std::isnan(packet.pts))
            continue;
        if (packet.key)
            keyTimes[packet.stream].push_back(packet.pts);
        const auto [end, inserted] = ends.try_emplace(packet.stream, packet.pts + packet.duration);
        if (!inserted)
            end->second = std::max(end->second, packet.pts + packet.duration);
    }
    std::map<quint64, double> intervals;
    for (auto &[stream, times] : keyTimes) {
        std::sort(times.begin(), times.end());
        double longest = ends[stream] - times.back();
        for (std::size_t i = 1; i < times.size(); ++i)
            longest = std::max(longest, times[i] - times[i - 1]);
        intervals[stream] = longest;
    }
    return intervals;
}

// Opening a file: no such file and no permission keep their own codes, anything else is an open error. The
// description names the file, since a window or a command line may show it without the URL.
KSTError openError(int errorNumber, const QUrl &url)
{
    const QString name = url.fileName();
    KSTError error = errorNumber == EACCES
        ? KSTError(
            KSTFileErrorDomain, KSTFileReadNoPermissionError,
            QStringLiteral("The file “%1” couldn’t be opened because you don’t have permission to view it.").arg(name))
        : errorNumber == ENOENT
        ? KSTError(KSTFileErrorDomain, KSTFileNoSuchFileError,
                   QStringLiteral("The file “%1” couldn’t be opened because there is no such file.").arg(name))
        : errorNumber == EISDIR
        ? KSTError(KSTMediaPropertiesLoadingErrorDomain, KSTMediaPropertiesOpenError,
                   QStringLiteral("The file “%1” couldn’t be opened because it is a folder.").arg(name))
        : KSTError(KSTMediaPropertiesLoadingErrorDomain, KSTMediaPropertiesOpenError,
                   QStringLiteral("The file “%1” couldn’t be opened: %2.")
                       .arg(name, QString::fromLocal8Bit(std::strerror(errorNumber))));
    error.setUrl(url);
    error.setUnderlyingError(KSTError::posix(errorNumber));
    return error;
}

// Opens without blocking on a FIFO or a device; the descriptor is the caller's.
int openForReading(const QString &path)
{
    int fd;
    do
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    return fd;
}

void setError(KSTError *outError, KSTError error)
{
    if (outError)
        *outError = std::move(error);
}

// A movie that a server sending only whole files cannot serve, and why.
KSTError wholeFileError(int code, const QUrl &url, const QString &reason)
{
    KSTError error(KSTMediaPropertiesLoadingErrorDomain, code,
                   QStringLiteral("The movie at “%1” couldn’t be opened: %2. Download it, then open the copy.")
                       .arg(url.toDisplayString(), reason));
    error.setUrl(url);
    return error;
}

KSTError notReadableFromStartError(const QUrl &url)
{
    return wholeFileError(
        KSTMediaPropertiesNotReadableFromStartError, url,
        QStringLiteral("its server sends only whole files, and the movie can’t be read from its start (its index comes "
                       "after its media)"));
}

} // namespace

std::unique_ptr<KSTMediaProperties> KSTMediaProperties::create(const KSTURLReferencePtr &reference, KSTError *outError,
                                                               std::chrono::milliseconds probeTimeout)
{
    KST_ASSERT(reference, "Invalid parameter not satisfying: reference != nil", nullptr);
    std::unique_ptr<KSTMediaProperties> properties(new KSTMediaProperties(reference));
    // A server that ignores byte ranges sends the file from its start for every seek: reading its end would
    // download nearly all of it, and the encoder could read no part but from the start.
    const QUrl url = reference->url();
    const bool local = url.isLocalFile();
    const KSTByteRangeCheck::Answer server = local
        ? KSTByteRangeCheck::Answer()
        : KSTByteRangeCheck::ask(url, probeTimeout, WholeFileHeadLength, [](QByteArrayView head) {
              // Any format's first structures fit in the first bytes, but an MP4's index may come before its
              // media, whose box gives its length.
              return head.size() >= WholeFileFirstBytes && !KSTContainerHead::endsBeforeMedia(head);
          });
    const bool readsEnds = local || server.honoursRanges;
    // A file cut short would be listed to the length its container gives, and every segment past where it stops
    // would fail mid-movie; where it stops is only found by reading up to there. An MP4 whose index follows its
    // media is refused before the probe downloads it all to read that index.
    const std::optional<qint64> declaredLength = KSTContainerHead::declaredLength(server.head);
    if (!readsEnds && server.length && declaredLength && *declaredLength > *server.length) {
        setError(outError,
                 wholeFileError(KSTMediaPropertiesIncompleteError, url,
                                QStringLiteral("the file is incomplete (%1 of its %2 bytes), and its server sends only "
                                               "whole files, so where it stops can’t be found")
                                    .arg(*server.length)
                                    .arg(*declaredLength)));
        return nullptr;
    }
    if (!readsEnds && KSTContainerHead::mediaBeforeIndex(server.head)) {
        setError(outError, notReadableFromStartError(url));
        return nullptr;
    }
    if (!properties->runProbe(probeTimeout, readsEnds ? ProbePackets::Ends : ProbePackets::First, outError))
        return nullptr;
    if (properties->m_firstPacketMissing) {
        setError(outError, notReadableFromStartError(url));
        return nullptr;
    }
    if (readsEnds && properties->m_packetEnds.empty())
        properties->searchPacketEnds(probeTimeout);
    const std::optional<quint64> hash = properties->contentsHash(outError);
    if (!hash)
        return nullptr;
    properties->m_contentsHash = *hash;
    return properties;
}

bool KSTMediaProperties::runProbe(std::chrono::milliseconds timeout, ProbePackets reads, KSTError *outError)
{
    const QUrl url = m_reference->url();
    // The file watcher drops the URL of a file deleted since the load began: that file is simply not there.
    if (url.isEmpty()) {
        setError(outError, KSTError(KSTFileErrorDomain, KSTFileNoSuchFileError));
        return false;
    }
    if (url.isLocalFile()) {
        // Fails early, with the reason, where the prober would only print an empty document.
        const int fd = openForReading(url.toLocalFile());
        if (fd < 0) {
            setError(outError, openError(errno, url));
            return false;
        }
        // A folder opens like a file; the prober would fail on it without saying why.
        struct stat status;
        const bool isFolder = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
        ::close(fd);
        if (isFolder) {
            setError(outError, openError(EISDIR, url));
            return false;
        }
    }

    {
        // One run for the streams and the packets; a read that fails leaves no streams, and the plain probe says why
        // the movie cannot be read, if it cannot.
        const auto process = reads == ProbePackets::Ends
            ? KSTFFMPEGTaskFactory::probeWithEndPacketsTaskWithURLReference(m_reference, EndReadSeconds,
                                                                            EndReadPacketLimit)
            : KSTFFMPEGTaskFactory::probeWithFirstPacketTaskWithURLReference(m_reference);
        const std::optional<QByteArray> output = process ? runProber(*process, timeout) : std::nullopt;
        if (output && readProbeOutput(*output, nullptr)) {
            if (reads == ProbePackets::Ends)
                takePacketEnds(m_document, true);
            else
                m_firstPacketMissing = !m_document.select_node("/ffprobe/packets/packet");
            // The parse log keeps what the plain probe says.
            m_document.child("ffprobe").remove_child("packets");
            const qsizetype packets = m_probeOutput.indexOf(QLatin1String("<packets>"));
            const qsizetype packetsEnd = m_probeOutput.indexOf(QLatin1String("</packets>"));
            if (packets >= 0 && packetsEnd > packets)
                m_probeOutput.remove(packets, packetsEnd + qsizetype(std::strlen("</packets>")) - packets);
            return true;
        }
    }
    const auto process = KSTFFMPEGTaskFactory::probeTaskWithURLReference(m_reference);
    if (!process) {
        // The file went away after the check above.
        setError(outError, KSTError(KSTFileErrorDomain, KSTFileNoSuchFileError));
        return false;
    }
    const std::optional<QByteArray> output = runProber(*process, timeout);
    if (!output) {
        KSTError error(KSTMediaPropertiesLoadingErrorDomain, KSTMediaPropertiesTimedOutError,
                       QStringLiteral("The movie could not be read in time."));
        error.setUrl(url);
        setError(outError, error);
        return false;
    }
    return readProbeOutput(*output, outError);
}

std::optional<QByteArray> KSTMediaProperties::runProber(KSTProcess &process, std::chrono::milliseconds timeout) const
{
    process.setStandardOutput(KSTProcess::Output::Collect);
    process.setStandardError(KSTProcess::Output::Discard);
    // A hung network mount or HTTP server must not hold the load for ever.
    process.setTimeout(timeout);
    if (const int launchError = process.launch())
        KST_LOG_ERROR(KSTLogContextGeneral, this, "Could not run the prober: %s", std::strerror(launchError));
    KSTProcessResult result = process.waitUntilFinished();
    if (result.timedOut)
        return std::nullopt;
    return std::move(result.standardOutput);
}

bool KSTMediaProperties::readProbeOutput(const QByteArray &output, KSTError *outError)
{
    const QUrl url = m_reference->url();
    const std::optional<QString> text = KSTDetectEncoding::nv_stringWithDataDetectEncoding(output);
    m_probeOutput = text.value_or(QString());
    KST_LOG_VERBOSE(KSTLogContextGeneral, this, "Probe output: %s", qUtf8Printable(m_probeOutput));

    const QByteArray utf8 = m_probeOutput.toUtf8();
    const pugi::xml_parse_result parsed =
        m_document.load_buffer(utf8.constData(), size_t(utf8.size()), pugi::parse_default, pugi::encoding_utf8);
    if (!text || !parsed) {
        KSTError error(KSTXMLParserErrorDomain, text ? parsed.status : pugi::status_io_error,
                       text ? QString::fromUtf8(parsed.description())
                            : QStringLiteral("The prober's output could not be decoded."));
        error.setUrl(url);
        setError(outError, error);
        return false;
    }
    if (!m_document.select_node("/ffprobe/streams/stream")) {
        // "No movie data" would be wrong for a server that refuses the connection or answers 404; the prober
        // says which it was.
        const pugi::xml_node failure = m_document.select_node("/ffprobe/error").node();
        if (!url.isLocalFile() && failure) {
            KSTError error(KSTMediaPropertiesLoadingErrorDomain, KSTMediaPropertiesNoMovieDataError,
                           QStringLiteral("The movie at “%1” couldn’t be opened: %2.")
                               .arg(url.toDisplayString(), stringAttribute(failure, "string")));
            error.setUrl(url);
            setError(outError, error);
            return false;
        }
        KSTError error(KSTMediaPropertiesLoadingErrorDomain, KSTMediaPropertiesNoMovieDataError,
                       QStringLiteral("The file does not contain valid movie data."));
        error.setUrl(url);
        setError(outError, error);
        return false;
    }
    return true;
}

void KSTMediaProperties::searchPacketEnds(std::chrono::milliseconds timeout)
{
    const double movieDuration = duration();
    if (!std::isfinite(movieDuration) || movieDuration <= 0
        || !m_document.select_node("/ffprobe/streams/stream[@codec_type='audio' or @codec_type='video']"))
        return;
    // Where the packets stop: the first packet from each of positions across the container's duration, the latest
    // of them a little before the end of what is there, and then the read from before it to the end.
    const double movieStart = numberAttribute(m_document.select_node("/ffprobe/format").node(), "start_time");
    const double step = std::max(EndReadSeconds / 2, movieDuration / EndSearchPositionLimit);
    QList<double> positions;
    for (double position = 0; position < movieDuration + step; position += step)
        positions << movieStart + position;
    pugi::xml_document found;
    double last = -std::numeric_limits<double>::infinity();
    if (readPackets(KSTFFMPEGTaskFactory::firstPacketTimesTaskWithURLReference(m_reference, positions), timeout,
                    found)) {
        for (const PacketTime &packet : packetRead(found, false).packets)
            last = std::max(last, std::isnan(packet.pts) ? packet.dts : packet.pts);
    }
    if (!std::isfinite(last)) {
        KST_LOG_DEBUG(KSTLogContextGeneral, this,
                      "Found no packet to read the streams' ends by; their probed lengths "
                      "stand");
        return;
    }
    const double from = last - EndReadSeconds;
    pugi::xml_document tail;
    if (readPackets(KSTFFMPEGTaskFactory::packetTimesTaskWithURLReference(
                        m_reference, from > movieStart ? std::optional(from) : std::nullopt, EndReadPacketLimit),
                    timeout, tail))
        takePacketEnds(tail, false);
    if (!m_packetEnds.empty())
        KST_LOG_INFO(KSTLogContextGeneral, this,
                     "The packets stop before the end the container gives: the movie is listed to where they do");
}

bool KSTMediaProperties::readPackets(const std::shared_ptr<KSTProcess> &process, std::chrono::milliseconds timeout,
                                     pugi::xml_document &document) const
{
    const std::optional<QByteArray> output = process ? runProber(*process, timeout) : std::nullopt;
    return output && document.load_buffer(output->constData(), size_t(output->size()));
}

void KSTMediaProperties::takePacketEnds(const pugi::xml_document &document, bool revisitedFirst)
{
    const PacketRead read = packetRead(document, revisitedFirst);
    std::set<quint64> pictureAndSound;
    for (const pugi::xpath_node &node :
         m_document.select_nodes("/ffprobe/streams/stream[@codec_type='audio' or @codec_type='video']"))
        pictureAndSound.insert(unsignedAttribute(node.node(), "index"));
    // A subtitle file's cues keep the length its probe gives, as its streams have no pictures or sound to end with.
    if (pictureAndSound.empty())
        return;
    const std::optional<PacketRuns> runs = packetRuns(read);
    if (!runs) {
        KST_LOG_DEBUG(KSTLogContextGeneral, this, "Could not read where the streams end (%llu packets listed)",
                      static_cast<unsigned long long>(read.listed));
        return;
    }
    m_openGOPStreams = openGOPStreams(read);
    m_keyPictureIntervals = longestKeyPictureIntervals(read);
    // Parts joined end to end whose clocks start again: the container's duration is where the last part's clock
    // ends, and the movie is played from its start for that long, so the rest is left out. Counted from the run the
    // read began in, taken to be the first part.
    const double movieDuration = duration();
    const double movieStart = numberAttribute(m_document.select_node("/ffprobe/format").node(), "start_time");
    double leftOut = 0;
    std::size_t restarts = 0;
    for (const auto &[index, stream] : *runs) {
        m_packetEnds[index] = stream.back().end;
        if (stream.size() < 2 || !pictureAndSound.contains(index))
            continue;
        double length = stream.front().end - movieStart;
        for (auto run = stream.begin() + 1; run != stream.end(); ++run)
            length += run->end - run->first;
        if (length - movieDuration > leftOut) {
            leftOut = length - movieDuration;
            restarts = stream.size() - 1;
        }
    }
    if (leftOut > 0)
        KST_LOG_WARN(KSTLogContextGeneral, this,
                     "The movie's clock starts again %zu times near its end: about %.1f s past the %.1f s it is "
                     "taken to last are left out",
                     restarts, leftOut, movieDuration);
}

std::unique_ptr<KSTMediaProperties> KSTMediaProperties::createWithProbeOutput(const KSTURLReferencePtr &reference,
                                                                              const QByteArray &probeOutput,
                                                                              KSTError *outError)
{
    KST_ASSERT(reference, "createWithProbeOutput needs a reference", nullptr);
    std::unique_ptr<KSTMediaProperties> properties(new KSTMediaProperties(reference));
    if (!properties->readProbeOutput(probeOutput, outError))
        return nullptr;
    return properties;
}

std::optional<quint64> KSTMediaProperties::contentsHash(KSTError *outError) const
{
    const QUrl url = m_reference->url();
    if (!url.isLocalFile()) {
        // The URL's own text stands for the contents, so one URL always names the same user data.
        const QByteArray text = url.toString(QUrl::FullyEncoded).toUtf8();
        return crc32(0, reinterpret_cast<const Bytef *>(text.constData()), uInt(text.size()));
    }
    const int fd = openForReading(url.toLocalFile());
    if (fd < 0) {
        setError(outError, openError(errno, url));
        return std::nullopt;
    }
    QByteArray prefix(kHashedPrefixLength, Qt::Uninitialized);
    qsizetype length = 0;
    while (length < prefix.size()) {
        const ssize_t count = ::read(fd, prefix.data() + length, size_t(prefix.size() - length));
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count < 0) {
            const int readError = errno;
            ::close(fd);
            KSTError error(KSTMediaPropertiesLoadingErrorDomain, KSTMediaPropertiesReadError,
                           QString::fromLocal8Bit(std::strerror(readError)));
            error.setUrl(url);
            error.setUnderlyingError(KSTError::posix(readError));
            setError(outError, error);
            return std::nullopt;
        }
        if (count == 0)
            break;
        length += count;
    }
    ::close(fd);
    return crc32(0, reinterpret_cast<const Bytef *>(prefix.constData()), uInt(length));
}

std::optional<QString> KSTMediaProperties::containerFormat() const
{
    const pugi::xpath_node node = m_document.select_node("/ffprobe/format/@format_name");
    if (!node)
        return std::nullopt;
    return QString::fromUtf8(node.attribute().value());
}

double KSTMediaProperties::duration() const
{
    return durationAttribute(m_document.select_node("/ffprobe/format").node(), "duration");
}

bool KSTMediaProperties::isDRMProtected() const
{
    for (const pugi::xml_node &tag : m_document.select_node("/ffprobe/format").node().children("tag")) {
        if (std::strcmp(tag.attribute("key").value(), "ASF_Protection_Type") == 0
            && std::strcmp(tag.attribute("value").value(), "DRM") == 0)
            return true;
    }
    return false;
}

KSTTrackFields KSTMediaProperties::commonFields(const pugi::xml_node &stream) const
{
    KSTTrackFields fields;
    fields.container = m_reference;
    fields.streamIndex = unsignedAttribute(stream, "index");
    fields.codec = stringAttribute(stream, "codec_name");
    fields.bitRate = unsignedAttribute(stream, "bit_rate");
    fields.isDefault = stringAttribute(disposition(stream), "default") == QLatin1String("1");
    fields.duration = streamDuration(stream);
    fields.endTime = streamEnd(stream);
    fields.languageCode = languageCode(stream);
    fields.drmProtected = stringAttribute(stream, "codec_tag_string").contains(QLatin1String("drm"));
    fields.containerFormat = containerFormat().value_or(QString());
    return fields;
}

double KSTMediaProperties::streamStart(const pugi::xml_node &stream) const
{
    const double movieStart = numberAttribute(m_document.select_node("/ffprobe/format").node(), "start_time");
    return stream.attribute("start_time") ? std::max(0.0, numberAttribute(stream, "start_time") - movieStart) : 0;
}

double KSTMediaProperties::streamEnd(const pugi::xml_node &stream) const
{
    if (const auto found = m_packetEnds.find(unsignedAttribute(stream, "index")); found != m_packetEnds.end())
        return found->second - numberAttribute(m_document.select_node("/ffprobe/format").node(), "start_time");
    // A length from the headers or the tags, which may be stale: never past the container's end.
    const double end = streamStart(stream) + streamDuration(stream);
    const double movieDuration = duration();
    return std::isnan(movieDuration) ? end : std::min(end, movieDuration);
}

QString KSTMediaProperties::languageCode(const pugi::xml_node &stream) const
{
    QStringList languages;
    for (const pugi::xml_node &tag : stream.children("tag")) {
        if (stringAttribute(tag, "key").toLower() == QLatin1String("language"))
            languages << stringAttribute(tag, "value");
    }
    if (languages.isEmpty())
        return {};
    if (languages.size() > 1)
        KST_LOG_INFO(KSTLogContextGeneral, this, "Probe found multiple language for a stream. Only using the first.");
    return KSTLanguage::canonicalIdentifier(languages.first());
}

qint64 KSTMediaProperties::rotation(const pugi::xml_node &stream) const
{
    qint64 rotation = 0;
    if (const std::optional<QString> tag = tagValue(stream, "rotate")) {
        rotation = tag->toLongLong();
    } else {
        // Current probers no longer print the tag; the display matrix gives the same angle.
        const pugi::xml_node matrix =
            stream.child("side_data_list").find_child_by_attribute("side_data", "side_data_type", "Display Matrix");
        rotation = qint64(std::llround(numberAttribute(matrix, "rotation")));
    }
    if (rotation % 90 != 0) {
        KST_LOG_INFO(KSTLogContextGeneral, this, "Ignoring unsupported video rotation value: %lld",
                     qlonglong(rotation));
        return 0;
    }
    return rotation;
}

KSTAudioTrackList KSTMediaProperties::audioTracks() const
{
    KSTAudioTrackList tracks;
    for (const pugi::xpath_node &node : m_document.select_nodes("/ffprobe/streams/stream[@codec_type='audio']")) {
        const pugi::xml_node stream = node.node();
        tracks << KSTAudioTrack::create(commonFields(stream), unsignedAttribute(stream, "channels"));
    }
    return tracks;
}

KSTVideoTrackList KSTMediaProperties::videoTracks() const
{
    KSTVideoTrackList tracks;
    for (const pugi::xpath_node &node : m_document.select_nodes("/ffprobe/streams/stream[@codec_type='video']")) {
        const pugi::xml_node stream = node.node();
        // Cover art is no movie: a movie of sound and cover art is shown as one without video.
        if (isAttachedPicture(stream))
            continue;
        KSTVideoTrackFields video;
        video.codecTag = stringAttribute(stream, "codec_tag_string");
        video.dimensions = QSizeF(numberAttribute(stream, "width"), numberAttribute(stream, "height"));
        video.rotation = rotation(stream);
        video.pixelFormat = stringAttribute(stream, "pix_fmt");
        video.colorMatrix = stringAttribute(stream, "color_space");
        video.sampleAspectRatio = stringAttribute(stream, "sample_aspect_ratio");
        video.firstPictureTime = streamStart(stream);
        video.openGOP = m_openGOPStreams.contains(unsignedAttribute(stream, "index"));
        if (const auto interval = m_keyPictureIntervals.find(unsignedAttribute(stream, "index"));
            interval != m_keyPictureIntervals.end())
            video.keyPictureInterval = interval->second;
        tracks << KSTVideoTrack::create(commonFields(stream), std::move(video));
    }
    return tracks;
}

KSTSubtitleTrackList KSTMediaProperties::subtitleTracks() const
{
    KSTSubtitleTrackList tracks;
    // Counts every subtitle stream, with or without a track: the subtitles filter numbers them all.
    quint64 subtitleIndex = 0;
    for (const pugi::xpath_node &node : m_document.select_nodes("/ffprobe/streams/stream[@codec_type='subtitle']")) {
        const pugi::xml_node stream = node.node();
        if (stream.attribute("codec_name")) {
            const QSizeF dimensions(numberAttribute(stream, "width"), numberAttribute(stream, "height"));
            tracks << KSTSubtitleTrack::create(commonFields(stream), dimensions, subtitleIndex);
        }
        ++subtitleIndex;
    }
    return tracks;
}

std::optional<KSTChapterList> KSTMediaProperties::chapters() const
{
    const pugi::xpath_node_set nodes = m_document.select_nodes("/ffprobe/chapters/chapter");
    if (nodes.empty())
        return std::nullopt;
    const double totalDuration = duration();
    const QByteArray url = m_reference->url().toString().toUtf8();
    KSTChapterList chapters;
    for (const pugi::xpath_node &node : nodes) {
        const pugi::xml_node chapter = node.node();
        double start = numberAttribute(chapter, "start_time");
        double end = numberAttribute(chapter, "end_time");
        if (start < 0) {
            start = 0;
            KST_LOG_WARN(KSTLogContextGeneral, this, "Correcting chapter marker in %s with start time < 0.",
                         url.constData());
        }
        if (end < 0) {
            end = 0;
            KST_LOG_WARN(KSTLogContextGeneral, this, "Correcting chapter marker in %s with end time < 0.",
                         url.constData());
        }
        if (start > totalDuration) {
            start = totalDuration;
            KST_LOG_WARN(KSTLogContextGeneral, this,
                         "Correcting chapter marker in %s with start time > total duration.", url.constData());
        }
        if (end > totalDuration) {
            end = totalDuration;
            KST_LOG_WARN(KSTLogContextGeneral, this, "Correcting chapter marker in %s with end time > total duration.",
                         url.constData());
        }
        chapters << KSTChapter::create(start, end, tagValue(chapter, "title").value_or(QString()));
    }
    return chapters;
}
