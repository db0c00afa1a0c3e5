#include "loading/KSTMediaProperties.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "command/KSTFFMPEGTaskFactory.h"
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

// Seconds a stream lasts: its "duration", or for a Matroska stream, which has none, its statistics tag ("DURATION",
// or "DURATION-<language>" as mkvmerge writes it: "HH:MM:SS.nnnnnnnnn", where the stream ends) less its start.
// NaN when neither is there.
double streamDuration(const pugi::xml_node &stream)
{
    const double duration = durationAttribute(stream, "duration");
    if (!std::isnan(duration))
        return duration;
    for (const pugi::xml_node &tag : stream.children("tag")) {
        const QString key = stringAttribute(tag, "key");
        if (key != QLatin1String("DURATION") && !key.startsWith(QLatin1String("DURATION-")))
            continue;
        const QStringList parts = stringAttribute(tag, "value").split(u':');
        bool ok[3] = {};
        if (parts.size() != 3)
            break;
        const double end =
            parts[0].toDouble(&ok[0]) * 3600 + parts[1].toDouble(&ok[1]) * 60 + parts[2].toDouble(&ok[2]);
        if (!ok[0] || !ok[1] || !ok[2] || !std::isfinite(end))
            break;
        const double length = end - numberAttribute(stream, "start_time");
        return length >= 0 ? length : std::nan("");
    }
    return std::nan("");
}

// The "value" of the first "tag" child whose key is exactly `key`.
std::optional<QString> tagValue(const pugi::xml_node &element, const char *key)
{
    const pugi::xml_node tag = element.find_child_by_attribute("tag", "key", key);
    if (!tag)
        return std::nullopt;
    return stringAttribute(tag, "value");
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

} // namespace

std::unique_ptr<KSTMediaProperties> KSTMediaProperties::create(const KSTURLReferencePtr &reference, KSTError *outError,
                                                               std::chrono::milliseconds probeTimeout)
{
    KST_ASSERT(reference, "Invalid parameter not satisfying: reference != nil", nullptr);
    std::unique_ptr<KSTMediaProperties> properties(new KSTMediaProperties(reference));
    if (!properties->runProbe(probeTimeout, outError))
        return nullptr;
    const std::optional<quint64> hash = properties->contentsHash(outError);
    if (!hash)
        return nullptr;
    properties->m_contentsHash = *hash;
    return properties;
}

bool KSTMediaProperties::runProbe(std::chrono::milliseconds timeout, KSTError *outError)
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

    const auto process = KSTFFMPEGTaskFactory::probeTaskWithURLReference(m_reference);
    if (!process) {
        // The file went away after the check above.
        setError(outError, KSTError(KSTFileErrorDomain, KSTFileNoSuchFileError));
        return false;
    }
    process->setStandardOutput(KSTProcess::Output::Collect);
    process->setStandardError(KSTProcess::Output::Discard);
    // A hung network mount or HTTP server must not hold the load for ever.
    process->setTimeout(timeout);
    if (const int launchError = process->launch())
        KST_LOG_ERROR(KSTLogContextGeneral, this, "Could not run the prober: %s", std::strerror(launchError));
    const KSTProcessResult result = process->waitUntilFinished();
    if (result.timedOut) {
        KSTError error(KSTMediaPropertiesLoadingErrorDomain, KSTMediaPropertiesTimedOutError,
                       QStringLiteral("The movie could not be read in time."));
        error.setUrl(url);
        setError(outError, error);
        return false;
    }

    return readProbeOutput(result.standardOutput, outError);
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
    pugi::xml_node disposition;
    for (const pugi::xml_node &child : stream.children("disposition"))
        disposition = child;
    fields.isDefault = disposition && stringAttribute(disposition, "default") == QLatin1String("1");
    fields.duration = streamDuration(stream);
    fields.languageCode = languageCode(stream);
    fields.drmProtected = stringAttribute(stream, "codec_tag_string").contains(QLatin1String("drm"));
    fields.containerFormat = containerFormat().value_or(QString());
    return fields;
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
        KSTVideoTrackFields video;
        video.codecTag = stringAttribute(stream, "codec_tag_string");
        video.dimensions = QSizeF(numberAttribute(stream, "width"), numberAttribute(stream, "height"));
        video.rotation = rotation(stream);
        video.pixelFormat = stringAttribute(stream, "pix_fmt");
        video.colorMatrix = stringAttribute(stream, "color_space");
        video.sampleAspectRatio = stringAttribute(stream, "sample_aspect_ratio");
        video.firstPictureTime =
            std::max(0.0,
                     numberAttribute(stream, "start_time")
                         - numberAttribute(m_document.select_node("/ffprobe/format").node(), "start_time"));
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
