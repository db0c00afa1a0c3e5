/*
 * Checks the command lines the task factory builds against expected strings, without running any
 * tool. Track helpers set only the fields a case varies, most cases pair a _data table with a
 * function that builds the process and compares, and a few functions call single helpers of the
 * factory directly. Three cases touch the disk: sidecar tests write files into m_folder, one test
 * writes a settings file there, and iconv encodes the Hebrew sidecars. main points XDG_CONFIG_HOME
 * at a temporary folder before the application starts, so the user defaults of the run stay inside
 * it.
 */
#include "command/KSTCommandSettingsKeys.h"
#include "command/KSTFFMPEGTaskFactory.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "media/KSTMovie.h"
#include "util/KSTError.h"
#include "util/KSTInternalInconsistencyException.h"
#include "util/KSTProcess.h"
#include "util/KSTUserDefaults.h"

// These declarations let requests, settings and process pointers be used as QTest data columns.
Q_DECLARE_METATYPE(KSTTranscodeRequest)
Q_DECLARE_METATYPE(KSTTranscodeSettings)
Q_DECLARE_METATYPE(std::shared_ptr<KSTProcess>)

// The video fields a case varies.
struct Video
{
    // Defaults give a 720p H.264 picture in yuv420p with square pixels, the avc1 tag, no rotation,
    // a closed GOP and an unknown end, which is what the stream-copy row copies.
    QSizeF size{1280, 720};
    quint64 index = 0;
    QString codec = QStringLiteral("h264");
    QString pixelFormat = QStringLiteral("yuv420p");
    // Rotation in degrees. Rows use 90, 180, 270 and -90, and any quarter turn swaps width and
    // height in the output size.
    qint64 rotation = 0;
    QString colorMatrix{};
    QString sampleAspectRatio = QStringLiteral("1:1");
    QString codecTag = QStringLiteral("avc1");
    // Seconds from the sound's start to the first picture; 0.72 moves the key-frame grid and adds
    // a setpts filter.
    double firstPictureTime = 0;
    QString containerFormat{}; // as the probe names it
    bool openGOP = false;
    // Seconds between key pictures, where 0 leaves copying allowed. With 5-second segments, 10
    // still copies and 21 is transcoded.
    double keyPictureInterval = 0;
    // NAN means the pictures' end is unknown, so no black padding is decided from it.
    double endTime = NAN;
};

// The argument lists of every command, argument by argument, against golden tables.
class FFMPEGTaskFactoryTest : public QObject
{
    Q_OBJECT

private:
    // A leading slash marks a local path, turned into a file URL. Anything else is parsed as a
    // URL, so an HTTP or ftp string keeps its scheme.
    static KSTURLReferencePtr reference(const QString &urlOrPath)
    {
        return KSTURLReference::create(urlOrPath.startsWith(u'/') ? QUrl::fromLocalFile(urlOrPath) : QUrl(urlOrPath));
    }

    // Only the Video fields go in; the other track fields keep their defaults.
    static KSTVideoTrackPtr video(const KSTURLReferencePtr &container, const Video &v = Video())
    {
        KSTTrackFields fields;
        fields.container = container;
        fields.streamIndex = v.index;
        fields.codec = v.codec;
        fields.containerFormat = v.containerFormat;
        fields.endTime = v.endTime;
        return KSTVideoTrack::create(fields,
                                     {v.codecTag, v.size, v.rotation, v.pixelFormat, v.colorMatrix, v.sampleAspectRatio,
                                      v.firstPictureTime, v.openGOP, v.keyPictureInterval});
    }

    // The codec is always aac. A channels value of 0 stands for an unknown count in the AAC rows.
    static KSTAudioTrackPtr audio(const KSTURLReferencePtr &container, quint64 index = 1, quint64 channels = 2,
                                  const QString &containerFormat = {})
    {
        KSTTrackFields fields;
        fields.container = container;
        fields.containerFormat = containerFormat;
        fields.streamIndex = index;
        fields.codec = QStringLiteral("aac");
        return KSTAudioTrack::create(fields, channels);
    }

    // subtitleIndex is the number the text filter receives as si=. For example, subtitleIndex 1
    // gives ":si=1" while the stream index stays 4.
    static KSTSubtitleTrackPtr subtitle(const KSTURLReferencePtr &container, quint64 index, const QString &codec,
                                        QSizeF size = {}, quint64 subtitleIndex = 0)
    {
        KSTTrackFields fields;
        fields.container = container;
        fields.streamIndex = index;
        fields.codec = codec;
        return KSTSubtitleTrack::create(fields, size, subtitleIndex);
    }

    // Joining with single spaces lets each expected string cover the whole argument list in one
    // comparison.
    static QString joined(const std::shared_ptr<KSTProcess> &process) { return process->arguments().join(u' '); }

    // The threshold is in pixels of picture area. A picture no larger than it gets "-crf 20" in
    // software, and one pixel over drops it.
    static KSTTranscodeSettings software(double threshold = 1280 * 720, bool passthrough = false)
    {
        return {passthrough, threshold, std::nullopt};
    }

    // Every ffmpeg command begins with these arguments; the ffprobe rows below start straight with
    // "-i".
    static const QString &common()
    {
        static const QString text = QStringLiteral("-hide_banner -nostdin -nostats -loglevel warning");
        return text;
    }

    // Holds the sidecar files and the settings file written by the tests.
    QTemporaryDir m_folder;

private slots:
    // Fails the run early if the temporary folder could not be made.
    void initTestCase() { QVERIFY(m_folder.isValid()); }

    void segmentCommands_data()
    {
        QTest::addColumn<KSTTranscodeRequest>("request");
        QTest::addColumn<KSTTranscodeSettings>("settings");
        QTest::addColumn<QString>("arguments");

        // Shared by most rows: a local Matroska file with default video on stream 0 and stereo
        // sound on stream 1.
        const auto movie = reference("/m/a.mkv");
        const auto v = video(movie);
        const auto a = audio(movie);
        // The MP3 options the rows expect: two channels, quality 4, matrix-encoded downmix, 48 kHz
        // and resync options.
        const QString mp3 =
            "-c:a libmp3lame -ac 2 -aq 4 -matrix_encoding dplii -ar 48000 -async 1 -adrift_threshold 0.02";
        const QString x264 = "-c:v libx264 -preset ultrafast";
        // With 5-second segments, a key frame is forced each time t reaches the next multiple of
        // 5. For example, at t = 10 the third forced frame is made.
        const QString keyFrames = "-force_key_frames expr:gte(t,n_forced*5) -forced-idr 1 -enc_time_base:v 1/90000 "
                                  "-max_interleave_delta 30000000 -pix_fmt yuv420p";

        // Copying needs passthrough allowed and an unrotated H.264 picture within the threshold.
        // The copied rows then carry no -s, -crf or key-frame options.
        QTest::newRow("stream copy") << KSTTranscodeRequest{5, 0, a, 1, KSTTranscoderAudioCodec::MP3, v, {}}
                                     << software(1280 * 720, true)
                                     << common()
                + " --segment-length 5 --segment-offset 0 -i file:/m/a.mkv -f mpegts --segment-iframe-only 0"
                  " -c:v copy -vbsf h264_mp4toannexb -map 0:0 "
                + mp3 + " -map 0:1 pipe:1";
        // A segment starting at an open GOP's key picture cannot be decoded alone.
        QTest::newRow("open GOP transcoded where copying is allowed")
            << KSTTranscodeRequest{5, 0, a, 1, KSTTranscoderAudioCodec::MP3, video(movie, {.openGOP = true}), {}}
            << software(1280 * 720, true)
            << common() + " --segment-length 5 --segment-offset 0 -i file:/m/a.mkv -f mpegts " + x264 + " -crf 20 "
                + keyFrames + " -map 0:0 -s 1280x720 " + mp3 + " -map 0:1 pipe:1";
        // Entered after a seek, copied pictures show from the next key picture on: at most two segments on.
        QTest::newRow("key pictures two segments apart copied")
            << KSTTranscodeRequest{5, 0, a, 1, KSTTranscoderAudioCodec::MP3, video(movie, {.keyPictureInterval = 10}),
                                   {}}
            << software(1280 * 720, true)
            << common()
                + " --segment-length 5 --segment-offset 0 -i file:/m/a.mkv -f mpegts --segment-iframe-only 0"
                  " -c:v copy -vbsf h264_mp4toannexb -map 0:0 "
                + mp3 + " -map 0:1 pipe:1";
        // Key pictures 21 s apart are more than two 5-second segments apart, so the picture is
        // encoded even though copying is allowed.
        QTest::newRow("a single key picture transcoded where copying is allowed")
            << KSTTranscodeRequest{5, 0, a, 1, KSTTranscoderAudioCodec::MP3, video(movie, {.keyPictureInterval = 21}),
                                   {}}
            << software(1280 * 720, true)
            << common() + " --segment-length 5 --segment-offset 0 -i file:/m/a.mkv -f mpegts " + x264 + " -crf 20 "
                + keyFrames + " -map 0:0 -s 1280x720 " + mp3 + " -map 0:1 pipe:1";
        // Offset 3 with 5-second segments starts the run at 15 s, seen in both --segment-offset
        // and -ss before the input.
        QTest::newRow("software at offset 3")
            << KSTTranscodeRequest{5, 3, a, 1, KSTTranscoderAudioCodec::MP3, v, {}} << software()
            << common() + " --segment-length 5 --segment-offset 15 -ss 15 -i file:/m/a.mkv -f mpegts " + x264
                + " -crf 20 " + keyFrames + " -map 0:0 -s 1280x720 " + mp3 + " -map 0:1 pipe:1";
        // A transport stream (as probed, whatever the name) is sought 5 s early with its clock moved back as much;
        // near the start, from its start.
        const auto recording = reference("/m/rec.ts");
        // The probe's container format, not the file name, marks the transport-stream case.
        const Video transportStream{.containerFormat = "mpegts"};
        // Offset 3 starts at 15, so the transport stream is sought at 10 = 15 − 5 with -itsoffset
        // -5. The picture is still copied.
        QTest::newRow("transport stream at offset 3, copied") << KSTTranscodeRequest{5,
                                                                                     3,
                                                                                     audio(recording, 1, 2, "mpegts"),
                                                                                     1,
                                                                                     KSTTranscoderAudioCodec::MP3,
                                                                                     video(recording, transportStream),
                                                                                     {}}
                                                              << software(1280 * 720, true)
                                                              << common()
                + " --segment-length 5 --segment-offset 15 -itsoffset -5 -ss 10 -i file:/m/rec.ts -f mpegts"
                  " --segment-iframe-only 0 -c:v copy -vbsf h264_mp4toannexb -map 0:0 "
                + mp3 + " -map 0:1 pipe:1";
        // With the sound in another file, that file is input 0 and is sought straight to 15, while
        // the transport stream is input 1. The maps follow: 1:0 for the picture and 0:1 for the
        // sound.
        QTest::newRow("transport stream at offset 3, transcoded, the sound's file apart")
            << KSTTranscodeRequest{5,
                                   3,
                                   audio(movie),
                                   1,
                                   KSTTranscoderAudioCodec::MP3,
                                   video(recording, transportStream),
                                   {}}
            << software()
            << common()
                + " --segment-length 5 --segment-offset 15 -ss 15 -i file:/m/a.mkv -itsoffset -5 -ss 10"
                  " -i file:/m/rec.ts -f mpegts "
                + x264 + " -crf 20 " + keyFrames + " -map 1:0 -s 1280x720 " + mp3 + " -map 0:1 pipe:1";
        // Offset 1 starts at 5, and 5 − 5 gives -ss 0 with -itsoffset -5. The HTTP URL is passed
        // unchanged, with no file: prefix. Without sound and without a movie end, no silence input
        // is added.
        QTest::newRow("HTTP transport stream at offset 1")
            << KSTTranscodeRequest{5,
                                   1,
                                   {},
                                   1,
                                   KSTTranscoderAudioCodec::MP3,
                                   video(reference("http://example.invalid/live/rec.m2ts"), transportStream),
                                   {}}
            << software()
            << common()
                + " --segment-length 5 --segment-offset 5 -itsoffset -5 -ss 0"
                  " -i http://example.invalid/live/rec.m2ts -f mpegts "
                + x264 + " -crf 20 " + keyFrames + " -map 0:0 -s 1280x720 pipe:1";
        // Pictures that start 0.72 s after the sound: key frames stay on the movie's grid in a run from before them,
        // and the first picture is shown from the run's start, where the sound starts.
        const QString lateKeyFrames = "-force_key_frames expr:gte(t,n_forced*5-0.72) -forced-idr 1 -enc_time_base:v "
                                      "1/90000 -max_interleave_delta 30000000 -pix_fmt yuv420p";
        // The grid is shifted by 0.72, so forced frames fall at picture times 4.28, 9.28 and
        // onward. setpts sets every picture up to 0.721 to time 0.
        QTest::newRow("late pictures from the start")
            << KSTTranscodeRequest{5, 0, {}, 1, KSTTranscoderAudioCodec::MP3, video(movie, {.firstPictureTime = 0.72}),
                                   {}}
            << software()
            << common() + " --segment-length 5 --segment-offset 0 -i file:/m/a.mkv -f mpegts " + x264 + " -crf 20 "
                + lateKeyFrames + " -vf setpts='if(lte(T,0.721),0,PTS)' -map 0:0 -s 1280x720 pipe:1";
        // Offset 2 starts at 10, so the file is sought at 9 with -itsoffset -1. The plain grid is
        // used and there is no setpts, as this run begins after the pictures start.
        QTest::newRow("late pictures from after their start")
            << KSTTranscodeRequest{5, 2, {}, 1, KSTTranscoderAudioCodec::MP3, video(movie, {.firstPictureTime = 0.72}),
                                   {}}
            << software()
            << common() + " --segment-length 5 --segment-offset 10 -itsoffset -1 -ss 9 -i file:/m/a.mkv -f mpegts "
                + x264 + " -crf 20 " + keyFrames + " -map 0:0 -s 1280x720 pipe:1";
        // Named like a transport stream, an MP4 inside: sought by its index.
        QTest::newRow("MP4 named .ts")
            << KSTTranscodeRequest{5,
                                   3,
                                   {},
                                   1,
                                   KSTTranscoderAudioCodec::MP3,
                                   video(recording, {.containerFormat = "mov,mp4,m4a,3gp,3g2,mj2"}),
                                   {}}
            << software()
            << common() + " --segment-length 5 --segment-offset 15 -ss 15 -i file:/m/rec.ts -f mpegts " + x264
                + " -crf 20 " + keyFrames + " -map 0:0 -s 1280x720 pipe:1";
        // A program stream, whatever the name, transcoded: sought 5 s early with its clock 1 s ahead, which the output
        // trims away; key frames on the movie's grid up to its end.
        const auto disc = reference("/m/disc.mpg");
        // The run starts at 15 and the movie ends at 30. It is sought at 10 with -itsoffset 1, and
        // the output -ss 6 trims to the run's start. The known end lists the key frames as 5,10
        // (15 would be the end) and gives -t 15.000 = 30 − 15.
        QTest::newRow("program stream at offset 3, transcoded, to its end")
            << KSTTranscodeRequest{5,
                                   3,
                                   audio(disc, 1, 2, "mpeg"),
                                   1,
                                   KSTTranscoderAudioCodec::MP3,
                                   video(disc, {.codec = "mpeg2video", .containerFormat = "mpeg"}),
                                   {},
                                   30}
            << software()
            << common()
                + " --segment-length 5 --segment-offset 15 -itsoffset 1 -ss 10 -i file:/m/disc.mpg -f mpegts -ss 6 "
                + x264
                + " -crf 20 -force_key_frames 5,10 -forced-idr 1 -enc_time_base:v 1/90000 -max_interleave_delta "
                  "30000000 -pix_fmt yuv420p -map 0:0"
                  " -s 1280x720 "
                + mp3 + " -map 0:1 -t 15.000 pipe:1";
        // Near the start it is read from its start, the output trimming up to the run's.
        QTest::newRow("program stream at offset 1, transcoded")
            << KSTTranscodeRequest{5,
                                   1,
                                   {},
                                   1,
                                   KSTTranscoderAudioCodec::MP3,
                                   video(disc, {.codec = "mpeg2video", .containerFormat = "mpeg"}),
                                   {}}
            << software()
            << common() + " --segment-length 5 --segment-offset 5 -ss 0 -i file:/m/disc.mpg -f mpegts -ss 5 " + x264
                + " -crf 20 " + keyFrames + " -map 0:0 -s 1280x720 pipe:1";
        // A run ends where the movie's playlists do, measured from the run's start.
        QTest::newRow("ends at the movie's end")
            << KSTTranscodeRequest{5, 3, a, 1, KSTTranscoderAudioCodec::MP3, v, {}, 20.0213}
            << software(1280 * 720, true)
            << common()
                + " --segment-length 5 --segment-offset 15 -ss 15 -i file:/m/a.mkv -f mpegts --segment-iframe-only 0"
                  " -c:v copy -vbsf h264_mp4toannexb -map 0:0 "
                + mp3 + " -map 0:1 -t 5.022 pipe:1";
        // Sound known to end before the run's end is padded with silence to it, read from an input of its own.
        KSTTrackFields soundFields;
        // soundFields is reused for both tracks below; only endTime changes between them.
        soundFields.container = movie;
        soundFields.streamIndex = 1;
        soundFields.codec = QStringLiteral("aac");
        soundFields.endTime = 10;
        // Sound ending at 10, before the movie's end at 20.0213.
        const auto shortSound = KSTAudioTrack::create(soundFields, 2);
        soundFields.endTime = 20.0213;
        // Sound ending exactly at the movie's end, which needs no padding.
        const auto wholeSound = KSTAudioTrack::create(soundFields, 2);
        // The short sound gets its own copy of the file as input 0, and the picture comes from
        // input 1. apad follows volume=1.5 in -af. -t 20.022 is 20.0213 rounded up to the
        // millisecond.
        QTest::newRow("sound that ends first is padded")
            << KSTTranscodeRequest{5, 0, shortSound, 1.5, KSTTranscoderAudioCodec::MP3, v, {}, 20.0213}
            << software(1280 * 720, true)
            << common()
                + " --segment-length 5 --segment-offset 0 -i file:/m/a.mkv -i file:/m/a.mkv -f mpegts"
                  " --segment-iframe-only 0 -c:v copy -vbsf h264_mp4toannexb -map 1:0 -c:a"
                  " libmp3lame -ac 2 -aq 4 -matrix_encoding dplii -ar 48000 -af volume=1.5,apad -async 1 "
                  "-adrift_threshold 0.02 -map 0:1"
                  " -t 20.022 pipe:1";
        // Offset 3 starts at 15, and -t 5.022 is 20.0213 − 15 = 5.0213 rounded up to the
        // millisecond.
        QTest::newRow("sound to the end is not padded")
            << KSTTranscodeRequest{5, 3, wholeSound, 1, KSTTranscoderAudioCodec::MP3, v, {}, 20.0213}
            << software(1280 * 720, true)
            << common()
                + " --segment-length 5 --segment-offset 15 -ss 15 -i file:/m/a.mkv -f mpegts --segment-iframe-only 0"
                  " -c:v copy -vbsf h264_mp4toannexb -map 0:0 "
                + mp3 + " -map 0:1 -t 5.022 pipe:1";
        // Pictures that end more than a second before the movie does are followed by black ones, encoded since a copy
        // cannot add them: from the segment the last picture falls in when the pictures are copied, else throughout.
        // A run that starts after them has black ones alone.
        const auto shortPictures = video(movie, {.endTime = 10.04});
        // tpad with stop=-1 keeps adding pictures, and the run's -t bound ends them.
        const QString blackAfter = " -vf tpad=stop_mode=add:stop=-1 -map 0:0 -s 1280x720 ";
        // Encoded throughout, with key frames listed up to the known end: 5, 10, 15 and 20, since
        // 20 < 20.0213.
        QTest::newRow("pictures that end first are followed by black ones")
            << KSTTranscodeRequest{5, 0, wholeSound, 1, KSTTranscoderAudioCodec::MP3, shortPictures, {}, 20.0213}
            << software(1280 * 720)
            << common() + " --segment-length 5 --segment-offset 0 -i file:/m/a.mkv -f mpegts " + x264
                + " -crf 20 -force_key_frames 5,10,15,20 -forced-idr 1 -enc_time_base:v 1/90000 -max_interleave_delta"
                  " 30000000 -pix_fmt yuv420p"
                + blackAfter + mp3 + " -map 0:1 -t 20.022 pipe:1";
        // The pictures end at 10.04, in segment 2 (10 to 15). A run from segment 1 still copies,
        // bounded by -t 15.022.
        QTest::newRow("copied pictures that end first, a run before their last segment")
            << KSTTranscodeRequest{5, 1, wholeSound, 1, KSTTranscoderAudioCodec::MP3, shortPictures, {}, 20.0213}
            << software(1280 * 720, true)
            << common()
                + " --segment-length 5 --segment-offset 5 -ss 5 -i file:/m/a.mkv -f mpegts --segment-iframe-only 0"
                  " -c:v copy -vbsf h264_mp4toannexb -map 0:0 "
                + mp3 + " -map 0:1 -t 15.022 pipe:1";
        // A run from segment 2 holds the last picture, so it is encoded with black pictures after
        // it. Its key frames are 5 and 10, measured from the run's start.
        QTest::newRow("copied pictures that end first, a run from their last segment")
            << KSTTranscodeRequest{5, 2, wholeSound, 1, KSTTranscoderAudioCodec::MP3, shortPictures, {}, 20.0213}
            << software(1280 * 720, true)
            << common() + " --segment-length 5 --segment-offset 10 -ss 10 -i file:/m/a.mkv -f mpegts " + x264
                + " -crf 20 -force_key_frames 5,10 -forced-idr 1 -enc_time_base:v 1/90000 -max_interleave_delta"
                  " 30000000 -pix_fmt yuv420p"
                + blackAfter + mp3 + " -map 0:1 -t 10.022 pipe:1";
        // A run from 15 is past the pictures, so a black 1280×720 source becomes input 1 and is
        // mapped with 1:v. Its only key frame is at 5, the one boundary inside 5.022 s.
        QTest::newRow("a run after the pictures have black ones alone")
            << KSTTranscodeRequest{5, 3, wholeSound, 1, KSTTranscoderAudioCodec::MP3, shortPictures, {}, 20.0213}
            << software(1280 * 720, true)
            << common()
                + " --segment-length 5 --segment-offset 15 -ss 15 -i file:/m/a.mkv -f lavfi -i"
                  " color=color=black:size=1280x720 -f mpegts "
                + x264
                + " -crf 20 -force_key_frames 5 -forced-idr 1 -enc_time_base:v 1/90000 -max_interleave_delta 30000000"
                  " -pix_fmt yuv420p -map 1:v -s 1280x720 "
                + mp3 + " -map 0:1 -t 5.022 pipe:1";
        // A movie without sound gets silence to the run's end, as one without pictures gets black.
        QTest::newRow("no sound") << KSTTranscodeRequest{5, 2, {}, 1, KSTTranscoderAudioCodec::AAC, v, {}, 17}
                                  << software(1280 * 720, true)
                                  << common()
                + " --segment-length 5 --segment-offset 10 -ss 10 -i file:/m/a.mkv -f lavfi -i"
                  " anullsrc=channel_layout=stereo:sample_rate=48000 -f mpegts --segment-iframe-only 0"
                  " -c:v copy -vbsf h264_mp4toannexb -map 0:0 -c:a aac -strict experimental"
                  " -b:a 240k -ar 48000 -af aformat=channel_layouts=mono|stereo|3.0|4.0|5.0|5.1"
                  " -async 1 -adrift_threshold 0.02 -map 1:a -t 7.000 pipe:1";
        // A threshold one pixel under 720p drops "-crf 20". AC-3 sound gets only codec, rate and
        // resync options.
        QTest::newRow("above the HD threshold")
            << KSTTranscodeRequest{5, 0, a, 1, KSTTranscoderAudioCodec::AC3, v, {}} << software(1280 * 720 - 1)
            << common() + " --segment-length 5 --segment-offset 0 -i file:/m/a.mkv -f mpegts " + x264 + " " + keyFrames
                + " -map 0:0 -s 1280x720 -c:a ac3 -ar 48000 -async 1 -adrift_threshold 0.02 -map 0:1 pipe:1";
        // A -90 turn is encoded even with copying allowed and a huge threshold, and the output
        // size swaps from 640×360 to 360×640.
        QTest::newRow("rotated h264 is not copied")
            << KSTTranscodeRequest{5,
                                   0,
                                   {},
                                   1,
                                   KSTTranscoderAudioCodec::MP3,
                                   video(movie, {.size = {640, 360}, .rotation = -90}),
                                   {}}
            << software(1e9, true)
            << common() + " --segment-length 5 --segment-offset 0 -i file:/m/a.mkv -f mpegts " + x264 + " -crf 20 "
                + keyFrames + " -map 0:0 -s 360x640 pipe:1";
        // Without a picture track, a black lavfi source with no size is encoded at 1920×1080 from
        // input 1. There is no -t, as no movie end is given.
        QTest::newRow("no video") << KSTTranscodeRequest{5, 0, a, 1, KSTTranscoderAudioCodec::EAC3, {}, {}}
                                  << software()
                                  << common()
                + " --segment-length 5 --segment-offset 0 -i file:/m/a.mkv -f lavfi -i color=color=black"
                  " -f mpegts "
                + x264 + " -crf 20 " + keyFrames
                + " -map 1:v -s 1920x1080 -c:a eac3 -ar 48000 -async 1 -adrift_threshold 0.02 -map 0:1 pipe:1";
        // A canvas of size zero takes the picture's 1920×1080, passed as -canvas_size before the
        // input. The subtitle stream is scaled to it and overlaid.
        QTest::newRow("bitmap subtitle without size")
            << KSTTranscodeRequest{5,
                                   0,
                                   {},
                                   1,
                                   KSTTranscoderAudioCodec::MP3,
                                   video(movie, {.size = {1920, 1080}}),
                                   subtitle(movie, 3, "hdmv_pgs_subtitle")}
            << software(1e9)
            << common() + " --segment-length 5 --segment-offset 0 -canvas_size 1920x1080 -i file:/m/a.mkv -f mpegts "
                + x264 + " -crf 20 " + keyFrames
                + " -filter_complex [0:3]scale=1920x1080[s]; [0:0][s]overlay[v] -map [v] -s 1920x1080 pipe:1";
        // A 1080-tall canvas over an 800-tall picture pads it, with a top offset of (1080 − 800) /
        // 2 = 140, and overlays the subtitle unscaled.
        QTest::newRow("bitmap subtitle taller than the picture")
            << KSTTranscodeRequest{5,
                                   0,
                                   {},
                                   1,
                                   KSTTranscoderAudioCodec::MP3,
                                   video(movie, {.size = {1920, 800}}),
                                   subtitle(movie, 3, "pgssub", {1920, 1080})}
            << software(1e9)
            << common() + " --segment-length 5 --segment-offset 0 -i file:/m/a.mkv -f mpegts " + x264 + " -crf 20 "
                + keyFrames
                + " -filter_complex [0:0]pad=1920:1080:0:140[vp]; [vp][0:3]overlay[v] -map [v] -s 1920x1080 pipe:1";
        // The 720×576 canvas is scaled to 1920×1080. The 4K picture is scaled down keeping its
        // aspect, then padded centred, before the overlay.
        QTest::newRow("4K with a bitmap subtitle scales before padding")
            << KSTTranscodeRequest{5,
                                   0,
                                   {},
                                   1,
                                   KSTTranscoderAudioCodec::MP3,
                                   video(movie, {.size = {3840, 2160}}),
                                   subtitle(movie, 2, "dvd_subtitle", {720, 576})}
            << software(1e9)
            << common() + " --segment-length 5 --segment-offset 0 -i file:/m/a.mkv -f mpegts " + x264 + " -crf 20 "
                + keyFrames
                + " -filter_complex [0:2]scale=1920x1080[s]; [0:0]scale=1920:1080:force_original_aspect_ratio=decrease,"
                  "pad=1920:1080:-1:-1[vp]; [vp][s]overlay[v] -map [v] -s 1920x1080 pipe:1";
        // The VOB sound is input 0, and deep probing applies to it alone. Both inputs are sought
        // to 5. Six channels give 576k, and volume follows the layout list in -af. A bt709 matrix
        // adds -colorspace, and a 2:1 sample aspect adds setsar=1.
        QTest::newRow("separate containers, VOB deep-probed, bt709 and 2:1")
            << KSTTranscodeRequest{5,
                                   1,
                                   audio(reference("/m/b.VOB"), 2, 6),
                                   1.5,
                                   KSTTranscoderAudioCodec::AAC,
                                   video(movie, {.colorMatrix = "bt709", .sampleAspectRatio = "2:1"}),
                                   {}}
            << software()
            << common()
                + " --segment-length 5 --segment-offset 5 -probesize 100M -analyzeduration 200M -ss 5"
                  " -i file:/m/b.VOB -ss 5 -i file:/m/a.mkv -f mpegts "
                + x264 + " -crf 20 " + keyFrames
                + " -colorspace bt709 -vf setsar=sar=1 -map 1:0 -s 1280x720 -c:a aac -strict experimental"
                  " -b:a 576k -ar 48000 -af aformat=channel_layouts=mono|stereo|3.0|4.0|5.0|5.1,volume=1.5"
                  " -async 1 -adrift_threshold 0.02 -map 0:2 pipe:1";
        // A render device moves the picture to the hardware encoder: 4000000 b/s at 720p, with
        // scaling, nv12 and upload inside -vf. The output has no -s and no -pix_fmt.
        QTest::newRow("hardware encoder")
            << KSTTranscodeRequest{5, 0, a, 1, KSTTranscoderAudioCodec::MP3, video(movie, {.sampleAspectRatio = "2:1"}),
                                   {}}
            << KSTTranscodeSettings{false, 1e9, QStringLiteral("/dev/dri/renderD128")}
            << common()
                + " --segment-length 5 --segment-offset 0 -vaapi_device /dev/dri/renderD128 -i file:/m/a.mkv"
                  " -f mpegts -c:v h264_vaapi -b:v 4000000 -force_key_frames expr:gte(t,n_forced*5) -forced-idr 1 "
                  "-enc_time_base:v 1/90000 -max_interleave_delta 30000000"
                  " -vf setsar=sar=1,scale=1280:720,format=nv12,hwupload -map 0:0 "
                + mp3 + " -map 0:1 pipe:1";
        // An MPEG-4 picture with the XVID tag stays on libx264 even when a device is given.
        QTest::newRow("XVID never goes to the hardware encoder")
            << KSTTranscodeRequest{5,
                                   0,
                                   {},
                                   1,
                                   KSTTranscoderAudioCodec::MP3,
                                   video(movie, {.codec = "mpeg4", .codecTag = "XVID"}),
                                   {}}
            << KSTTranscodeSettings{false, 1e9, QStringLiteral("/dev/dri/renderD128")}
            << common() + " --segment-length 5 --segment-offset 0 -i file:/m/a.mkv -f mpegts " + x264 + " -crf 20 "
                + keyFrames + " -map 0:0 -s 1280x720 pipe:1";
    }

    // Besides the arguments, checks that the launched tool is ffmpeg, whatever folder it sits in.
    void segmentCommands()
    {
        QFETCH(KSTTranscodeRequest, request);
        QFETCH(KSTTranscodeSettings, settings);
        QFETCH(QString, arguments);
        const auto process = KSTFFMPEGTaskFactory::transcoderTask(request, settings);
        QCOMPARE(joined(process), arguments);
        QVERIFY(process->launchPath().endsWith(QLatin1String("/ffmpeg")));
    }

    // Copied pictures that end a second or more before the movie does are encoded from the segment their last one
    // falls in; runs before it copy them.
    void encodedTailSegment_data()
    {
        QTest::addColumn<double>("picturesEnd");
        QTest::addColumn<double>("movieEnd");
        QTest::addColumn<bool>("passthrough");
        QTest::addColumn<int>("tail"); // -1: none

        // Pictures ending at 30 put the last one in segment 30 / 5 = 6.
        QTest::newRow("sound 1.5 s longer") << 30.0 << 31.5 << true << 6;
        // 27.52 / 5 = 5.504, so the last picture falls in segment 5.
        QTest::newRow("the last picture inside a segment") << 27.52 << 31.5 << true << 5;
        // A gap of 0.9 s is under a second, so no tail segment is encoded.
        QTest::newRow("sound within a second of the pictures' end") << 30.0 << 30.9 << true << -1;
        QTest::newRow("pictures transcoded throughout") << 27.52 << 31.5 << false << -1;
        // A last picture inside segment 0 gives no tail segment, even though the gap is 16 s.
        QTest::newRow("pictures ending in the first segment") << 4.0 << 20.0 << true << -1;
        QTest::newRow("the movie's end not known") << 27.52 << double(NAN) << true << -1;
    }

    // Builds a request whose pictures end at picturesEnd in a movie ending at movieEnd, and
    // compares the segment number the factory returns, with -1 for none.
    void encodedTailSegment()
    {
        QFETCH(double, picturesEnd);
        QFETCH(double, movieEnd);
        QFETCH(bool, passthrough);
        QFETCH(int, tail);
        const auto movie = reference("/m/a.mkv");
        const KSTTranscodeRequest request{
            5, 0, audio(movie), 1, KSTTranscoderAudioCodec::AAC, video(movie, {.endTime = picturesEnd}), {}, movieEnd};
        const std::optional<unsigned> found =
            KSTFFMPEGTaskFactory::encodedTailSegment(request, software(1280 * 720, passthrough));
        QCOMPARE(found ? int(*found) : -1, tail);
    }
    // Each row gives a substring the command must contain and one it must not, with an empty
    // string checking nothing.
    void audioAndHardwareRules_data()
    {
        QTest::addColumn<unsigned>("codec"); // a KSTTranscoderAudioCodec
        QTest::addColumn<quint64>("channels");
        QTest::addColumn<double>("volume");
        QTest::addColumn<QSizeF>("videoSize");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("absent");

        // Eight channels are cut to six with -ac 6, and 6 × 96 gives 576k.
        QTest::newRow("AAC 8 channels") << 3u << quint64(8) << 1.0 << QSizeF(1280, 720)
                                        << "-c:a aac -strict experimental -ac 6 -b:a 576k -ar 48000 -af aformat="
                                        << "volume";
        // Two channels get 240k, above 2 × 96 = 192, and no -ac.
        QTest::newRow("AAC 2 channels") << 3u << quint64(2) << 1.0 << QSizeF(1280, 720)
                                        << "-strict experimental -b:a 240k -ar"
                                        << "-ac";
        QTest::newRow("AAC 1 channel") << 3u << quint64(1) << 1.0 << QSizeF(1280, 720)
                                       << "-strict experimental -b:a 240k -ar"
                                       << "-ac";
        // AAC gets a layout with a channel configuration of its own, whatever the source's; the other encoders
        // take any layout.
        const QString aacLayouts = QStringLiteral("aformat=channel_layouts=mono|stereo|3.0|4.0|5.0|5.1");
        QTest::newRow("AAC 6 channels") << 3u << quint64(6) << 1.0 << QSizeF(1280, 720)
                                        << "-b:a 576k -ar 48000 -af " + aacLayouts + " -async"
                                        << "-ac";
        // Three channels give 3 × 96 = 288k, and volume is appended to the layout list with a
        // comma.
        QTest::newRow("AAC 3 channels, volume 0.5") << 3u << quint64(3) << 0.5 << QSizeF(1280, 720)
                                                    << "-b:a 288k -ar 48000 -af " + aacLayouts + ",volume=0.5 -async"
                                                    << "-ac";
        // A channel count of 0 gets the 240k floor.
        QTest::newRow("AAC, channels unknown")
            << 3u << quint64(0) << 1.0 << QSizeF(1280, 720) << "-b:a 240k -ar 48000 -af " + aacLayouts + " -async"
            << "-ac";
        // MP3 always downmixes to two channels and takes no aformat layout list.
        QTest::newRow("MP3 6 channels") << 0u << quint64(6) << 1.0 << QSizeF(1280, 720)
                                        << "-ac 2 -aq 4 -matrix_encoding dplii -ar 48000 -async"
                                        << "aformat";
        QTest::newRow("AC-3 6 channels") << 1u << quint64(6) << 1.0 << QSizeF(1280, 720) << "-c:a ac3 -ar 48000 -async"
                                         << "aformat";
        QTest::newRow("E-AC-3 8 channels")
            << 2u << quint64(8) << 1.0 << QSizeF(1280, 720) << "-c:a eac3 -ar 48000 -async"
            << "aformat";
        // A volume of 1.0005 is treated as 1, so no -af is written at all.
        QTest::newRow("volume 1.0005") << 0u << quint64(2) << 1.0005 << QSizeF(1280, 720)
                                       << "-ar 48000 -async 1 -adrift_threshold 0.02"
                                       << "-af";
        QTest::newRow("volume 1.5") << 0u << quint64(2) << 1.5 << QSizeF(1280, 720) << "-af volume=1.5 -async"
                                    << "";
        QTest::newRow("volume 0.5") << 0u << quint64(2) << 0.5 << QSizeF(1280, 720) << "-af volume=0.5 -async"
                                    << "";
        // The hardware bit rate follows the picture size: 1500000 at 854×480, 4000000 at 720p and
        // 5000000 at 1080p. No -s, -pix_fmt or -crf appears.
        QTest::newRow("hardware 480") << 0u << quint64(2) << 1.0 << QSizeF(854, 480) << "-b:v 1500000"
                                      << " -s ";
        QTest::newRow("hardware 720") << 0u << quint64(2) << 1.0 << QSizeF(1280, 720) << "-b:v 4000000"
                                      << "-pix_fmt";
        QTest::newRow("hardware 1080") << 0u << quint64(2) << 1.0 << QSizeF(1920, 1080) << "-b:v 5000000"
                                       << "-crf";
    }

    // A threshold of 0 and a render device send every picture to the hardware encoder, so each
    // row's picture size selects a bit rate.
    void audioAndHardwareRules()
    {
        QFETCH(unsigned, codec);
        QFETCH(quint64, channels);
        QFETCH(double, volume);
        QFETCH(QSizeF, videoSize);
        QFETCH(QString, expected);
        QFETCH(QString, absent);
        const auto movie = reference("/m/a.mkv");
        const KSTTranscodeRequest request{
            5, 0, audio(movie, 1, channels), volume, KSTTranscoderAudioCodec(codec), video(movie, {.size = videoSize}),
            {}};
        const QString arguments =
            joined(KSTFFMPEGTaskFactory::transcoderTask(request, {false, 0, "/dev/dri/renderD128"}));
        QVERIFY2(arguments.contains(expected), qPrintable(arguments));
        if (!absent.isEmpty())
            QVERIFY2(!arguments.contains(absent), qPrintable(arguments));
    }

    void outputSizes_data()
    {
        QTest::addColumn<QSizeF>("videoSize");
        QTest::addColumn<qint64>("rotation");
        QTest::addColumn<QString>("subtitleCodec");
        QTest::addColumn<QSizeF>("subtitleSize");
        QTest::addColumn<QSizeF>("output");

        // 720p is kept, and 4K is brought down to 1920×1080.
        QTest::newRow("720p") << QSizeF(1280, 720) << qint64(0) << "" << QSizeF() << QSizeF(1280, 720);
        QTest::newRow("4K") << QSizeF(3840, 2160) << qint64(0) << "" << QSizeF() << QSizeF(1920, 1080);
        // 853 wide rounds up to the even 854.
        QTest::newRow("853x480 rounds up") << QSizeF(853, 480) << qint64(0) << "" << QSizeF() << QSizeF(854, 480);
        // A quarter turn fits the picture into 1080 tall: 1080 × 1080 / 1920 = 607.5, rounded up
        // to 608.
        QTest::newRow("rotated 90") << QSizeF(1920, 1080) << qint64(90) << "" << QSizeF() << QSizeF(608, 1080);
        QTest::newRow("rotated 270") << QSizeF(1920, 1080) << qint64(270) << "" << QSizeF() << QSizeF(608, 1080);
        QTest::newRow("rotated -90") << QSizeF(1920, 1080) << qint64(-90) << "" << QSizeF() << QSizeF(608, 1080);
        // A half turn keeps the landscape size.
        QTest::newRow("rotated 180") << QSizeF(1920, 1080) << qint64(180) << "" << QSizeF() << QSizeF(1920, 1080);
        // A small quarter-turned picture only has its sides swapped, with no scaling.
        QTest::newRow("rotated -90 small") << QSizeF(640, 360) << qint64(-90) << "" << QSizeF() << QSizeF(360, 640);
        // A bitmap canvas taller than the picture becomes the output size.
        QTest::newRow("bitmap canvas taller")
            << QSizeF(1920, 800) << qint64(0) << "pgssub" << QSizeF(1920, 1080) << QSizeF(1920, 1080);
        // A bitmap track of size zero leaves the picture's own size.
        QTest::newRow("bitmap without size")
            << QSizeF(640, 360) << qint64(0) << "pgssub" << QSizeF(0, 0) << QSizeF(640, 360);
        // A larger canvas keeps the picture's width at the canvas's aspect: 700 × 1080 / 1920 =
        // 393.75, rounded up to 394.
        QTest::newRow("bitmap canvas larger")
            << QSizeF(700, 300) << qint64(0) << "pgssub" << QSizeF(1920, 1080) << QSizeF(700, 394);
        // Text subtitles never affect the size, whatever size they carry.
        QTest::newRow("text subtitle ignored")
            << QSizeF(1920, 800) << qint64(0) << "subrip" << QSizeF(1920, 1080) << QSizeF(1920, 800);
        // No picture track gives 1920×1080.
        QTest::newRow("no video") << QSizeF() << qint64(0) << "" << QSizeF() << QSizeF(1920, 1080);
    }

    // An invalid size stands for no picture track, and an empty codec for no subtitle track.
    void outputSizes()
    {
        QFETCH(QSizeF, videoSize);
        QFETCH(qint64, rotation);
        QFETCH(QString, subtitleCodec);
        QFETCH(QSizeF, subtitleSize);
        QFETCH(QSizeF, output);
        const auto movie = reference("/m/a.mkv");
        const auto v =
            videoSize.isValid() ? video(movie, {.size = videoSize, .rotation = rotation}) : KSTVideoTrackPtr();
        const auto s =
            subtitleCodec.isEmpty() ? KSTSubtitleTrackPtr() : subtitle(movie, 3, subtitleCodec, subtitleSize);
        QCOMPARE(KSTFFMPEGTaskFactory::outputSizeForVideoTrack(v, s), output);
    }

    void padFilters_data()
    {
        QTest::addColumn<QSizeF>("videoSize");
        QTest::addColumn<qint64>("rotation");
        QTest::addColumn<QSizeF>("output");
        QTest::addColumn<QString>("filter");

        // 800 tall in 1080 pads with a top offset of (1080 − 800) / 2 = 140.
        QTest::newRow("letterbox") << QSizeF(1920, 800) << qint64(0) << QSizeF(1920, 1080) << "pad=1920:1080:0:140";
        // A picture turned to exactly the output size is padded by 0 on both sides.
        QTest::newRow("fits exactly rotated")
            << QSizeF(640, 360) << qint64(90) << QSizeF(360, 640) << "pad=360:640:0:0";
        // A picture larger than the output is first scaled down keeping its aspect, then padded
        // centred with -1:-1.
        QTest::newRow("4K") << QSizeF(3840, 2160) << qint64(0) << QSizeF(1920, 1080)
                            << "scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:-1:-1";
        QTest::newRow("rotated 1080p") << QSizeF(1920, 1080) << qint64(-90) << QSizeF(608, 1080)
                                       << "scale=608:1080:force_original_aspect_ratio=decrease,pad=608:1080:-1:-1";
    }

    // Calls the pad helper alone with an output size given by the row.
    void padFilters()
    {
        QFETCH(QSizeF, videoSize);
        QFETCH(qint64, rotation);
        QFETCH(QSizeF, output);
        QFETCH(QString, filter);
        const auto v = video(reference("/m/a.mkv"), {.size = videoSize, .rotation = rotation});
        QCOMPARE(KSTFFMPEGTaskFactory::padFilterForVideoTrack(v, output), filter);
    }

    void escaping_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("escaped");
        // A colon comes out as two backslashes and a colon.
        QTest::newRow("colon") << "a:b"
                               << "a\\\\:b";
        // A backslash comes out as four.
        QTest::newRow("backslash") << "a\\b"
                                   << "a\\\\\\\\b";
        // An apostrophe comes out as three backslashes and the apostrophe.
        QTest::newRow("apostrophe") << "a'b"
                                    << "a\\\\\\'b";
        // Brackets, comma and semicolon get one backslash each.
        QTest::newRow("brackets, comma, semicolon") << "[x],y;z"
                                                    << "\\[x\\]\\,y\\;z";
        // A space and accented letters pass unchanged.
        QTest::newRow("plain") << "/m/Film é.srt"
                               << "/m/Film é.srt";
    }

    void escaping()
    {
        QFETCH(QString, value);
        QFETCH(QString, escaped);
        QCOMPARE(KSTFFMPEGTaskFactory::escapeForFilterGraphOptionValue(value), escaped);
    }

    void otherCommands_data()
    {
        QTest::addColumn<std::shared_ptr<KSTProcess>>("process");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("arguments");

        const auto movie = reference("/m/a.mkv");
        const auto vob = reference("/m/c.vob");
        const auto http = reference("https://example.invalid/films/a%20b.mkv?x=1");
        // I-frame encoding is fixed to veryfast, main profile, level 4 and a 1000k cap, whatever
        // the source.
        const QString iframeVideo =
            "-c:v libx264 -preset veryfast -profile:v main -level 4 -maxrate 1000k -bufsize 1000k -pix_fmt yuv420p";
        // A landscape image is limited to 520 tall and a portrait one to 820 wide, and neither is
        // enlarged beyond the picture.
        const QString snapshotScale =
            "-q:v 3 -filter:v scale='if(gt(a,1),-1,min(iw,820))':'if(gt(a,1),min(ih,520),-1)' pipe:1";

        // I-frame runs use segment length 1 and the time itself as offset. setpts=0 and "-frames
        // 1" make a single picture.
        QTest::newRow("i-frame at 6") << KSTFFMPEGTaskFactory::IFrameTaskWithVideoTrack(video(movie), {}, 6) << "ffmpeg"
                                      << common() + " --segment-length 1 --segment-offset 6 -ss 6 -i file:/m/a.mkv "
                + iframeVideo + " -filter_complex [0:0]setpts=0[v] -s 1280x720 -map [v] -f mpegts -frames 1 pipe:1";
        // At time 0 the command has no -ss.
        QTest::newRow("i-frame at 0") << KSTFFMPEGTaskFactory::IFrameTaskWithVideoTrack(video(movie), {}, 0) << "ffmpeg"
                                      << common() + " --segment-length 1 --segment-offset 0 -i file:/m/a.mkv "
                + iframeVideo + " -filter_complex [0:0]setpts=0[v] -s 1280x720 -map [v] -f mpegts -frames 1 pipe:1";
        const auto recording = reference("/m/rec.TS");
        const Video transportStream{.containerFormat = "mpegts"};
        // At 9, the transport stream is sought at 9 − 5 = 4 with -itsoffset -5.
        QTest::newRow("i-frame at 9 of a transport stream")
            << KSTFFMPEGTaskFactory::IFrameTaskWithVideoTrack(video(recording, transportStream), {}, 9) << "ffmpeg"
            << common() + " --segment-length 1 --segment-offset 9 -itsoffset -5 -ss 4 -i file:/m/rec.TS " + iframeVideo
                + " -filter_complex [0:0]setpts=0[v] -s 1280x720 -map [v] -f mpegts -frames 1 pipe:1";
        // At 3, 3 − 5 would be before the start, so it reads from 0 with the clock moved back by
        // 3.
        QTest::newRow("i-frame at 3 of a transport stream")
            << KSTFFMPEGTaskFactory::IFrameTaskWithVideoTrack(video(recording, transportStream), {}, 3) << "ffmpeg"
            << common() + " --segment-length 1 --segment-offset 3 -itsoffset -3 -ss 0 -i file:/m/rec.TS " + iframeVideo
                + " -filter_complex [0:0]setpts=0[v] -s 1280x720 -map [v] -f mpegts -frames 1 pipe:1";
        // Stream index 1 shows in [0:1]. The scale-and-pad filter runs before setpts, and 2.5 is
        // written as is.
        QTest::newRow("i-frame at 2.5 of 4K")
            << KSTFFMPEGTaskFactory::IFrameTaskWithVideoTrack(video(movie, {.size = {3840, 2160}, .index = 1}), {}, 2.5)
            << "ffmpeg"
            << common() + " --segment-length 1 --segment-offset 2.5 -ss 2.5 -i file:/m/a.mkv " + iframeVideo
                + " -filter_complex "
                  "[0:1]scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:-1:-1,setpts=0[v]"
                  " -s 1920x1080 -map [v] -f mpegts -frames 1 pipe:1";
        // A snapshot at 0 has no -ss.
        QTest::newRow("snapshot at 0") << KSTFFMPEGTaskFactory::snapshotTaskWithVideoTrack(video(movie), 0) << "ffmpeg"
                                       << common() + " -i file:/m/a.mkv -f image2 -frames:v 1 -map 0:0 "
                + snapshotScale;
        // A snapshot at 600 writes the time with five decimals.
        QTest::newRow("snapshot at 600") << KSTFFMPEGTaskFactory::snapshotTaskWithVideoTrack(video(movie), 600)
                                         << "ffmpeg"
                                         << common() + " -ss 600.00000 -i file:/m/a.mkv -f image2 -frames:v 1 -map 0:0 "
                + snapshotScale;
        // Extraction maps the track's stream and writes SRT to standard output.
        QTest::newRow("extraction") << KSTFFMPEGTaskFactory::subtitleTaskWithSubtitleTrack(subtitle(movie, 2, "subrip"))
                                    << "ffmpeg" << common() + " -i file:/m/a.mkv -map 0:2 -f srt pipe:1";
        // A VOB gets the deep-probe options before its input.
        QTest::newRow("extraction from a VOB")
            << KSTFFMPEGTaskFactory::subtitleTaskWithSubtitleTrack(subtitle(vob, 3, "dvd_subtitle")) << "ffmpeg"
            << common() + " -probesize 100M -analyzeduration 200M -i file:/m/c.vob -map 0:3 -f srt pipe:1";
        // The subtitle string is read from standard input.
        QTest::newRow("conversion") << KSTFFMPEGTaskFactory::subtitleTaskWithSubtitleString("x") << "ffmpeg"
                                    << common() + " -i pipe:0 -f srt pipe:1";
        // ffprobe commands take no common prefix, and the probe options follow the input.
        QTest::newRow("probe")
            << KSTFFMPEGTaskFactory::probeTaskWithURLReference(movie) << "ffprobe"
            << "-i file:/m/a.mkv -print_format xml -show_streams -show_format -show_chapters -show_error";
        // For a VOB, the deep-probe options come after the others.
        QTest::newRow("probe of a VOB") << KSTFFMPEGTaskFactory::probeTaskWithURLReference(vob) << "ffprobe"
                                        << "-i file:/m/c.vob -print_format xml -show_streams -show_format "
                                           "-show_chapters -show_error -probesize 100M -analyzeduration 200M";
        // A URL is passed unchanged, escapes and query included.
        QTest::newRow("probe of a URL") << KSTFFMPEGTaskFactory::probeTaskWithURLReference(http) << "ffprobe"
                                        << "-i https://example.invalid/films/a%20b.mkv?x=1 -print_format xml "
                                           "-show_streams -show_format -show_chapters -show_error";
        const QString packetEntries = "-show_entries packet=stream_index,pts_time,dts_time,duration_time,flags";
        // The 10 and 20000 arguments appear as -10.000 and #20000 in the second read interval.
        QTest::newRow("probe with the packets near the end")
            << KSTFFMPEGTaskFactory::probeWithEndPacketsTaskWithURLReference(movie, 10, 20000) << "ffprobe"
            << "-i file:/m/a.mkv -print_format xml -show_streams -show_format -show_chapters -show_error "
               "-read_intervals 99999999%+#1,+-10.000%+#20000 "
                + packetEntries;
        QTest::newRow("probe of a URL with its first packet")
            << KSTFFMPEGTaskFactory::probeWithFirstPacketTaskWithURLReference(http) << "ffprobe"
            << "-i https://example.invalid/films/a%20b.mkv?x=1 -print_format xml -show_streams -show_format "
               "-show_chapters -show_error -read_intervals %+#1 "
                + packetEntries;
        // The start is written with three decimals: 12.5 becomes 12.500.
        QTest::newRow("packet times from 12.5 s")
            << KSTFFMPEGTaskFactory::packetTimesTaskWithURLReference(movie, 12.5, 20000) << "ffprobe"
            << "-i file:/m/a.mkv -read_intervals 12.500%+#20000 " + packetEntries + " -print_format xml";
        // Without a start time, the interval begins at the file's start, and a VOB gets the
        // deep-probe options last.
        QTest::newRow("packet times of a VOB from its start")
            << KSTFFMPEGTaskFactory::packetTimesTaskWithURLReference(vob, std::nullopt, 300) << "ffprobe"
            << "-i file:/m/c.vob -read_intervals %+#300 " + packetEntries
                + " -print_format xml -probesize 100M -analyzeduration 200M";
        // Each time gets its own interval of one packet.
        QTest::newRow("first packet times")
            << KSTFFMPEGTaskFactory::firstPacketTimesTaskWithURLReference(movie, {0, 5, 10.25}) << "ffprobe"
            << "-i file:/m/a.mkv -read_intervals 0.000%+#1,5.000%+#1,10.250%+#1 " + packetEntries
                + " -print_format xml";
    }

    // The tool is compared by file name alone, so its folder does not matter.
    void otherCommands()
    {
        QFETCH(std::shared_ptr<KSTProcess>, process);
        QFETCH(QString, tool);
        QFETCH(QString, arguments);
        QCOMPARE(joined(process), arguments);
        QCOMPARE(QFileInfo(process->launchPath()).fileName(), tool);
    }

    // The deep-probe options come before the VOB input both with and without a burned-in DVD
    // subtitle.
    void vobDeepProbedWithAndWithoutBurnIn()
    {
        const auto vob = reference("/m/c.vob");
        const auto v = video(vob, {.size = {720, 576}, .codec = "mpeg2video"});
        const auto withSubtitle = KSTFFMPEGTaskFactory::transcoderTask(
            {5, 0, audio(vob), 1, KSTTranscoderAudioCodec::MP3, v, subtitle(vob, 3, "dvd_subtitle", {720, 576})},
            software());
        const auto without = KSTFFMPEGTaskFactory::transcoderTask(
            {5, 0, audio(vob), 1, KSTTranscoderAudioCodec::MP3, v, {}}, software());
        for (const auto &process : {withSubtitle, without})
            QVERIFY2(joined(process).contains("-probesize 100M -analyzeduration 200M -i file:/m/c.vob"),
                     qPrintable(joined(process)));
    }

    // The picture is stream 1, the sounds 2 and 3, and the DVD subtitle 4, all mapped from input
    // 0. The sidecar subtitle is in another file and gets no map. The copy is limited to 10 s and
    // 16 × 1024 × 1024 = 16777216 bytes, and -y overwrites the output.
    void fragment()
    {
        const QUrl url = QUrl::fromLocalFile("/m/a.vob");
        const KSTMoviePtr movie = KSTMovie::create(url);
        const auto sidecar = reference("/m/a.fr.srt");
        movie->setVideoTracks({video(movie->urlReference(), {.index = 1})});
        movie->setAudioTracks({audio(movie->urlReference(), 2), audio(movie->urlReference(), 3)});
        movie->setSubtitleTracks({subtitle(movie->urlReference(), 4, "dvd_subtitle"), subtitle(sidecar, 0, "subrip")});
        QCOMPARE(joined(KSTFFMPEGTaskFactory::fragmentTaskWithMovie(*movie, "/tmp/f.vob")),
                 common()
                     + " -probesize 100M -analyzeduration 200M -i file:/m/a.vob -t 10 -c:v copy -c:a copy -c:s copy"
                       " -fs 16777216 -map 0:1 -map 0:2 -map 0:3 -map 0:4 -y /tmp/f.vob");
    }

    // The text filter's si= is the subtitle index (1 here), and ss=10 is offset 2 × 5.
    void textSubtitleFilter_data()
    {
        QTest::addColumn<QString>("movieURL");
        QTest::addColumn<bool>("sidecar");
        QTest::addColumn<QString>("filter");

        // The apostrophe and colon in the path are escaped as escapeForFilterGraphOptionValue
        // does.
        QTest::newRow("stream inside the movie")
            << "/m/x'y:z.mkv" << false << "subtitles=filename=/m/x\\\\\\'y\\\\:z.mkv:si=1:charenc=UTF-8:ss=10";
        // The URL's colons get the two-level escape and its comma a single backslash.
        QTest::newRow("stream inside an HTTP movie")
            << "http://127.0.0.1:8080/a,b.mkv" << false
            << "subtitles=filename=http\\\\://127.0.0.1\\\\:8080/a\\,b.mkv:si=1:charenc=UTF-8:ss=10";
        // A sidecar that cannot be read is named as is, with charenc UTF-8.
        QTest::newRow("missing sidecar falls back to UTF-8")
            << "/m/a.mkv" << true << "subtitles=filename=/m/missing.srt:si=1:charenc=UTF-8:ss=10";
    }

    // Takes the argument after -vf, which must exist, and compares the whole filter.
    void textSubtitleFilter()
    {
        QFETCH(QString, movieURL);
        QFETCH(bool, sidecar);
        QFETCH(QString, filter);
        const auto movie = reference(movieURL);
        const auto subtitleContainer = sidecar ? reference("/m/missing.srt") : movie;
        const auto process = KSTFFMPEGTaskFactory::transcoderTask(
            {5, 2, {}, 1, KSTTranscoderAudioCodec::MP3, video(movie), subtitle(subtitleContainer, 4, "subrip", {}, 1)},
            software());
        const QStringList arguments = process->arguments();
        const qsizetype vf = arguments.indexOf("-vf");
        QVERIFY(vf > 0);
        QCOMPARE(arguments.at(vf + 1), filter);
    }

    // Single-byte windows-1255 is named to the filter as ISO-8859-8. UTF-16LE with a byte-order
    // mark is copied to a new file instead and read as UTF-8. Plain UTF-8 is used in place.
    void sidecarCharacterSets_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("charset");
        QTest::addColumn<bool>("copied");

        const QString hebrew = QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\nשלום עולם, מה שלומך היום?\n\n2\n"
                                              "00:00:03,000 --> 00:00:04,000\nזה סרט יפה מאוד\n");
        QTest::newRow("windows-1255 Hebrew") << encoded(hebrew, "WINDOWS-1255") << "ISO-8859-8" << false;
        QTest::newRow("UTF-16LE with BOM") << encoded(QChar(0xFEFF) + hebrew, "UTF-16LE") << "UTF-8" << true;
        QTest::newRow("UTF-8") << hebrew.toUtf8() << "UTF-8" << false;
    }

    void sidecarCharacterSets()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, charset);
        QFETCH(bool, copied);
        // The data tag, spaces included, names each row's file, so the rows do not overwrite each
        // other.
        const QString path = m_folder.filePath(QStringLiteral("side %1.srt").arg(QTest::currentDataTag()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();

        const auto movie = reference("/m/a.mkv");
        auto process = KSTFFMPEGTaskFactory::transcoderTask(
            {5, 0, {}, 1, KSTTranscoderAudioCodec::MP3, video(movie), subtitle(reference(path), 0, "subrip")},
            software());
        const QStringList arguments = process->arguments();
        const QString filter = arguments.at(arguments.indexOf("-vf") + 1);
        // The sidecar is subtitle index 0 and the run starts at offset 0, hence si=0 and ss=0.
        QVERIFY2(filter.endsWith(":si=0:charenc=" + charset + ":ss=0"), qPrintable(filter));
        // The file name is the text between "subtitles=filename=" and the first ":si=".
        const QString fileName =
            filter.section(QLatin1String(":si="), 0, 0).mid(QStringLiteral("subtitles=filename=").size());
        // A copied sidecar shows as a file name other than the escaped original path.
        QCOMPARE(fileName != KSTFFMPEGTaskFactory::escapeForFilterGraphOptionValue(path), copied);
        if (copied) {
            QVERIFY(QFile::exists(fileName));
            QFile copy(fileName);
            QVERIFY(copy.open(QIODevice::ReadOnly));
            // The copy starts straight with the first cue, with no byte-order mark, as UTF-8 text.
            QVERIFY(copy.readAll().startsWith("1\n00:00:01,000"));
            copy.close();
            // Releasing the process object removes the copy, which exists until then.
            process.reset();
            QVERIFY(!QFile::exists(fileName));
        }
    }

    // Every builder returns null when its input has no file or URL the tools can be given: here an
    // ftp reference, or no reference at all.
    void inputsThatCannotBeNamedGiveNoCommand()
    {
        // A reference whose file went away has no URL; one with a scheme the tools are not given is no better.
        const auto gone = reference("ftp://example.invalid/a.mkv");
        QCOMPARE(KSTFFMPEGTaskFactory::fileDescriptorForURLReference(gone), std::nullopt);
        QCOMPARE(KSTFFMPEGTaskFactory::fileDescriptorForURLReference(nullptr), std::nullopt);
        QVERIFY(!KSTFFMPEGTaskFactory::transcoderTask({5, 0, {}, 1, KSTTranscoderAudioCodec::MP3, video(gone), {}},
                                                      software()));
        QVERIFY(!KSTFFMPEGTaskFactory::IFrameTaskWithVideoTrack(video(gone), {}, 0));
        QVERIFY(!KSTFFMPEGTaskFactory::snapshotTaskWithVideoTrack(video(gone), 0));
        QVERIFY(!KSTFFMPEGTaskFactory::subtitleTaskWithSubtitleTrack(subtitle(gone, 2, "subrip")));
        QVERIFY(!KSTFFMPEGTaskFactory::probeTaskWithURLReference(gone));
    }

    // Settings read from a file without the HD pixel threshold registered throw when building.
    // Once the threshold is registered, the passthrough switch alone chooses "-c:v copy" or "-crf
    // 20".
    void defaultsAreReadWhenBuilding()
    {
        // The thresholds and switches come from the settings object read.
        const auto movie = reference("/m/a.mkv");
        const KSTTranscodeRequest request{5, 0, {}, 1, KSTTranscoderAudioCodec::MP3, video(movie), {}};
        KSTUserDefaults defaults(m_folder.filePath(QStringLiteral("settings.ini")));
        QVERIFY_THROWS_EXCEPTION(
            KSTInternalInconsistencyException,
            KSTFFMPEGTaskFactory::transcoderTask(request, KSTTranscodeSettings::fromUserDefaults(defaults)));
        defaults.registerDefaults({{KSTCommandSettingsKeys::TranscodeWithHDSettingsPixelThreshold, 1280 * 720}});
        defaults.setValue(KSTCommandSettingsKeys::TranscodeAllowH264Passthrough, true);
        QVERIFY(joined(KSTFFMPEGTaskFactory::transcoderTask(request, KSTTranscodeSettings::fromUserDefaults(defaults)))
                    .contains("-c:v copy"));
        defaults.setValue(KSTCommandSettingsKeys::TranscodeAllowH264Passthrough, false);
        QVERIFY(joined(KSTFFMPEGTaskFactory::transcoderTask(request, KSTTranscodeSettings::fromUserDefaults(defaults)))
                    .contains("-crf 20"));
    }

private:
    // Runs iconv from UTF-8 to the named charset and returns the bytes it wrote.
    static QByteArray encoded(const QString &text, const char *charset)
    {
        const auto process = KSTProcess::create("/usr/bin/iconv", {"-f", "UTF-8", "-t", charset});
        process->setStandardInput(text.toUtf8());
        process->setStandardOutput(KSTProcess::Output::Collect);
        process->launch();
        return process->waitUntilFinished().standardOutput;
    }
};

// XDG_CONFIG_HOME is set before QCoreApplication is made, and configHome lives until main returns,
// so every settings file of the run stays in that folder.
int main(int argc, char **argv)
{
    // The user defaults of this run live in a folder of their own.
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    QCoreApplication app(argc, argv);
    FFMPEGTaskFactoryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ffmpeg_task_factory.moc"
