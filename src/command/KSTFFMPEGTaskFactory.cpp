#include "command/KSTFFMPEGTaskFactory.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

#include "command/KSTEncoderCharsetName.h"
#include "command/KSTSubtitleFileCopy.h"
#include "command/NVTaskConvenience.h"
#include "media/KSTMovie.h"
#include "media/KSTURLTypes.h"
#include "util/KSTDetectEncoding.h"
#include "util/KSTError.h"
#include "util/KSTInternalInconsistencyException.h"
#include "util/KSTProcess.h"
#include "util/KSTSegmentStream.h"

namespace {

constexpr double kMaxOutputWidth = 1920;
constexpr double kMaxOutputHeight = 1080;
// A player that enters copied pictures after a seek shows them from the next key picture on. Key pictures at most two
// segments apart keep that wait within the segment after the one sought into; sparser ones (a slideshow with a single
// key picture) would leave the viewer without a picture, so such video is encoded.
constexpr double kMaxCopiedKeyPictureInterval = 10.5;
// Deep probing for VOB files, whose late streams the default probe size does not reach.
constexpr QStringView kVOBProbeOptions = u"-probesize 100M -analyzeduration 200M";
// A time past the end of any movie, to seek to its last key picture; small enough for the finest clock a
// container keeps (nanoseconds) to hold it.
constexpr QLatin1StringView kBeyondAnyEnd{"99999999"};
// What the packet reads list of each packet.
const QString kPacketEntries = QStringLiteral("packet=stream_index,pts_time,dts_time,duration_time,flags");
// How much earlier than asked an MPEG program or transport stream is sought. Without an index its demuxer lands on
// whatever packet is near the time, and decoding or copying then waits for the next key picture: up to a GOP late.
// From 5 s back a key picture at or before the time is met for GOPs of up to 5 s. The clock moved back as much must
// stay under ffmpeg's 10 s threshold for such streams, past which it takes the early packets for a discontinuity and
// shifts the clock again.
constexpr double kUnindexedSeekLead = 5;
// How much earlier than asked a file is sought whose pictures start after its sound. Such a file (B-frames without
// an edit list, fragmented MP4) is sought by decoding times, which lie a few frames before the pictures' own: the
// key picture found may come after pictures shown at the time, which are then never decoded.
constexpr double kLatePicturesSeekLead = 1;
// How far a transcoded program stream's clock is moved ahead of its seek position. ffmpeg takes every irregular
// packet time before the clock's start (less 0.1 s) for a discontinuity and shifts the whole clock by it; a program
// stream's first packets after a seek are such (a partial picture, a repeated time). With the clock ahead of them the
// run keeps the movie's times; the output drops that much again.
constexpr double kProgramStreamClockLead = 1;
// How much earlier than the run's end sound may end without being padded with silence: less than a frame of sound,
// which the stream's own rounding makes.
constexpr double kSoundEndSlack = 0.02;
// How much earlier than the run's end pictures may end without black pictures after them. A web player that seeks
// past the pictures' end, to sound alone, waits for a picture there and never plays; a second of sound alone at the
// very end is only met by a seek into that second.
constexpr double kPicturesEndSlack = 1;
// Black pictures after the last one, until the run's output ends it.
constexpr QStringView kBlackAfterPictures = u"tpad=stop_mode=add:stop=-1";
// The layouts AAC names by a channel configuration of its own (1 to 6; a 7.1 never reaches the AAC encoder, which
// gets at most 6 channels). The encoder writes any other layout, as 5.1(side) from AC-3, DTS and E-AC-3, with a
// program config element in place of a configuration, which web players (a Chromecast's among them) fail to decode.
// The filter gives it the closest of these instead: the same channels renamed where they differ only by name (side
// for back), a downmix where no layout here holds them. A layout the source does not tell is the usual one for its
// channel count.
constexpr QStringView kAACChannelLayouts = u"aformat=channel_layouts=mono|stereo|3.0|4.0|5.0|5.1";
// The first picture shown from the run's start (the sound's, where pictures start after it, as in recordings started
// mid-stream): web players put both streams' start at the first picture's, and would play the sound late by the gap.
// Every later picture keeps its time. Picked by its time, not as frame 0: a size change restarts the filters' count.
constexpr QStringView kHoldFirstPicture = u"setpts='if(lte(T,%1),0,PTS)'";

// A segmenting option of the encoder front-end.
QString segmentOption(std::string_view option)
{
    return QString::fromLatin1(option.data(), qsizetype(option.size()));
}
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

// MPEG program streams (VOB, MPG) and transport streams, as the probe names them: containers without an index.
bool isProgramStream(const KSTTrack &track)
{
    return track.containerFormat() == QLatin1String("mpeg");
}
bool isUnindexed(const KSTTrack &track)
{
    return isProgramStream(track) || track.containerFormat() == QLatin1String("mpegts");
}

bool needsCanvasSize(const KSTSubtitleTrack &subtitle)
{
    return subtitle.dimensions().isEmpty()
        && (subtitle.codec() == QLatin1String("pgssub") || subtitle.codec() == QLatin1String("hdmv_pgs_subtitle"));
}

// Seconds as the shortest decimal text: 6 gives "6", 6.5 gives "6.5".
QString seconds(double value)
{
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

// Seeks the next input, a container of `track`, to `position` seconds of movie time, so that its clock reads movie
// time − position + `outputTrim` (what the output drops again with its own -ss). A container without an index, or
// with `latePictures` (the video it holds starts after the sound), is sought earlier with its clock moved back as
// much: the encoder's accurate seek (or the output's trim) drops what it decodes before `position`, and a copy starts
// at the key picture at or before it, as for an indexed file.
void addSeek(KSTProcess &task, const KSTTrack &track, bool latePictures, double position, double outputTrim = 0)
{
    const double lead = isUnindexed(track) ? kUnindexedSeekLead : latePictures ? kLatePicturesSeekLead : 0;
    if (lead == 0) {
        if (outputTrim > 0)
            nv_addArguments(task, {QStringLiteral("-itsoffset"), seconds(outputTrim)});
        nv_addArguments(task, {QStringLiteral("-ss"), seconds(position)});
        return;
    }
    const double sought = std::max(0.0, position - lead);
    const double clockOffset = sought - position + outputTrim;
    if (clockOffset != 0)
        nv_addArguments(task, {QStringLiteral("-itsoffset"), seconds(clockOffset)});
    nv_addArguments(task, {QStringLiteral("-ss"), seconds(sought)});
}

// What a transcoding run started at `start` drops at its output: with a program stream among its inputs, every
// input's clock runs ahead of its seek (see kProgramStreamClockLead) and the output trims the lead away.
double outputTrimFor(const QList<const KSTTrack *> &tracks, double start)
{
    const bool programStream =
        std::any_of(tracks.begin(), tracks.end(), [](const KSTTrack *track) { return isProgramStream(*track); });
    return programStream ? std::min(start, kUnindexedSeekLead + kProgramStreamClockLead) : 0;
}

// Adds one encoder input, deep-probed when it is a VOB file.
// False, adding nothing, when the input cannot be named (its file is gone).
bool addInput(KSTProcess &task, const KSTURLReferencePtr &reference)
{
    const std::optional<QString> input = KSTFFMPEGTaskFactory::fileDescriptorForURLReference(reference);
    if (!input)
        return false;
    if (isVOB(reference))
        nv_addArgumentsFromString(task, kVOBProbeOptions);
    nv_addArguments(task, {QStringLiteral("-i"), *input});
    return true;
}

// The file or URL the subtitles filter opens for a text subtitle track, the character set it reads it in, and
// the temporary copy it opens instead of the track's file, if any.
struct SubtitleFilterSource
{
    QString fileName;
    QString characterSet;
    std::shared_ptr<const KSTSubtitleFileCopy> copy;
};

SubtitleFilterSource subtitleFilterSource(const KSTSubtitleTrack &subtitle, const KSTVideoTrackPtr &video)
{
    const QUrl url = subtitle.container()->url();
    const QString fileName = url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
    // A stream inside the movie comes out of the demuxer as UTF-8.
    if ((video && video->container() == subtitle.container()) || !url.isLocalFile())
        return {fileName, QStringLiteral("UTF-8"), nullptr};

    QFile file(fileName);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    const QString detected = KSTDetectEncoding::nv_bestStringEncoding(bytes).value_or(QStringLiteral("UTF-8"));
    if (KSTEncoderCharsetName::needsUTF8Copy(detected)) {
        // The filter recodes UTF-16 and UTF-32 badly; it gets a UTF-8 copy that lives as long as the process.
        if (std::shared_ptr<const KSTSubtitleFileCopy> copy = KSTSubtitleFileCopy::createUTF8Copy(bytes))
            return {copy->path(), QStringLiteral("UTF-8"), copy};
        return {fileName, QStringLiteral("UTF-8"), nullptr};
    }
    return {fileName, KSTEncoderCharsetName::forICUName(detected), nullptr};
}

// A stream the movie lacks, made up by a lavfi source as input `input` (black pictures, silence): a presentation
// announces pictures and sound, and web players stop at a segment without either. The source never ends; the run
// ends with the movie. The stream's map.
QString addStandIn(KSTProcess &task, qsizetype input, QStringView source, QChar type)
{
    nv_addArgumentsFromString(task, u"-f lavfi -i");
    nv_addArgument(task, source.toString());
    return QString::number(input) + u':' + type;
}

// The audio encoder, its rate and volume, and the audio stream's map. `channels`: the sound's own.
// Sound known to end before the run's end is padded with silence to it, so that every segment holds sound to the
// movie's end (web players stop at one without), and the muxer never waits on a stream that has ended.
void addAudioArguments(KSTProcess &task, quint64 channels, bool pad, const KSTTranscodeRequest &request,
                       const QString &audioMap)
{
    switch (request.audioCodec) {
    case KSTTranscoderAudioCodec::MP3:
        nv_addArgumentsFromString(task, u"-c:a libmp3lame -ac 2 -aq 4 -matrix_encoding dplii");
        break;
    case KSTTranscoderAudioCodec::AC3:
        nv_addArgumentsFromString(task, u"-c:a ac3");
        break;
    case KSTTranscoderAudioCodec::EAC3:
        nv_addArgumentsFromString(task, u"-c:a eac3");
        break;
    case KSTTranscoderAudioCodec::AAC: {
        nv_addArgumentsFromString(task, u"-c:a aac -strict experimental");
        if (channels > 6) {
            nv_addArgumentsFromString(task, u"-ac 6");
            channels = 6;
        }
        nv_addArguments(task,
                        {QStringLiteral("-b:a"), QStringLiteral("%1k").arg(std::max<quint64>(96 * channels, 240))});
        break;
    }
    }
    nv_addArgumentsFromString(task, u"-ar 48000");
    QStringList filters;
    if (request.audioCodec == KSTTranscoderAudioCodec::AAC)
        filters << kAACChannelLayouts.toString();
    if (request.unitVolume < 0.999 || request.unitVolume > 1.001)
        filters << QStringLiteral("volume=%1").arg(QString::number(request.unitVolume, 'f', 1));
    if (pad)
        filters << QStringLiteral("apad");
    if (!filters.isEmpty())
        nv_addArguments(task, {QStringLiteral("-af"), filters.join(u',')});
    // The sound follows its timestamps from the run's start: a gap of more than 20 ms (an mp4 without an edit list
    // leaves 60 ms after the encoder's first frame) is filled with silence, where by default only gaps of 100 ms
    // are, and the sound after a smaller one is played early by its length.
    nv_addArgumentsFromString(task, u"-async 1 -adrift_threshold 0.02");
    nv_addArguments(task, {QStringLiteral("-map"), audioMap});
}

// The key frames of a transcoding run started at `start` seconds: one at every boundary of the segment grid, on the
// movie's timeline (the run's clock reads movie time − start), so a run started at any segment forces them on the
// pictures a run from the start does, wherever its own first picture lies. Without a known end, where such a list
// would have to stop, every segment length counted from the run's first picture.
QString forcedKeyFrames(const KSTTranscodeRequest &request, quint64 start)
{
    const unsigned length = request.segmentDuration;
    if (!std::isfinite(request.end)) {
        const double pictureDelay =
            request.videoTrack ? std::max(0.0, request.videoTrack->firstPictureTime() - double(start)) : 0;
        return pictureDelay > 0 ? QStringLiteral("expr:gte(t,n_forced*%1-%2)").arg(length).arg(seconds(pictureDelay))
                                : QStringLiteral("expr:gte(t,n_forced*%1)").arg(length);
    }
    QStringList times;
    for (double boundary = length; double(start) + boundary < request.end; boundary += length)
        times << seconds(boundary);
    return times.isEmpty() ? QStringLiteral("0") : times.join(u',');
}

// The process through a pointer that also owns `resource`, which goes when the caller's last reference goes.
std::shared_ptr<KSTProcess> keepingAlive(const std::shared_ptr<KSTProcess> &task, std::shared_ptr<const void> resource)
{
    struct Owner
    {
        std::shared_ptr<KSTProcess> task;
        std::shared_ptr<const void> resource;
    };
    auto owner = std::make_shared<Owner>(Owner{task, std::move(resource)});
    return std::shared_ptr<KSTProcess>(owner, task.get());
}

// A prober reading the packets of `intervals` (its -read_intervals) into an XML document.
std::shared_ptr<KSTProcess> packetReadTask(const KSTURLReferencePtr &reference, const QString &intervals)
{
    const std::optional<QString> input = KSTFFMPEGTaskFactory::fileDescriptorForURLReference(reference);
    if (!input)
        return nullptr;
    const auto task = nv_taskWithLaunchPath(QStringLiteral("ffprobe"));
    nv_addArguments(*task,
                    {QStringLiteral("-i"), *input, QStringLiteral("-read_intervals"), intervals,
                     QStringLiteral("-show_entries"), kPacketEntries, QStringLiteral("-print_format"),
                     QStringLiteral("xml")});
    // The same streams as the probe's, so that their indexes agree.
    if (isVOB(reference))
        nv_addArgumentsFromString(*task, kVOBProbeOptions);
    return task;
}

// Whether the pictures end well before a run's `end` (see kPicturesEndSlack), so that black ones follow them.
bool endsBeforeRun(const KSTVideoTrack &video, double end)
{
    return std::isfinite(end) && video.endTime() < end - kPicturesEndSlack;
}

// Whether the pictures are copied into the segments as they are, unless black ones must follow them.
bool copiesPictures(const KSTVideoTrackPtr &video, const KSTSubtitleTrackPtr &subtitle,
                    const KSTTranscodeSettings &settings)
{
    return settings.allowH264Passthrough && video->codec() == QLatin1String("h264")
        && (video->pixelFormat() == QLatin1String("yuv420p") || video->pixelFormat() == QLatin1String("yuvj420p"))
        && normalizedRotation(*video) == 0 && !subtitle
        && KSTFFMPEGTaskFactory::outputSizeForVideoTrack(video, subtitle) == video->dimensions() && !video->hasOpenGOP()
        && video->keyPictureInterval() <= kMaxCopiedKeyPictureInterval;
}

} // namespace

std::shared_ptr<KSTProcess> KSTFFMPEGTaskFactory::ffmpegTask()
{
    auto task = nv_taskWithLaunchPath(QStringLiteral("ffmpeg"));
    nv_addArgumentsFromString(*task, u"-hide_banner -nostdin -nostats -loglevel warning");
    return task;
}

std::optional<QString> KSTFFMPEGTaskFactory::fileDescriptorForURLReference(const KSTURLReferencePtr &reference)
{
    const QUrl url = reference ? reference->url() : QUrl();
    if (url.isLocalFile()) {
        // A folder put in the movie's place is the movie gone, not a movie that fails.
        if (QFileInfo(url.toLocalFile()).isDir())
            return std::nullopt;
        return QStringLiteral("file:") + url.toLocalFile();
    }
    // A deleted or unmounted file leaves its reference without URL: an outcome of the outside world.
    if (!KSTURLTypes::isHTTPURL(url))
        return std::nullopt;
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
    if (subtitleTrack && subtitleTrack->codecType() == KSTSubtitleTrack::CodecType::Bitmap) {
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

std::optional<unsigned> KSTFFMPEGTaskFactory::encodedTailSegment(const KSTTranscodeRequest &request,
                                                                 const KSTTranscodeSettings &settings)
{
    const KSTVideoTrackPtr &video = request.videoTrack;
    if (!video || !endsBeforeRun(*video, request.end) || !copiesPictures(video, request.subtitleTrack, settings))
        return std::nullopt;
    // The segment the last picture falls in; a second or more before the movie's end, so it is always listed.
    const auto tail = unsigned(std::floor(video->endTime() / request.segmentDuration));
    return tail > 0 ? std::optional<unsigned>(tail) : std::nullopt;
}

std::shared_ptr<KSTProcess> KSTFFMPEGTaskFactory::transcoderTask(const KSTTranscodeRequest &request,
                                                                 const KSTTranscodeSettings &settings)
{
    const KSTAudioTrackPtr &audio = request.audioTrack;
    const KSTSubtitleTrackPtr &subtitle = request.subtitleTrack;
    const quint64 start = quint64(request.offset) * request.segmentDuration;
    // Pictures that end well before the run does are followed by black ones (see kPicturesEndSlack); a run that
    // starts after them, where a seek finds nothing to decode, has black ones alone, as a movie without pictures. A
    // run that starts before an encoded tail copies them as they are: its reader stops it where the tail starts,
    // before the segments of sound alone that follow them in the copy.
    const KSTVideoTrackPtr &movieVideo = request.videoTrack;
    const std::optional<unsigned> tail = encodedTailSegment(request, settings);
    const bool blackAfterPictures =
        movieVideo && endsBeforeRun(*movieVideo, request.end) && !(tail && request.offset < *tail);
    const bool picturesEnded = blackAfterPictures && movieVideo->endTime() <= double(start);
    const KSTVideoTrackPtr video = picturesEnded ? nullptr : movieVideo;
    KST_ASSERT(settings.hdSettingsPixelThreshold.has_value(),
               "'KSTTranscodeWithHDSettingsPixelThreshold' default should be available", nullptr);
    const bool hardware = settings.hardwareEncoderDevice && !(video && video->codecTag() == QLatin1String("XVID"));
    // A UTF-8 copy of the burned-in subtitle file, kept as long as the process.
    std::shared_ptr<const KSTSubtitleFileCopy> subtitleCopy;

    const auto task = ffmpegTask();
    nv_addArguments(*task,
                    {segmentOption(KSTSegmentStream::LengthOption), QString::number(request.segmentDuration),
                     segmentOption(KSTSegmentStream::OffsetOption), QString::number(start)});
    if (hardware)
        nv_addArguments(*task, {QStringLiteral("-vaapi_device"), *settings.hardwareEncoderDevice});

    // One input per distinct container; every map specifier names the position its container really got.
    QList<const KSTTrack *> tracks;
    for (const KSTTrack *track :
         {static_cast<const KSTTrack *>(audio.get()), static_cast<const KSTTrack *>(video.get()),
          static_cast<const KSTTrack *>(subtitle.get())}) {
        if (track)
            tracks << track;
    }
    const QSizeF outputSize = outputSizeForVideoTrack(movieVideo, subtitle);
    // A copy cannot add the black pictures.
    const bool streamCopy = video && !blackAfterPictures && copiesPictures(video, subtitle, settings);
    // Copied pictures start at a key picture before the start, which a trim at the output would drop.
    const double outputTrim = start >= 1 && !streamCopy ? outputTrimFor(tracks, double(start)) : 0;

    // Sound that ends before the run does is padded with silence to the run's end (see addAudioArguments). It is read
    // from an input of its own: only that input's end tells the encoder where the sound ends, and until then the
    // muxer would hold the pictures back waiting for it.
    const bool padAudio = audio && std::isfinite(request.end) && audio->endTime() < request.end - kSoundEndSlack;
    const auto ownInput = [&](const KSTTrack *track) { return padAudio && track == audio.get(); };
    qsizetype inputs = 0;
    QList<KSTURLReference *> sharedContainers;
    QHash<const KSTTrack *, QString> maps;
    for (const KSTTrack *track : tracks) {
        if (!ownInput(track)) {
            if (sharedContainers.contains(track->container().get()))
                continue;
            sharedContainers << track->container().get();
        }
        const qsizetype input = inputs++;
        if (subtitle && subtitle->container() == track->container() && !ownInput(track) && needsCanvasSize(*subtitle))
            nv_addArguments(*task, {QStringLiteral("-canvas_size"), QStringLiteral("1920x1080")});
        if (isVOB(track->container()))
            nv_addArgumentsFromString(*task, kVOBProbeOptions);
        if (start >= 1)
            addSeek(*task, *track, video && video->container() == track->container() && video->firstPictureTime() > 0,
                    double(start), outputTrim);
        const std::optional<QString> descriptor = fileDescriptorForURLReference(track->container());
        if (!descriptor)
            return nullptr;
        nv_addArguments(*task, {QStringLiteral("-i"), *descriptor});
        for (const KSTTrack *other : tracks) {
            if (other->container() == track->container() && ownInput(other) == ownInput(track))
                maps.insert(other, mapSpecifier(input, other->streamIndex()));
        }
    }
    const qsizetype standIn = inputs;
    const QString blackPictures = picturesEnded
        ? QStringLiteral("color=color=black:size=%1").arg(sizeText(outputSize, u'x'))
        : QStringLiteral("color=color=black");
    const QString videoMap = video ? maps.value(video.get()) : addStandIn(*task, standIn, blackPictures, u'v');
    // Silence needs the run's end to end with it: the front-end's -shortest ends a run early or, beside a filter
    // graph, not at all.
    const QString audioMap = audio ? maps.value(audio.get())
        : std::isfinite(request.end)
        ? addStandIn(*task, standIn + (video ? 0 : 1), u"anullsrc=channel_layout=stereo:sample_rate=48000", u'a')
        : QString();

    nv_addArguments(*task, {QStringLiteral("-f"), QStringLiteral("mpegts")});
    if (outputTrim > 0)
        nv_addArguments(*task, {QStringLiteral("-ss"), seconds(outputTrim)});
    if (streamCopy) {
        nv_addArguments(*task, {segmentOption(KSTSegmentStream::IFrameOnlyOption), QStringLiteral("0")});
        // IDR pictures get the parameter sets in force (in-band, or the container's, which change where recordings
        // were joined); the segmenter puts them in front of a segment cut mid-GOP, so it decodes (and a web player's
        // transmuxer opens it) without the key picture before it.
        nv_addArgumentsFromString(*task, u"-c:v copy -vbsf h264_mp4toannexb");
        nv_addArguments(*task, {QStringLiteral("-map"), videoMap});
    } else {
        if (hardware) {
            const double height = outputSize.height();
            const int bitRate = height <= 480 ? 1500000 : height <= 720 ? 4000000 : 5000000;
            nv_addArgumentsFromString(*task, u"-c:v h264_vaapi");
            nv_addArguments(*task, {QStringLiteral("-b:v"), QString::number(bitRate)});
        } else {
            nv_addArgumentsFromString(*task, u"-c:v libx264 -preset ultrafast");
            const double pixels = video ? video->dimensions().width() * video->dimensions().height() : 0;
            if (pixels <= *settings.hdSettingsPixelThreshold)
                nv_addArgumentsFromString(*task, u"-crf 20");
        }
        nv_addArguments(*task, {QStringLiteral("-force_key_frames"), forcedKeyFrames(request, start)});
        // The encoder's clock is the stream's (90 kHz), so pictures keep their own times: its default clock of one
        // tick a frame rounds them onto a grid that starts where the run starts, which at 24000/1001 fps moves
        // every picture of a restarted run away from where a run from the start puts it.
        nv_addArgumentsFromString(*task, u"-forced-idr 1 -enc_time_base:v 1/90000");
        // The encoder holds pictures back (a frame for each of its threads, more with lookahead); at one picture a
        // second that outlasts the muxer's default 10 s wait for a stream that has sent nothing, so it would write
        // the sound seconds ahead of the pictures, and the segmenter, which cuts streams written close together,
        // would count the pictures as ended. A 30 s window keeps them in order; a stalled stream is held no longer.
        nv_addArgumentsFromString(*task, u"-max_interleave_delta 30000000");
        // The hardware path uploads NV12 frames at the end of its filters instead.
        if (!hardware)
            nv_addArgumentsFromString(*task, u"-pix_fmt yuv420p");
        if (video && video->colorMatrix() == QLatin1String("bt709"))
            nv_addArguments(*task, {QStringLiteral("-colorspace"), video->colorMatrix()});

        const QString sampleAspectFix =
            video && video->sampleAspectRatio() == QLatin1String("2:1") ? QStringLiteral("setsar=sar=1") : QString();
        // The hardware encoder scales in the filter chain and takes frames in its own memory.
        const QString hardwareTail =
            hardware ? QStringLiteral("scale=%1,format=nv12,hwupload").arg(sizeText(outputSize, u':')) : QString();
        const auto chain = [](QStringList filters) {
            filters.removeAll(QString());
            return filters.join(u',');
        };
        // The run's own pictures go first: their start held from the run's, black ones after them.
        // Not with burned-in text, whose filter the front-end rewrites.
        const bool holdFirstPicture =
            video && !subtitle && outputTrim == 0 && video->firstPictureTime() > double(start);
        const QString ownPictures =
            chain({holdFirstPicture
                       ? kHoldFirstPicture.toString().arg(seconds(video->firstPictureTime() - double(start) + 0.001))
                       : QString(),
                   video && blackAfterPictures ? kBlackAfterPictures.toString() : QString()});

        if (subtitle && subtitle->codecType() == KSTSubtitleTrack::CodecType::Bitmap) {
            const QString subtitleMap = maps.value(subtitle.get());
            QString graph;
            QString overlayInput = subtitleMap;
            if (subtitle->dimensions().isEmpty() || subtitle->dimensions() != outputSize) {
                graph += QStringLiteral("[%1]scale=%2[s]; ").arg(subtitleMap, sizeText(outputSize));
                overlayInput = QStringLiteral("s");
            }
            graph += QStringLiteral("[%1]").arg(videoMap);
            if (!ownPictures.isEmpty())
                graph += ownPictures + QStringLiteral("[vb]; [vb]");
            if (video && outputSize != video->dimensions())
                graph += padFilterForVideoTrack(video, outputSize) + QStringLiteral("[vp]; [vp]");
            graph += QStringLiteral("[%1]%2[v]").arg(overlayInput, chain({QStringLiteral("overlay"), hardwareTail}));
            nv_addArguments(*task, {QStringLiteral("-filter_complex"), graph});
            nv_addArgumentsFromString(*task, u"-map [v]");
        } else if (subtitle) {
            const SubtitleFilterSource source = subtitleFilterSource(*subtitle, video);
            subtitleCopy = source.copy;
            const QString filter = QStringLiteral("subtitles=filename=%1:si=%2:charenc=%3:ss=%4")
                                       .arg(escapeForFilterGraphOptionValue(source.fileName))
                                       .arg(subtitle->subtitleIndex())
                                       .arg(escapeForFilterGraphOptionValue(source.characterSet))
                                       .arg(seconds(double(start) - outputTrim));
            nv_addArguments(*task,
                            {QStringLiteral("-vf"), chain({ownPictures, filter, sampleAspectFix, hardwareTail})});
            nv_addArguments(*task, {QStringLiteral("-map"), videoMap});
        } else {
            const QString filters = chain({ownPictures, sampleAspectFix, hardwareTail});
            if (!filters.isEmpty())
                nv_addArguments(*task, {QStringLiteral("-vf"), filters});
            nv_addArguments(*task, {QStringLiteral("-map"), videoMap});
        }
        if (!hardware)
            nv_addArguments(*task, {QStringLiteral("-s"), sizeText(outputSize)});
    }

    if (!audioMap.isEmpty())
        addAudioArguments(*task, audio ? audio->channelCount() : 2, padAudio, request, audioMap);
    // A duration from the start, in whole milliseconds rounded up so that nothing before the end is lost.
    if (std::isfinite(request.end) && request.end > double(start))
        nv_addArguments(
            *task,
            {QStringLiteral("-t"), QString::number(std::ceil((request.end - double(start)) * 1000) / 1000, 'f', 3)});
    nv_addArgument(*task, QStringLiteral("pipe:1"));
    return subtitleCopy ? keepingAlive(task, std::move(subtitleCopy)) : task;
}

std::shared_ptr<KSTProcess> KSTFFMPEGTaskFactory::IFrameTaskWithVideoTrack(const KSTVideoTrackPtr &videoTrack,
                                                                           const KSTSubtitleTrackPtr &subtitleTrack,
                                                                           double position)
{
    const auto task = ffmpegTask();
    nv_addArguments(*task,
                    {segmentOption(KSTSegmentStream::LengthOption), QStringLiteral("1"),
                     segmentOption(KSTSegmentStream::OffsetOption), seconds(position)});
    if (position > 0.05)
        addSeek(*task, *videoTrack, videoTrack->firstPictureTime() > 0, position);
    if (!addInput(*task, videoTrack->container()))
        return nullptr;
    nv_addArgumentsFromString(
        *task,
        u"-c:v libx264 -preset veryfast -profile:v main -level 4 -maxrate 1000k -bufsize 1000k -pix_fmt yuv420p");
    const QSizeF outputSize = outputSizeForVideoTrack(videoTrack, subtitleTrack);
    QString map = mapSpecifier(0, videoTrack->streamIndex());
    // The picture is stamped with the entry's time. One found later (pictures that start late, a gap in them) would
    // reach the front-end's next 1 s boundary and be cut off behind a separator from the tables in front of it.
    QString filters = QStringLiteral("setpts=0");
    if (outputSize != videoTrack->dimensions())
        filters.prepend(padFilterForVideoTrack(videoTrack, outputSize) + u',');
    nv_addArguments(*task, {QStringLiteral("-filter_complex"), QStringLiteral("[%1]%2[v]").arg(map, filters)});
    map = QStringLiteral("[v]");
    nv_addArguments(*task, {QStringLiteral("-s"), sizeText(outputSize), QStringLiteral("-map"), map});
    nv_addArgumentsFromString(*task, u"-f mpegts -frames 1 pipe:1");
    return task;
}

std::shared_ptr<KSTProcess> KSTFFMPEGTaskFactory::snapshotTaskWithVideoTrack(const KSTVideoTrackPtr &videoTrack,
                                                                             double position)
{
    const auto task = ffmpegTask();
    if (position > 0.05)
        nv_addArguments(*task, {QStringLiteral("-ss"), QString::number(position, 'f', 5)});
    if (!addInput(*task, videoTrack->container()))
        return nullptr;
    nv_addArgumentsFromString(*task, u"-f image2 -frames:v 1 -map");
    nv_addArgument(*task, mapSpecifier(0, videoTrack->streamIndex()));
    nv_addArgumentsFromString(*task, u"-q:v 3");
    // Landscape pictures at most 520 pixels high, others at most 820 wide.
    nv_addArguments(*task,
                    {QStringLiteral("-filter:v"),
                     QStringLiteral("scale='if(gt(a,1),-1,min(iw,820))':'if(gt(a,1),min(ih,520),-1)'")});
    nv_addArgument(*task, QStringLiteral("pipe:1"));
    return task;
}

std::shared_ptr<KSTProcess>
KSTFFMPEGTaskFactory::subtitleTaskWithSubtitleTrack(const KSTSubtitleTrackPtr &subtitleTrack)
{
    const auto task = ffmpegTask();
    if (!addInput(*task, subtitleTrack->container()))
        return nullptr;
    nv_addArguments(*task, {QStringLiteral("-map"), mapSpecifier(0, subtitleTrack->streamIndex())});
    nv_addArgumentsFromString(*task, u"-f srt pipe:1");
    return task;
}

std::shared_ptr<KSTProcess> KSTFFMPEGTaskFactory::subtitleTaskWithSubtitleString(const QString &subtitles)
{
    const auto task = ffmpegTask();
    task->setStandardInput(subtitles.toUtf8());
    nv_addArgumentsFromString(*task, u"-i pipe:0 -f srt pipe:1");
    return task;
}

std::shared_ptr<KSTProcess> KSTFFMPEGTaskFactory::probeTaskWithURLReference(const KSTURLReferencePtr &reference)
{
    const std::optional<QString> input = fileDescriptorForURLReference(reference);
    if (!input)
        return nullptr;
    const auto task = nv_taskWithLaunchPath(QStringLiteral("ffprobe"));
    nv_addArguments(*task, {QStringLiteral("-i"), *input});
    // -show_error puts the reason for a failed open (refused, 404, not a movie) into the document.
    nv_addArgumentsFromString(*task, u"-print_format xml -show_streams -show_format -show_chapters -show_error");
    if (isVOB(reference))
        nv_addArgumentsFromString(*task, kVOBProbeOptions);
    return task;
}

std::shared_ptr<KSTProcess>
KSTFFMPEGTaskFactory::probeWithEndPacketsTaskWithURLReference(const KSTURLReferencePtr &reference, double lookBack,
                                                              quint64 packetLimit)
{
    // The first interval seeks past any end, which lands on the last key picture, and reads one packet there; the
    // second goes back from that packet's time. Both need no duration, so the probe and the read are one run.
    return probeWithPacketsTask(reference,
                                kBeyondAnyEnd + QStringLiteral("%+#1,+-") + QString::number(lookBack, 'f', 3)
                                    + QStringLiteral("%+#") + QString::number(packetLimit));
}

std::shared_ptr<KSTProcess>
KSTFFMPEGTaskFactory::probeWithFirstPacketTaskWithURLReference(const KSTURLReferencePtr &reference)
{
    return probeWithPacketsTask(reference, QStringLiteral("%+#1"));
}

std::shared_ptr<KSTProcess> KSTFFMPEGTaskFactory::probeWithPacketsTask(const KSTURLReferencePtr &reference,
                                                                       const QString &intervals)
{
    const auto task = probeTaskWithURLReference(reference);
    if (task)
        nv_addArguments(
            *task, {QStringLiteral("-read_intervals"), intervals, QStringLiteral("-show_entries"), kPacketEntries});
    return task;
}

std::shared_ptr<KSTProcess> KSTFFMPEGTaskFactory::packetTimesTaskWithURLReference(const KSTURLReferencePtr &reference,
                                                                                  std::optional<double> from,
                                                                                  quint64 packetLimit)
{
    return packetReadTask(reference,
                          (from ? QString::number(*from, 'f', 3) : QString()) + QStringLiteral("%+#")
                              + QString::number(packetLimit));
}

std::shared_ptr<KSTProcess>
KSTFFMPEGTaskFactory::firstPacketTimesTaskWithURLReference(const KSTURLReferencePtr &reference,
                                                           const QList<double> &positions)
{
    QStringList intervals;
    for (const double position : positions)
        intervals << QString::number(position, 'f', 3) + QStringLiteral("%+#1");
    return packetReadTask(reference, intervals.join(u','));
}

std::shared_ptr<KSTProcess> KSTFFMPEGTaskFactory::fragmentTaskWithMovie(const KSTMovie &movie,
                                                                        const QString &outputPath)
{
    const auto task = ffmpegTask();
    const KSTURLReferencePtr &reference = movie.urlReference();
    // Before the input: trailing input options are ignored.
    if (!addInput(*task, reference))
        return nullptr;
    nv_addArgumentsFromString(*task, u"-t 10 -c:v copy -c:a copy -c:s copy");
    nv_addArguments(*task, {QStringLiteral("-fs"), QString::number(FragmentMaximumSize)});
    for (const auto &track : movie.videoTracks())
        nv_addArguments(*task, {QStringLiteral("-map"), mapSpecifier(0, track->streamIndex())});
    for (const auto &track : movie.audioTracks())
        nv_addArguments(*task, {QStringLiteral("-map"), mapSpecifier(0, track->streamIndex())});
    for (const auto &track : movie.subtitleTracks()) {
        if (track->container() == reference)
            nv_addArguments(*task, {QStringLiteral("-map"), mapSpecifier(0, track->streamIndex())});
    }
    nv_addArguments(*task, {QStringLiteral("-y"), outputPath});
    return task;
}

std::shared_ptr<KSTProcess> KSTFFMPEGTaskFactory::hardwareEncoderTrialTaskWithDevice(const QString &device)
{
    const auto task = ffmpegTask();
    nv_addArguments(*task, {QStringLiteral("-vaapi_device"), device});
    nv_addArgumentsFromString(*task,
                              u"-f lavfi -i color=color=black:size=1920x1080:duration=0.1 -vf format=nv12,hwupload "
                              u"-frames:v 1 -c:v h264_vaapi -f null -");
    return task;
}
