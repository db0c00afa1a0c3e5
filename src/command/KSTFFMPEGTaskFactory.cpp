#include "command/KSTFFMPEGTaskFactory.h"

#include <QDir>
#include <QFile>

#include <cmath>
#include <fcntl.h>
#include <unistd.h>

#include "command/KSTEncoderCharsetName.h"
#include "command/KSTSubtitleFileCopy.h"
#include "command/KSTToolCommand.h"
#include "media/KSTMovie.h"
#include "media/KSTURLTypes.h"
#include "util/KSTDetectEncoding.h"
#include "util/KSTError.h"
#include "util/KSTInternalInconsistencyException.h"
#include "util/KSTProcess.h"
#include "util/KSTUserDefaults.h"

namespace {

constexpr double kMaxOutputWidth = 1920;
constexpr double kMaxOutputHeight = 1080;
// Deep probing for VOB files, whose late streams the default probe size does not reach.
constexpr QStringView kVOBProbeOptions = u"-probesize 100M -analyzeduration 200M";

QString decimal(double value)
{
    return QString::number(value, 'f', 0);
}
QString sizeText(QSizeF size, QChar separator = u'x')
{
    return decimal(size.width()) + separator + decimal(size.height());
}
QString mapSpecifier(qsizetype input, quint64 streamIndex)
{
    return QStringLiteral("%1:%2").arg(input).arg(streamIndex);
}
// Seconds as the shortest decimal text: 6 gives "6", 6.5 gives "6.5".
QString seconds(double value)
{
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

qint64 normalizedRotation(const KSTVideoTrack &video)
{
    const qint64 rotation = video.rotation() % 360;
    return rotation < 0 ? rotation + 360 : rotation;
}

bool isQuarterTurned(const KSTVideoTrack &video)
{
    const qint64 rotation = normalizedRotation(video);
    return rotation == 90 || rotation == 270;
}

// The picture as the decoder delivers it, rotated upright.
QSizeF displayedSize(const KSTVideoTrack &video)
{
    return isQuarterTurned(video) ? video.dimensions().transposed() : video.dimensions();
}

bool isVOB(const KSTURLReferencePtr &reference)
{
    return KSTURLTypes::isVOBFileURL(reference->url());
}

bool needsCanvasSize(const KSTSubtitleTrack &subtitle)
{
    return subtitle.dimensions().isEmpty()
        && (subtitle.codec() == QLatin1String("pgssub") || subtitle.codec() == QLatin1String("hdmv_pgs_subtitle"));
}

// Adds one encoder input, deep-probed when it is a VOB file.
void addInput(KSTToolCommand &command, const KSTURLReferencePtr &reference)
{
    if (isVOB(reference))
        command.addWords(kVOBProbeOptions);
    command << QStringLiteral("-i") << KSTFFMPEGTaskFactory::fileDescriptorForURLReference(reference);
}

// The file or URL the subtitles filter opens for a text subtitle track, and the character set it reads it in.
struct SubtitleFilterSource
{
    QString fileName;
    QString characterSet;
};

SubtitleFilterSource subtitleFilterSource(KSTToolCommand &command, const KSTSubtitleTrack &subtitle,
                                          const KSTVideoTrackPtr &video)
{
    const QUrl url = subtitle.container()->url();
    const QString fileName = url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
    // A stream inside the movie comes out of the demuxer as UTF-8.
    if ((video && video->container() == subtitle.container()) || !url.isLocalFile())
        return {fileName, QStringLiteral("UTF-8")};

    QFile file(fileName);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    const QString detected = KSTDetectEncoding::nv_bestStringEncoding(bytes).value_or(QStringLiteral("UTF-8"));
    if (KSTEncoderCharsetName::needsUTF8Copy(detected)) {
        // The filter recodes UTF-16 and UTF-32 badly; it gets a UTF-8 copy that lives as long as the command.
        if (auto copy = KSTSubtitleFileCopy::createUTF8Copy(bytes)) {
            const QString path = copy->path();
            command.resources.push_back(std::move(copy));
            return {path, QStringLiteral("UTF-8")};
        }
        return {fileName, QStringLiteral("UTF-8")};
    }
    return {fileName, KSTEncoderCharsetName::forICUName(detected)};
}

// The audio encoder, its rate and volume, and the audio stream's map.
void addAudioArguments(KSTToolCommand &command, const KSTAudioTrack &audio, const KSTTranscodeRequest &request,
                       const QString &audioMap)
{
    switch (request.audioCodec) {
    case KSTTranscoderAudioCodecMP3:
        command.addWords(u"-c:a libmp3lame -ac 2 -aq 4 -matrix_encoding dplii");
        break;
    case KSTTranscoderAudioCodecAC3:
        command.addWords(u"-c:a ac3");
        break;
    case KSTTranscoderAudioCodecEAC3:
        command.addWords(u"-c:a eac3");
        break;
    case KSTTranscoderAudioCodecAAC: {
        command.addWords(u"-c:a aac -strict experimental");
        quint64 channels = audio.channelCount();
        if (channels > 6) {
            command.addWords(u"-ac 6");
            channels = 6;
        }
        command << QStringLiteral("-b:a") << QStringLiteral("%1k").arg(std::max<quint64>(96 * channels, 240));
        break;
    }
    default:
        break;
    }
    command.addWords(u"-ar 48000");
    if (request.unitVolume < 0.999 || request.unitVolume > 1.001)
        command << QStringLiteral("-af")
                << QStringLiteral("volume=%1").arg(QString::number(request.unitVolume, 'f', 1));
    command.addWords(u"-async 1");
    command << QStringLiteral("-map") << audioMap;
}

KSTToolCommand encoderCommand()
{
    KSTToolCommand command;
    command.toolName = QStringLiteral("ffmpeg");
    command.addWords(u"-hide_banner -nostdin -nostats -loglevel warning");
    return command;
}

} // namespace

std::shared_ptr<KSTProcess> KSTFFMPEGTaskFactory::ffmpegTask()
{
    return encoderCommand().makeProcess();
}

QString KSTFFMPEGTaskFactory::fileDescriptorForURLReference(const KSTURLReferencePtr &reference)
{
    const QUrl url = reference ? reference->url() : QUrl();
    if (url.isLocalFile())
        return QStringLiteral("file:") + url.toLocalFile();
    KST_ASSERT(KSTURLTypes::isHTTPURL(url),
               QStringLiteral("Cannot convert URL reference to FFMPEG file descriptor. URL: %1")
                   .arg(url.toString())
                   .toStdString());
    return url.toString(QUrl::FullyEncoded);
}

QSizeF KSTFFMPEGTaskFactory::outputSizeForVideoTrack(const KSTVideoTrackPtr &videoTrack,
                                                     const KSTSubtitleTrackPtr &subtitleTrack)
{
    if (!videoTrack)
        return {kMaxOutputWidth, kMaxOutputHeight};
    double width = videoTrack->dimensions().width();
    double height = videoTrack->dimensions().height();

    // Room for a bitmap subtitle's canvas below or around the picture.
    if (subtitleTrack && subtitleTrack->codecType() == KSTSubtitleTrack::CodecBitmap) {
        const double canvasWidth = subtitleTrack->dimensions().width();
        const double canvasHeight = subtitleTrack->dimensions().height();
        double candidate = canvasHeight;
        if (subtitleTrack->dimensions().isEmpty())
            candidate = width * 9 / 16;
        else if (canvasWidth > width && canvasHeight > height)
            candidate = canvasHeight * width / canvasWidth;
        height = std::max(height, candidate);
    }
    if (isQuarterTurned(*videoTrack))
        std::swap(width, height);
    if (width > kMaxOutputWidth) {
        height = height * kMaxOutputWidth / width;
        width = kMaxOutputWidth;
    }
    if (height > kMaxOutputHeight) {
        width = width * kMaxOutputHeight / height;
        height = kMaxOutputHeight;
    }
    return {std::round(width / 2) * 2, std::round(height / 2) * 2};
}

QString KSTFFMPEGTaskFactory::padFilterForVideoTrack(const KSTVideoTrackPtr &videoTrack, QSizeF outputSize)
{
    const QSizeF picture = displayedSize(*videoTrack);
    if (picture.width() <= outputSize.width() && picture.height() <= outputSize.height()) {
        return QStringLiteral("pad=%1:%2:%3:%4")
            .arg(decimal(outputSize.width()), decimal(outputSize.height()),
                 decimal(std::round((outputSize.width() - picture.width()) / 2)),
                 decimal(std::round((outputSize.height() - picture.height()) / 2)));
    }
    // Padding cannot shrink: a larger picture is scaled into the output first, then centred.
    const QString size = sizeText(outputSize, u':');
    return QStringLiteral("scale=%1:force_original_aspect_ratio=decrease,pad=%1:-1:-1").arg(size);
}

QString KSTFFMPEGTaskFactory::escapeForFilterGraphOptionValue(const QString &value)
{
    QString escaped;
    escaped.reserve(value.size() * 2);
    for (const QChar c : value) {
        if (c == u':' || c == u'\\' || c == u'\'')
            escaped += QLatin1String("\\\\");
        if (c == u'\\' || c == u'\'' || c == u'[' || c == u']' || c == u',' || c == u';')
            escaped += u'\\';
        escaped += c;
    }
    return escaped;
}

std::shared_ptr<KSTProcess> KSTFFMPEGTaskFactory::transcoderTaskWithSegmentDuration(
    unsigned segmentDuration, unsigned offset, const KSTAudioTrackPtr &audioTrack, double unitVolume,
    unsigned audioCodec, const KSTVideoTrackPtr &videoTrack, const KSTSubtitleTrackPtr &subtitleTrack)
{
    const KSTUserDefaults &defaults = KSTUserDefaults::standard();
    KSTTranscodeSettings settings;
    settings.allowH264Passthrough = defaults.boolValue(AllowH264PassthroughKey);
    const QVariant threshold = defaults.value(HDSettingsPixelThresholdKey);
    KST_ASSERT(threshold.isValid(), "'KSTTranscodeWithHDSettingsPixelThreshold' default should be available");
    settings.hdSettingsPixelThreshold = defaults.doubleValue(HDSettingsPixelThresholdKey);
    if (defaults.boolValue(UseHardwareAcceleratedEncodingKey))
        settings.hardwareEncoderDevice = hardwareEncoderDeviceAvailableNow();
    return transcoderTask({segmentDuration, offset, audioTrack, unitVolume, audioCodec, videoTrack, subtitleTrack},
                          settings);
}

std::shared_ptr<KSTProcess> KSTFFMPEGTaskFactory::transcoderTask(const KSTTranscodeRequest &request,
                                                                 const KSTTranscodeSettings &settings)
{
    const KSTVideoTrackPtr &video = request.videoTrack;
    const KSTAudioTrackPtr &audio = request.audioTrack;
    const KSTSubtitleTrackPtr &subtitle = request.subtitleTrack;
    const quint64 start = quint64(request.offset) * request.segmentDuration;
    const bool hardware = settings.hardwareEncoderDevice && !(video && video->codecTag() == QLatin1String("XVID"));

    KSTToolCommand command = encoderCommand();
    command << QStringLiteral("--segment-length") << QString::number(request.segmentDuration)
            << QStringLiteral("--segment-offset") << QString::number(start);
    if (hardware)
        command << QStringLiteral("-vaapi_device") << *settings.hardwareEncoderDevice;

    // One input per distinct container; every map specifier names the position its container really got.
    QList<const KSTTrack *> tracks;
    for (const KSTTrack *track :
         {static_cast<const KSTTrack *>(audio.get()), static_cast<const KSTTrack *>(video.get()),
          static_cast<const KSTTrack *>(subtitle.get())}) {
        if (track)
            tracks << track;
    }
    QList<KSTURLReference *> containers;
    QHash<const KSTTrack *, QString> maps;
    for (const KSTTrack *track : tracks) {
        if (containers.contains(track->container().get()))
            continue;
        const qsizetype input = containers.size();
        containers << track->container().get();
        if (subtitle && subtitle->container() == track->container() && needsCanvasSize(*subtitle))
            command << QStringLiteral("-canvas_size") << QStringLiteral("1920x1080");
        if (isVOB(track->container()))
            command.addWords(kVOBProbeOptions);
        if (start >= 1)
            command << QStringLiteral("-ss") << QString::number(start);
        command << QStringLiteral("-i") << fileDescriptorForURLReference(track->container());
        for (const KSTTrack *other : tracks) {
            if (other->container() == track->container())
                maps.insert(other, mapSpecifier(input, other->streamIndex()));
        }
    }
    const QString videoMap =
        video ? maps.value(video.get()) : QString::number(containers.size()) + QStringLiteral(":v");
    if (!video)
        command.addWords(u"-f lavfi -i color=color=black");

    const QSizeF outputSize = outputSizeForVideoTrack(video, subtitle);
    const bool streamCopy = video && settings.allowH264Passthrough && video->codec() == QLatin1String("h264")
        && (video->pixelFormat() == QLatin1String("yuv420p") || video->pixelFormat() == QLatin1String("yuvj420p"))
        && normalizedRotation(*video) == 0 && !subtitle && outputSize == video->dimensions();

    command << QStringLiteral("-f") << QStringLiteral("mpegts");
    if (streamCopy) {
        command.addWords(u"--segment-iframe-only 0 -c:v copy -vbsf h264_mp4toannexb");
        command << QStringLiteral("-map") << videoMap;
    } else {
        if (hardware) {
            const double height = outputSize.height();
            const int bitRate = height <= 480 ? 1500000 : height <= 720 ? 4000000 : 5000000;
            command.addWords(u"-c:v h264_vaapi");
            command << QStringLiteral("-b:v") << QString::number(bitRate);
        } else {
            command.addWords(u"-c:v libx264 -preset ultrafast");
            const double pixels = video ? video->dimensions().width() * video->dimensions().height() : 0;
            if (pixels <= settings.hdSettingsPixelThreshold)
                command.addWords(u"-crf 20");
        }
        command.addWords(u"-force_key_frames expr:gte(t,n_forced*5) -forced-idr 1");
        // The hardware path uploads NV12 frames at the end of its filters instead.
        if (!hardware)
            command.addWords(u"-pix_fmt yuv420p");
        if (video && video->colorMatrix() == QLatin1String("bt709"))
            command << QStringLiteral("-colorspace") << video->colorMatrix();

        const QString sampleAspectFix =
            video && video->sampleAspectRatio() == QLatin1String("2:1") ? QStringLiteral("setsar=sar=1") : QString();
        // The hardware encoder scales in the filter chain and takes frames in its own memory.
        const QString hardwareTail =
            hardware ? QStringLiteral("scale=%1,format=nv12,hwupload").arg(sizeText(outputSize, u':')) : QString();
        const auto chain = [](QStringList filters) {
            filters.removeAll(QString());
            return filters.join(u',');
        };

        if (subtitle && subtitle->codecType() == KSTSubtitleTrack::CodecBitmap) {
            const QString subtitleMap = maps.value(subtitle.get());
            QString graph;
            QString overlayInput = subtitleMap;
            if (subtitle->dimensions().isEmpty() || subtitle->dimensions() != outputSize) {
                graph += QStringLiteral("[%1]scale=%2[s]; ").arg(subtitleMap, sizeText(outputSize));
                overlayInput = QStringLiteral("s");
            }
            graph += QStringLiteral("[%1]").arg(videoMap);
            if (video && outputSize != video->dimensions())
                graph += padFilterForVideoTrack(video, outputSize) + QStringLiteral("[vp]; [vp]");
            graph += QStringLiteral("[%1]%2[v]").arg(overlayInput, chain({QStringLiteral("overlay"), hardwareTail}));
            command << QStringLiteral("-filter_complex") << graph;
            command.addWords(u"-map [v]");
        } else if (subtitle) {
            const SubtitleFilterSource source = subtitleFilterSource(command, *subtitle, video);
            const QString filter = QStringLiteral("subtitles=filename=%1:si=%2:charenc=%3:ss=%4")
                                       .arg(escapeForFilterGraphOptionValue(source.fileName))
                                       .arg(subtitle->subtitleIndex())
                                       .arg(escapeForFilterGraphOptionValue(source.characterSet))
                                       .arg(start);
            command << QStringLiteral("-vf") << chain({filter, sampleAspectFix, hardwareTail});
            command << QStringLiteral("-map") << videoMap;
        } else {
            const QString filters = chain({sampleAspectFix, hardwareTail});
            if (!filters.isEmpty())
                command << QStringLiteral("-vf") << filters;
            command << QStringLiteral("-map") << videoMap;
        }
        if (!hardware)
            command << QStringLiteral("-s") << sizeText(outputSize);
    }

    if (audio)
        addAudioArguments(command, *audio, request, maps.value(audio.get()));
    command << QStringLiteral("pipe:1");
    return command.makeProcess();
}

std::shared_ptr<KSTProcess> KSTFFMPEGTaskFactory::IFrameTaskWithVideoTrack(const KSTVideoTrackPtr &videoTrack,
                                                                           const KSTSubtitleTrackPtr &subtitleTrack,
                                                                           double position)
{
    KSTToolCommand command = encoderCommand();
    command << QStringLiteral("--segment-length") << QStringLiteral("1") << QStringLiteral("--segment-offset")
            << seconds(position);
    if (position > 0.05)
        command << QStringLiteral("-ss") << seconds(position);
    addInput(command, videoTrack->container());
    command.addWords(
        u"-c:v libx264 -preset veryfast -profile:v main -level 4 -maxrate 1000k -bufsize 1000k -pix_fmt yuv420p");
    const QSizeF outputSize = outputSizeForVideoTrack(videoTrack, subtitleTrack);
    QString map = mapSpecifier(0, videoTrack->streamIndex());
    if (outputSize != videoTrack->dimensions()) {
        command << QStringLiteral("-filter_complex")
                << QStringLiteral("[%1]%2[v]").arg(map, padFilterForVideoTrack(videoTrack, outputSize));
        map = QStringLiteral("[v]");
    }
    command << QStringLiteral("-s") << sizeText(outputSize) << QStringLiteral("-map") << map;
    command.addWords(u"-f mpegts -frames 1 pipe:1");
    return command.makeProcess();
}

std::shared_ptr<KSTProcess> KSTFFMPEGTaskFactory::snapshotTaskWithVideoTrack(const KSTVideoTrackPtr &videoTrack,
                                                                             double position)
{
    KSTToolCommand command = encoderCommand();
    if (position > 0.05)
        command << QStringLiteral("-ss") << QString::number(position, 'f', 5);
    addInput(command, videoTrack->container());
    command.addWords(u"-f image2 -frames:v 1 -map");
    command << mapSpecifier(0, videoTrack->streamIndex());
    command.addWords(u"-q:v 3");
    // Landscape pictures at most 520 pixels high, others at most 820 wide.
    command << QStringLiteral("-filter:v")
            << QStringLiteral("scale='if(gt(a,1),-1,min(iw,820))':'if(gt(a,1),min(ih,520),-1)'");
    command << QStringLiteral("pipe:1");
    return command.makeProcess();
}

std::shared_ptr<KSTProcess>
KSTFFMPEGTaskFactory::subtitleTaskWithSubtitleTrack(const KSTSubtitleTrackPtr &subtitleTrack)
{
    KSTToolCommand command = encoderCommand();
    addInput(command, subtitleTrack->container());
    command << QStringLiteral("-map") << mapSpecifier(0, subtitleTrack->streamIndex());
    command.addWords(u"-f srt pipe:1");
    return command.makeProcess();
}

std::shared_ptr<KSTProcess> KSTFFMPEGTaskFactory::subtitleTaskWithSubtitleString(const QString &subtitles)
{
    KSTToolCommand command = encoderCommand();
    command.standardInput = subtitles.toUtf8();
    command.addWords(u"-i pipe:0 -f srt pipe:1");
    return command.makeProcess();
}

std::shared_ptr<KSTProcess> KSTFFMPEGTaskFactory::probeTaskWithURLReference(const KSTURLReferencePtr &reference)
{
    KSTToolCommand command;
    command.toolName = QStringLiteral("ffprobe");
    command << QStringLiteral("-i") << fileDescriptorForURLReference(reference);
    command.addWords(u"-print_format xml -show_streams -show_format -show_chapters");
    if (isVOB(reference))
        command.addWords(kVOBProbeOptions);
    return command.makeProcess();
}

std::shared_ptr<KSTProcess> KSTFFMPEGTaskFactory::fragmentTaskWithMovie(const KSTMovie &movie,
                                                                        const QString &outputPath)
{
    KSTToolCommand command = encoderCommand();
    const KSTURLReferencePtr &reference = movie.urlReference();
    // Before the input: trailing input options are ignored.
    addInput(command, reference);
    command.addWords(u"-t 10 -c:v copy -c:a copy -c:s copy");
    for (const auto &track : movie.videoTracks())
        command << QStringLiteral("-map") << mapSpecifier(0, track->streamIndex());
    for (const auto &track : movie.audioTracks())
        command << QStringLiteral("-map") << mapSpecifier(0, track->streamIndex());
    for (const auto &track : movie.subtitleTracks()) {
        if (track->container() == reference)
            command << QStringLiteral("-map") << mapSpecifier(0, track->streamIndex());
    }
    command << QStringLiteral("-y") << outputPath;
    return command.makeProcess();
}

std::optional<QString> KSTFFMPEGTaskFactory::hardwareEncoderDeviceAvailableNow()
{
    const QDir renderNodes(QStringLiteral("/dev/dri"), QStringLiteral("renderD*"), QDir::Name, QDir::System);
    for (const QString &name : renderNodes.entryList()) {
        const QString node = renderNodes.filePath(name);
        const int fd = ::open(QFile::encodeName(node).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::close(fd);
        // A node can exist without a driver that encodes H.264: one frame tells.
        KSTToolCommand trial = encoderCommand();
        trial << QStringLiteral("-vaapi_device") << node;
        trial.addWords(u"-f lavfi -i color=color=black:size=1920x1080:duration=0.1 -vf format=nv12,hwupload "
                       u"-frames:v 1 -c:v h264_vaapi -f null -");
        const auto process = trial.makeProcess();
        process->setTimeout(std::chrono::seconds(10));
        process->launch();
        const KSTProcessResult result = process->waitUntilFinished();
        if (result.ending == KSTProcessResult::Ending::Exited && result.status == 0 && !result.timedOut)
            return node;
    }
    return std::nullopt;
}

bool KSTFFMPEGTaskFactory::isHardwareAcceleratedEncodingAvailable()
{
    return hardwareEncoderDeviceAvailableNow().has_value();
}
