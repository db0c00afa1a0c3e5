// Movies of the shapes users have, served by kestro-serve (a child process on loopback) copied and transcoded as
// Chromecast receivers get them with the shipped settings, and judged the way receivers judge them: every listed
// segment fetched in order and cold and read by ffprobe, and every movie played from the start and after a seek by
// the web players of browser-based receivers (Shaka Player and hls.js in Debian's Chromium, driven by play.mjs beside
// this file).

#include "../ServeTestSupport.h"

#include "util/KSTUserDefaults.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace serve_test;

constexpr double SegmentSeconds = 5;
// Where the segmenter puts movie time 0 in every transport stream it writes.
constexpr double ServedClockOffset = 1.4;
const QString Chromium = QStringLiteral("/usr/bin/chromium");
// Fast enough to play every shape to its end; Chromium plays the sound up to 4× and mutes it faster.
constexpr double PlaybackRate = 4;
// How far apart the pictures and the sound a player holds may start or end.
constexpr double MaxOutOfStep = 0.1;
// How far from where a seek asked playing may resume.
constexpr double MaxSeekMiss = 0.5;
// How far a player's timeline may start from the movie's: players start it at the first picture's decoding time or
// at its presentation time, a few frames apart with B-frames.
constexpr double MaxTimelineShift = 0.2;
// One frame of the AAC sound served: 1024 samples at 48 kHz.
constexpr double ServedSoundFrame = 1024.0 / 48000;
// ffmpeg's transport stream muxer writes an audio frame smaller than this in one PES with the next ones, for up to
// half its mux delay (0.7 s).
constexpr qint64 GatheredFrameSize = 170;
constexpr double GatheredSoundSeconds = 0.35;

// One command that makes a step of a clip: ffmpeg's arguments without the output, which is the step's file; "@in"
// stands for the previous step's file and "@0", "@1"… for the file of that step. A step with text writes that text
// instead (with the same names replaced); a step with an edit writes the previous step's bytes as the edit returns
// them (its arguments name the edit, for the clip's digest).
struct Step
{
    using Edit = QByteArray (*)(const QByteArray &);

    Step(QString extension, QStringList arguments, QByteArray text = {}, Edit edit = nullptr)
        : extension(std::move(extension))
        , arguments(std::move(arguments))
        , text(std::move(text))
        , edit(edit)
    {
    }

    QString extension;
    QStringList arguments;
    QByteArray text;
    Edit edit;
};

struct Shape
{
    Shape(QString name, QString file, QList<Step> steps)
        : name(std::move(name))
        , file(std::move(file))
        , steps(std::move(steps))
    {
    }

    QString name;
    QString file;       // its extension, the last step's, names the container as a user's file would
    QList<Step> steps;  // the last one makes the movie
    bool copies = true; // H.264 yuv420p pictures: copied when passthrough is allowed
    // Copied pictures a copy cut between key pictures would break (key pictures too far apart, an open GOP) are
    // encoded all the same.
    bool keyPicturesCopy = true;
    double seekTo = -1; // where the players seek, never onto a key picture; half a second past the middle when negative
};

QStringList pictures(const QString &options, const QString &size = QStringLiteral("320x180"))
{
    return {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1:%2").arg(size, options)};
}

QStringList sound(const QString &seconds)
{
    return {"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds)};
}

QStringList h264(const QString &preset = QStringLiteral("ultrafast"))
{
    return {"-c:v", "libx264", "-preset", preset, "-pix_fmt", "yuv420p", "-g", "50"};
}

const QStringList AAC = {"-c:a", "aac"};

// Pictures at 25 fps and sound, both `seconds` long, H.264 with 2-s GOPs and AAC.
Shape plain(const QString &name, const QString &file, const QString &seconds)
{
    return {name,
            file,
            {{file.section(u'.', -1), pictures("rate=25:duration=" + seconds) + sound(seconds) + h264() + AAC}}};
}

Shape made(const QString &name, const QString &file, const QStringList &arguments)
{
    return {name, file, {{file.section(u'.', -1), arguments}}};
}

// An mp4 trimmed the way fast trimming tools do it: the durations of its movie header, track headers and edit lists
// say 15 s, and the media after them stays in the file.
QByteArray endEditsAt15s(const QByteArray &mp4)
{
    QByteArray out = mp4;
    const auto read32 = [&](qsizetype at) { return qFromBigEndian<quint32>(out.constData() + at); };
    const auto write = [&](qsizetype at, quint64 value, bool wide) {
        if (wide)
            qToBigEndian<quint64>(value, out.data() + at);
        else
            qToBigEndian<quint32>(quint32(value), out.data() + at);
    };
    quint64 length = 0; // 15 s in the movie's time scale, known once the movie header is read
    const std::function<void(qsizetype, qsizetype)> walk = [&](qsizetype from, qsizetype to) {
        for (qsizetype at = from; at + 8 <= to;) {
            const quint32 size = read32(at);
            const QByteArray type = out.mid(at + 4, 4);
            const qsizetype body = at + 8;
            const bool wide = out.at(body) == 1; // version 1: 64-bit times
            if (type == "moov" || type == "trak" || type == "edts") {
                walk(body, at + size);
            } else if (type == "mvhd") {
                const qsizetype scale = body + (wide ? 20 : 12);
                length = quint64(read32(scale)) * 15;
                write(scale + 4, length, wide);
            } else if (type == "tkhd") {
                write(body + (wide ? 28 : 20), length, wide);
            } else if (type == "elst") {
                const quint32 entries = read32(body + 4);
                for (quint32 entry = 0; entry < entries; ++entry)
                    write(body + 8 + entry * (wide ? 20 : 12), length, wide);
            }
            if (size < 8)
                return;
            at += size;
        }
    };
    walk(0, out.size());
    return out;
}

// A download that stopped at 60 % of the file.
QByteArray cutAt60Percent(const QByteArray &file)
{
    return file.left(file.size() * 6 / 10);
}

// The table. Each shape is a few seconds to 40 s of small pictures, so that every row stays quick.
const std::vector<Shape> &shapes()
{
    static const std::vector<Shape> table = [] {
        std::vector<Shape> rows;
        rows.push_back(plain("15 s, on the grid", "plain.mp4", "15"));
        rows.push_back(plain("a frame short of the grid", "short-frame.mp4", "9.96"));
        rows.push_back(plain("a frame past the grid", "past-frame.mp4", "10.04"));
        rows.push_back(plain("half a segment past the grid", "half.mp4", "12.5"));
        // A file remuxed by ffmpeg after another muxer wrote English statistics tags: the stale DURATION-eng stays
        // beside ffmpeg's fresh DURATION.
        {
            Shape stale = made("stale duration tag, mkv", "stale.mkv",
                               pictures("rate=25:duration=10") + sound("10") + h264("veryfast") + AAC);
            stale.steps.push_back({"mkv",
                                   {"-i", "@in", "-c", "copy", "-metadata:s:v:0", "DURATION-eng=00:00:05.000000000",
                                    "-metadata:s:a:0", "DURATION-eng=00:00:05.000000000"}});
            rows.push_back(stale);
        }
        rows.push_back(
            made("sound starting 2 s late", "late-sound.mp4",
                 pictures("rate=25:duration=20") + QStringList{"-itsoffset", "2"} + sound("20") + h264() + AAC));
        rows.push_back(
            made("pictures starting 1 s late", "late-pictures.mp4",
                 QStringList{"-itsoffset", "1"} + pictures("rate=25:duration=11") + sound("12") + h264() + AAC));
        {
            // As a recording started mid-stream leaves it; Matroska keeps the late start, where an mp4 muxer would
            // repeat the first picture from the sound's start. Judged encoded only: copied, such pictures stay as late
            // as they are, and a web player shifts them (a known limit).
            Shape late =
                made("pictures starting 0.7 s late, mkv", "late-pictures.mkv",
                     QStringList{"-itsoffset", "0.7"} + pictures("rate=25:duration=19.3") + sound("20") + h264() + AAC);
            late.copies = false;
            rows.push_back(late);
        }
        // One picture a second, all in one GOP, outlasting the sound by 3 s.
        rows.push_back(made("slideshow outlasting the sound", "slideshow.mp4",
                            pictures("rate=1:duration=21") + sound("18")
                                + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"} + AAC));
        rows.back().keyPicturesCopy = false;
        rows.push_back(made("sound shorter than the pictures", "short-sound.mp4",
                            pictures("rate=25:duration=15") + sound("12") + h264() + AAC));
        // As a camera or a screen recorder leaves it when the sound is stopped first.
        rows.push_back(made("sound ending at half the pictures", "half-sound.mp4",
                            pictures("rate=25:duration=20", "640x360") + sound("10") + h264() + AAC));
        // Screen recordings and timelapses.
        rows.push_back(
            made("pictures without sound", "no-sound.mp4", pictures("rate=25:duration=17", "640x360") + h264()));
        // The last picture is a key picture on a boundary.
        rows.push_back(made("sound 10 s longer, key picture on the last boundary", "sound-tail.mp4",
                            pictures("rate=25:duration=10.04") + sound("20") + h264() + AAC));
        rows.push_back(made("sound twice as long as the pictures", "long-sound.mp4",
                            pictures("rate=25:duration=20") + sound("40") + h264() + AAC));
        {
            // A music video's outro: High-profile pictures with B-frames, copied up to the segment they end in, which
            // is encoded; the seek lands in the black pictures after them.
            Shape outro = made("sound 1.5 s longer, High profile", "outro.mp4",
                               pictures("rate=25:duration=30.2", "640x360") + sound("31.7") + h264("veryfast") + AAC);
            outro.seekTo = 30.9;
            rows.push_back(outro);
        }
        rows.push_back(
            made("B-frames, mp4", "b-frames.mp4",
                 pictures("rate=25:duration=15") + sound("15") + h264("veryfast") + QStringList{"-bf", "3"} + AAC));
        // Pictures that start two frames after the sound.
        rows.push_back(made("B-frames without an edit list", "no-edit-list.mp4",
                            pictures("rate=25:duration=15") + sound("15") + h264("veryfast") + QStringList{"-bf", "3"}
                                + AAC + QStringList{"-use_editlist", "0"}));
        rows.push_back(made("fragmented mp4", "fragmented.mp4",
                            pictures("rate=25:duration=15") + sound("15") + h264("veryfast") + AAC
                                + QStringList{"-movflags", "frag_keyframe+empty_moov"}));
        {
            const Step whole = {"mp4",
                                pictures("rate=25:duration=30", "640x360") + sound("30") + h264() + AAC
                                    + QStringList{"-movflags", "+faststart"}};
            // The movie is what its edit lists keep: 15 s.
            rows.push_back({"edit lists ending at half the media, mp4",
                            "trimmed.mp4",
                            {whole, {"mp4", {"@in", "endEditsAt15s"}, {}, endEditsAt15s}}});
            // The movie is what ffmpeg reads of it: about 18 s.
            rows.push_back({"interrupted download, mp4",
                            "interrupted.mp4",
                            {whole, {"mp4", {"@in", "cutAt60Percent"}, {}, cutAt60Percent}}});
        }
        {
            // Two recordings of different sizes joined by ffmpeg's concat demuxer, without re-encoding.
            const QList<Step> recordings = {
                {"mp4", pictures("rate=25:duration=12", "1280x720") + sound("12") + h264() + AAC},
                {"mp4", pictures("rate=25:duration=13", "640x360") + sound("13") + h264() + AAC},
                {"txt", {}, "file '@0'\nfile '@1'\n"}};
            const QStringList join = {"-f", "concat", "-safe", "0", "-i", "@in", "-map", "0", "-c", "copy"};
            rows.push_back({"recordings joined, mkv", "joined.mkv", recordings + QList<Step>{{"mkv", join}}});
            rows.push_back({"recordings joined, .ts", "joined.ts", recordings + QList<Step>{{"ts", join}}});
        }
        rows.push_back(
            made("23.976 fps", "film.mp4", pictures("rate=24000/1001:duration=25") + sound("25") + h264() + AAC));
        rows.push_back(
            made("29.97 fps", "ntsc.mp4", pictures("rate=30000/1001:duration=20") + sound("20") + h264() + AAC));
        // 25 fps, then every other picture from 5 s to 10 s, then 25 fps again.
        rows.push_back(made("variable frame rate", "variable.mp4",
                            pictures("rate=25:duration=15") + sound("15") + h264() + AAC
                                + QStringList{"-vf", "select='lt(t,5)+gte(t,10)+not(mod(n,2))'", "-fps_mode", "vfr"}));
        {
            // x264's longest default GOP: a key picture every 10 s, none in segments 1 and 3.
            Shape longGOP = made("10-s GOP", "long-gop.mp4",
                                 pictures("rate=25:duration=25") + sound("25")
                                     + QStringList{"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                                                   "-g", "250", "-keyint_min", "250", "-sc_threshold", "0"}
                                     + AAC);
            longGOP.seekTo = 17;
            rows.push_back(longGOP);
        }
        // As broadcast recordings often are: pictures after a key picture refer to the GOP before it.
        rows.push_back(made("open GOP", "open-gop.mp4",
                            pictures("rate=25:duration=20") + sound("20") + h264("veryfast")
                                + QStringList{"-bf", "3", "-x264-params", "open-gop=1"} + AAC));
        rows.back().keyPicturesCopy = false;
        {
            Shape cue(QStringLiteral("late subtitle cue, mkv"), QStringLiteral("late-cue.mkv"), {});
            cue.steps = {{"srt",
                          {},
                          "1\n00:00:01,000 --> 00:00:03,000\nHello\n\n2\n00:00:16,000 --> 00:00:18,500\n"
                          "Late cue\n"},
                         {"mkv",
                          pictures("rate=25:duration=15") + sound("15")
                              + QStringList{"-i", "@in", "-map", "0", "-map", "1", "-map", "2"} + h264() + AAC
                              + QStringList{"-c:s", "srt"}}};
            rows.push_back(cue);
        }
        // The usual sound of DVDs, Blu-ray rips and TV recordings.
        rows.push_back(made("AC-3 5.1(side), mkv", "surround.mkv",
                            pictures("rate=25:duration=8") + sound("8") + h264()
                                + QStringList{"-af", "aformat=channel_layouts=5.1(side)", "-c:a", "ac3"}));
        rows.push_back(
            made("transport stream, .ts", "recording.ts",
                 pictures("rate=25:duration=17") + sound("17") + h264() + AAC + QStringList{"-f", "mpegts"}));
        rows.push_back(
            made("transport stream named .mpg", "transport.mpg",
                 pictures("rate=25:duration=17") + sound("17") + h264() + AAC + QStringList{"-f", "mpegts"}));
        {
            Shape dvd = made("program stream, .vob", "dvd.vob",
                             pictures("rate=25:duration=20") + sound("20")
                                 + QStringList{"-c:v", "mpeg2video", "-b:v", "2M", "-c:a", "ac3", "-f", "vob"});
            dvd.copies = false;
            rows.push_back(dvd);
        }
        {
            Shape program = made("program stream, .mpg", "program.mpg",
                                 pictures("rate=25:duration=17") + sound("17")
                                     + QStringList{"-c:v", "mpeg2video", "-b:v", "2M", "-c:a", "mp2", "-f", "mpeg"});
            program.copies = false;
            rows.push_back(program);
        }
        {
            Shape soundOnly = made("sound only", "sound.m4a", sound("12") + AAC);
            soundOnly.copies = false;
            rows.push_back(soundOnly);
        }
        const Step cover = {"jpg", pictures("rate=1:duration=1") + QStringList{"-frames:v", "1"}, {}};
        {
            Shape m4a = {"m4a with cover art",
                         "cover.m4a",
                         {cover,
                          {"m4a",
                           sound("17")
                               + QStringList{"-i", "@in", "-map", "0", "-map", "1", "-c:a", "aac", "-c:v", "copy",
                                             "-disposition:v", "attached_pic"}}}};
            m4a.copies = false;
            rows.push_back(m4a);
        }
        {
            Shape mp3 = {"mp3 with cover art",
                         "cover.mp3",
                         {cover,
                          {"mp3",
                           sound("17")
                               + QStringList{"-i", "@in", "-map", "0", "-map", "1", "-c:a", "libmp3lame", "-c:v",
                                             "copy", "-disposition:v", "attached_pic"}}}};
            mp3.copies = false;
            rows.push_back(mp3);
        }
        return rows;
    }();
    return table;
}

// The clips live in the build's test data, named by a digest of the commands that make them, so that every test
// process of a run (and later runs) shares them and a changed command makes a new one.
QString clipPath(const Shape &shape)
{
    QCryptographicHash digest(QCryptographicHash::Sha1);
    for (const Step &step : shape.steps)
        digest.addData(step.extension.toUtf8() + '\n' + step.arguments.join(u'\n').toUtf8() + '\n' + step.text);
    const QString folder = QDir(qEnvironmentVariable("KST_TEST_DATA_DIR", QDir::tempPath())).filePath("shapes");
    return QDir(folder).filePath(QStringLiteral("%1-%2.%3")
                                     .arg(shape.file.section(u'.', 0, -2),
                                          QString::fromLatin1(digest.result().toHex().left(10)),
                                          shape.file.section(u'.', -1)));
}

// Makes the clip unless it is there; steps write beside it and the finished movie is renamed into place.
QString makeClip(const Shape &shape)
{
    const QString path = clipPath(shape);
    if (QFile::exists(path))
        return {};
    QStringList made;
    // "@in" and "@0", "@1"… in a step's arguments or text: the files of the steps before.
    const auto named = [&made](QString text) {
        text.replace(QRegularExpression(QStringLiteral("@in\\b")), made.isEmpty() ? QString() : made.last());
        for (qsizetype i = made.size() - 1; i >= 0; --i)
            text.replace(QStringLiteral("@%1").arg(i), made.at(i));
        return text;
    };
    for (qsizetype i = 0; i < shape.steps.size(); ++i) {
        const Step &step = shape.steps.at(i);
        const QString output = QStringLiteral("%1.step%2.%3.%4")
                                   .arg(path)
                                   .arg(i)
                                   .arg(QStringLiteral("%1-%2")
                                            .arg(QCoreApplication::applicationPid())
                                            .arg(quintptr(QThread::currentThreadId())))
                                   .arg(step.extension);
        if (step.edit) {
            QFile previous(made.last());
            if (!previous.open(QIODevice::ReadOnly)
                || !KSTGeneratedClips::writeFile(output, step.edit(previous.readAll())))
                return QStringLiteral("%1: cannot write %2").arg(shape.name, output);
        } else if (!step.text.isEmpty()) {
            if (!KSTGeneratedClips::writeFile(output, named(QString::fromUtf8(step.text)).toUtf8()))
                return QStringLiteral("%1: cannot write %2").arg(shape.name, output);
        } else {
            QStringList arguments;
            for (const QString &argument : step.arguments)
                arguments << named(argument);
            const ToolResult ran =
                runTool(QStringLiteral("/usr/bin/ffmpeg"),
                        QStringList{"-nostdin", "-v", "error", "-y"} + arguments + QStringList{output});
            if (ran.exitCode != 0)
                return QStringLiteral("%1: ffmpeg %2 failed: %3")
                    .arg(shape.name, arguments.join(u' '), QString::fromUtf8(ran.err));
        }
        made << output;
    }
    QFile::remove(path);
    const bool renamed = QFile::rename(made.takeLast(), path);
    for (const QString &step : std::as_const(made))
        QFile::remove(step);
    return renamed || QFile::exists(path) ? QString() : QStringLiteral("cannot rename");
}

// The times of one kind of packet (pictures or sound) in movie time, sorted, and where the last one ends.
struct Track
{
    QList<double> times;
    QList<double> durations; // each packet's, or the step to the next one where the packet has none
    double end = 0;
    double longestFrame = 0;     // the longest step between packets, or packet's duration
    double frame = 0;            // the duration most packets have: a hole or a long picture does not change it
    QList<double> keyTimes;      // the key pictures', in order
    QList<double> decodingTimes; // each packet's, in the order of times
    QList<qint64> sizes;         // each packet's bytes, in the order of times

    bool isEmpty() const { return times.isEmpty(); }
    double start() const { return times.isEmpty() ? NAN : times.first(); }
    // The packets whose times lie in [from, to).
    int countIn(double from, double to) const
    {
        return int(std::count_if(times.begin(), times.end(), [&](double t) { return t >= from && t < to; }));
    }
    // Where a packet starts more than `longest` after the previous one ends.
    QStringList holes(double longest) const
    {
        QStringList found;
        for (qsizetype i = 1; i < times.size(); ++i) {
            const double ended = times.at(i - 1) + durations.at(i - 1);
            if (times.at(i) - ended > longest)
                found << QStringLiteral("%1 s to %2 s").arg(ended, 0, 'f', 3).arg(times.at(i), 0, 'f', 3);
        }
        return found;
    }
};

// The times in `wanted` that `got` lacks and those `got` has beyond them, each matched once, within a millisecond or
// two of a clock's rounding.
QStringList unmatched(const QList<double> &wanted, const QList<double> &got)
{
    constexpr double Rounding = 0.002;
    QStringList missing;
    QStringList extra;
    qsizetype w = 0;
    qsizetype g = 0;
    while (w < wanted.size() || g < got.size()) {
        if (g == got.size() || (w < wanted.size() && wanted.at(w) < got.at(g) - Rounding))
            missing << QString::number(wanted.at(w++), 'f', 3);
        else if (w == wanted.size() || got.at(g) < wanted.at(w) - Rounding)
            extra << QString::number(got.at(g++), 'f', 3);
        else
            ++w, ++g;
    }
    QStringList found;
    const auto list = [&found](const QStringList &times, const char *what) {
        if (!times.isEmpty())
            found << QStringLiteral("%1 %2 (at %3%4)")
                         .arg(times.size())
                         .arg(QLatin1String(what), times.mid(0, 8).join(QStringLiteral(", ")),
                              times.size() > 8 ? QStringLiteral(", …") : QString());
    };
    list(missing, "missing");
    list(extra, "not in the movie");
    return found;
}

struct Media
{
    Track pictures;
    Track sound;
    QString fault;

    // Where the last of the pictures and sound ends.
    double end() const { return std::max(pictures.isEmpty() ? 0 : pictures.end, sound.isEmpty() ? 0 : sound.end); }
};

QString describe(const Track &track)
{
    if (track.isEmpty())
        return QStringLiteral("none");
    return QStringLiteral("%1 from %2 s to %3 s")
        .arg(track.times.size())
        .arg(track.start(), 0, 'f', 3)
        .arg(track.end, 0, 'f', 3);
}

// The movie's first picture stream (not a cover picture) and first sound stream, as ffprobe reads their packets.
// Movie time counts from the container's start; a transport stream of ours is read with its own clock's offset.
Media probeMedia(const QString &path, bool served)
{
    QStringList arguments{"-v",
                          "error",
                          "-show_entries",
                          "format=start_time:stream=index,codec_type:stream_disposition=attached_pic:packet=stream_"
                          "index,pts_time,dts_time,duration_time,flags,pos,size",
                          "-of",
                          "json"};
    if (served)
        arguments << "-f"
                  << "mpegts";
    const ToolResult probed = runTool(QStringLiteral("ffprobe"), arguments << path);
    Media media;
    const QJsonObject root = QJsonDocument::fromJson(probed.out).object();
    if (probed.exitCode != 0 || root.isEmpty()) {
        media.fault = QStringLiteral("ffprobe failed: %1").arg(QString::fromUtf8(probed.err.left(400)));
        return media;
    }
    const qint64 fileSize = QFileInfo(path).size();
    const bool cutShort = probed.err.contains("partial file");
    const double zero =
        served ? ServedClockOffset : root.value("format").toObject().value("start_time").toString().toDouble();
    int pictureStream = -1;
    int soundStream = -1;
    for (const QJsonValue &value : root.value("streams").toArray()) {
        const QJsonObject stream = value.toObject();
        const QString type = stream.value("codec_type").toString();
        const bool cover = stream.value("disposition").toObject().value("attached_pic").toInt() != 0;
        if (type == QLatin1String("video") && !cover && pictureStream < 0)
            pictureStream = stream.value("index").toInt();
        else if (type == QLatin1String("audio") && soundStream < 0)
            soundStream = stream.value("index").toInt();
    }
    struct Packet
    {
        double time;
        double decoding;
        double duration;
        bool key;
        qint64 size;
    };
    QList<Packet> picturePackets;
    QList<Packet> soundPackets;
    for (const QJsonValue &value : root.value("packets").toArray()) {
        const QJsonObject packet = value.toObject();
        bool timed = false;
        const double time = packet.value("pts_time").toString().toDouble(&timed);
        // Packets marked discard (an edit list leaves them out) are no part of the movie, nor is the one a file cut
        // short ends in: the demuxer gives what is there of it, which no decoder makes a picture or sound of.
        const qint64 packetEnd =
            packet.value("pos").toString().toLongLong() + packet.value("size").toString().toLongLong();
        if (!timed || packet.value("flags").toString().contains(u'D') || (cutShort && packetEnd >= fileSize))
            continue;
        const QString flags = packet.value("flags").toString();
        bool decodingTimed = false;
        const double decoding = packet.value("dts_time").toString().toDouble(&decodingTimed);
        const Packet read{time - zero, (decodingTimed ? decoding : time) - zero,
                          packet.value("duration_time").toString().toDouble(), flags.contains(u'K'),
                          packet.value("size").toString().toLongLong()};
        const int stream = packet.value("stream_index").toInt();
        if (stream == pictureStream)
            picturePackets << read;
        else if (stream == soundStream)
            soundPackets << read;
    }
    const auto track = [](QList<Packet> packets) {
        Track track;
        std::sort(packets.begin(), packets.end(), [](const Packet &a, const Packet &b) { return a.time < b.time; });
        double step = 0;
        for (qsizetype i = 0; i < packets.size(); ++i) {
            track.times << packets.at(i).time;
            track.decodingTimes << packets.at(i).decoding;
            track.sizes << packets.at(i).size;
            if (packets.at(i).key)
                track.keyTimes << packets.at(i).time;
            if (i > 0)
                step = packets.at(i).time - packets.at(i - 1).time;
            track.longestFrame = std::max({track.longestFrame, step, packets.at(i).duration});
            const double next = i + 1 < packets.size() ? packets.at(i + 1).time - packets.at(i).time : step;
            track.durations << (packets.at(i).duration > 0 ? packets.at(i).duration : next);
        }
        if (!packets.isEmpty()) {
            track.end = packets.last().time + track.durations.last();
            QList<double> sorted = track.durations;
            std::sort(sorted.begin(), sorted.end());
            track.frame = sorted.at(sorted.size() / 2);
        }
        return track;
    };
    media.pictures = track(picturePackets);
    media.sound = track(soundPackets);
    return media;
}

Media probeServed(const QByteArray &bytes, const QString &scratch)
{
    if (!KSTGeneratedClips::writeFile(scratch, bytes))
        return {{}, {}, QStringLiteral("cannot write %1").arg(scratch)};
    return probeMedia(scratch, true);
}

// Each picture as ffmpeg decodes it: its time (movie time, as probeMedia counts it) and a checksum of its pixels.
// Copied pictures decode to the movie's own bit for bit; encoded ones never do.
struct DecodedPicture
{
    double time;
    QByteArray checksum;
};

// One decoding thread: with frame threads, a packet that fails to decode (the cut-short last one of an interrupted
// download) sometimes takes a good picture decoded beside it along, on a busy machine.
QList<DecodedPicture> decodedPictures(const QString &path, bool served)
{
    QStringList arguments{"-nostdin", "-hide_banner", "-nostats", "-v", "info", "-threads", "1", "-copyts"};
    if (served)
        arguments << "-f"
                  << "mpegts";
    arguments << "-i" << path << "-map"
              << "0:v:0"
              << "-vf"
              << "showinfo"
              << "-f"
              << "null"
              << "-";
    const ToolResult decoded = runTool(QStringLiteral("/usr/bin/ffmpeg"), arguments);
    static const QRegularExpression shown(QStringLiteral(R"(pts_time:(\S+).*\bchecksum:([0-9A-F]+))"));
    const double zero = served ? ServedClockOffset : 0;
    QList<DecodedPicture> pictures;
    for (const QByteArray &line : decoded.err.split('\n')) {
        const QRegularExpressionMatch match = shown.match(QString::fromLatin1(line));
        if (match.hasMatch())
            pictures.push_back({match.captured(1).toDouble() - zero, match.captured(2).toLatin1()});
    }
    return pictures;
}

// The failures of one row, gathered so that a row reports every check it fails, not only the first.
class Findings
{
public:
    void check(bool ok, const QString &what)
    {
        if (!ok)
            m_failures << what;
    }
    bool isEmpty() const { return m_failures.isEmpty(); }
    QByteArray report(const QString &row) const
    {
        return (row + QStringLiteral(":\n  ") + m_failures.join(QStringLiteral("\n  "))).toUtf8();
    }

private:
    QStringList m_failures;
};

// Where [from, to] is not covered by the ranges ([start, end] pairs in order) without a hole longer than `gap`.
QStringList coverageFaults(const QJsonArray &ranges, const char *what, double from, double to, double gap)
{
    QStringList parts;
    double reached = -INFINITY; // the end of the covered stretch that reaches `from`, if one does
    QStringList holes;
    for (const QJsonValue &value : ranges) {
        const double start = value.toArray().at(0).toDouble();
        const double end = value.toArray().at(1).toDouble();
        parts << QStringLiteral("%1-%2").arg(start, 0, 'f', 3).arg(end, 0, 'f', 3);
        if (end < from - gap || start > to + gap)
            continue;
        if (reached == -INFINITY) {
            if (start > from + gap)
                holes << QStringLiteral("%1 s to %2 s").arg(from, 0, 'f', 3).arg(start, 0, 'f', 3);
        } else if (start - reached > gap) {
            holes << QStringLiteral("%1 s to %2 s").arg(reached, 0, 'f', 3).arg(start, 0, 'f', 3);
        }
        reached = std::max(reached, end);
    }
    if (reached == -INFINITY)
        holes << QStringLiteral("%1 s to %2 s").arg(from, 0, 'f', 3).arg(to, 0, 'f', 3);
    else if (to - reached > gap)
        holes << QStringLiteral("%1 s to %2 s").arg(reached, 0, 'f', 3).arg(to, 0, 'f', 3);
    if (holes.isEmpty())
        return {};
    return {QStringLiteral("%1 never held %2 (held %3)")
                .arg(QLatin1String(what), holes.join(QStringLiteral(", ")),
                     parts.isEmpty() ? QStringLiteral("nothing") : parts.join(u' '))};
}

// Where the pictures' ranges and the sound's ranges ([start, end] pairs in order) a player held start or end more
// than MaxOutOfStep apart: a viewer sees and hears them out of step, or one of them without the other. Pictures
// `late` after the sound may start that much later, or end that much earlier where the player moved them.
QStringList stepFaults(const QJsonArray &pictures, const QJsonArray &sound, double late)
{
    if (pictures.isEmpty() || sound.isEmpty())
        return {};
    const double startGap = pictures.first().toArray().at(0).toDouble() - sound.first().toArray().at(0).toDouble();
    const double endGap = pictures.last().toArray().at(1).toDouble() - sound.last().toArray().at(1).toDouble();
    const auto near = [](double gap, double wanted) { return std::abs(gap - wanted) <= MaxOutOfStep; };
    if ((near(startGap, 0) && near(endGap, 0))
        || (late > 0 && ((near(startGap, late) && near(endGap, 0)) || (near(startGap, 0) && near(endGap, -late)))))
        return {};
    const auto spans = [](const QJsonArray &ranges) {
        return QStringLiteral("%1 s to %2 s")
            .arg(ranges.first().toArray().at(0).toDouble(), 0, 'f', 3)
            .arg(ranges.last().toArray().at(1).toDouble(), 0, 'f', 3);
    };
    return {QStringLiteral("the pictures start %1 s and end %2 s after the sound (pictures %3, sound %4)%5")
                .arg(startGap, 0, 'f', 3)
                .arg(endGap, 0, 'f', 3)
                .arg(spans(pictures), spans(sound),
                     late > 0 ? QStringLiteral("; the movie's copied pictures start %1 s late").arg(late, 0, 'f', 3)
                              : QString())};
}

// The presentation Chromecast receivers get: `variant` is its one audio variant (kestro-serve's numbers).
QStringList serveArguments(const QString &movie, bool passthrough, int variant)
{
    return {"--variants", QString::number(variant), "--set",
            QStringLiteral("KSTTranscodeAllowH264Passthrough=%1").arg(passthrough ? "YES" : "NO"), movie};
}

// The Chromium that play.mjs drives, started once for a test function's rows.
class WebPlayers
{
public:
    ~WebPlayers()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(ProcessWatchdog)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Empty when the players are ready, else why not.
    QString start(const QString &node)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setWorkingDirectory(QStringLiteral(KST_WEB_PLAYER_DIR));
        m_process.start(node, {QStringLiteral("play.mjs"), Chromium});
        if (!m_process.waitForStarted(ProcessWatchdog))
            return QStringLiteral("node did not start: %1").arg(m_process.errorString());
        const QByteArray line = readLine();
        if (line == "READY")
            return {};
        return line.isEmpty() ? QStringLiteral("play.mjs did not start") : QString::fromUtf8(line);
    }

    // Runs the plays side by side; the answers in the order of the commands.
    QList<QJsonObject> play(const QList<QJsonObject> &commands)
    {
        for (qsizetype i = 0; i < commands.size(); ++i) {
            QJsonObject command = commands.at(i);
            command.insert("id", int(i));
            m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
        }
        QList<QJsonObject> answers(commands.size());
        for (qsizetype received = 0; received < commands.size(); ++received) {
            const QByteArray line = readLine();
            if (line.isEmpty())
                break;
            const QJsonObject answer = QJsonDocument::fromJson(line).object();
            const int id = answer.value("id").toInt(-1);
            if (id >= 0 && id < answers.size())
                answers[id] = answer;
        }
        return answers;
    }

private:
    // Waits while the line comes; the players' own stall limit ends a play long before this gives up.
    QByteArray readLine()
    {
        int waited = 0;
        while (!m_process.canReadLine() && m_process.state() == QProcess::Running && waited < 10 * ProcessWatchdog) {
            m_process.waitForReadyRead(1000);
            waited += 1000;
        }
        return m_process.canReadLine() ? m_process.readLine().trimmed() : QByteArray();
    }

    QProcess m_process;
};

} // namespace

class TestWebPlayer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void makeClips();
    void servedCopied_data() { addRows(true); }
    void servedCopied() { checkServed(true); }
    void servedTranscoded_data() { addRows(false); }
    void servedTranscoded() { checkServed(false); }
    void playsCopied_data() { addRows(true); }
    void playsCopied() { checkPlays(true); }
    void playsTranscoded_data() { addRows(false); }
    void playsTranscoded() { checkPlays(false); }

private:
    void addRows(bool passthrough);
    void checkServed(bool passthrough);
    void checkPlays(bool passthrough);
    QString scratch(const QString &name) const { return m_folder.filePath(name); }

    QTemporaryDir m_folder;
    int m_variant = 0; // the audio variant Chromecast receivers get with the shipped settings
    std::unique_ptr<WebPlayers> m_players;
    QString m_playersUnavailable;
};

void TestWebPlayer::initTestCase()
{
    QVERIFY(QFile::exists(serveProgram()));
    QVERIFY(m_folder.isValid());
    qputenv("XDG_CONFIG_HOME", m_folder.filePath(QStringLiteral("config")).toUtf8());
    QVERIFY(QDir().mkpath(QFileInfo(clipPath(shapes().front())).path()));
    KSTUserDefaults shipped(scratch(QStringLiteral("shipped.ini")));
    QVERIFY(shipped.registerDefaultsFromPropertyList(QStringLiteral(KST_SHIPPED_DEFAULTS)));
    // kestro-serve's numbers: 3 AAC, 0 MP3.
    m_variant = shipped.boolValue(QStringLiteral("KSTServeChromecastAAC")) ? 3 : 0;
}

// Every clip of the table, several at a time. The other functions make a missing one when they need it, so that
// each runs alone too.
void TestWebPlayer::makeClips()
{
    std::atomic<std::size_t> next = 0;
    QStringList failures;
    std::mutex failuresMutex;
    std::vector<std::thread> workers;
    for (int i = 0; i < std::max(2, QThread::idealThreadCount()); ++i) {
        workers.emplace_back([&] {
            for (std::size_t row = next++; row < shapes().size(); row = next++) {
                const QString failure = makeClip(shapes().at(row));
                std::lock_guard lock(failuresMutex);
                if (!failure.isEmpty())
                    failures << failure;
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
}

// Every row, or those whose names match KST_WEB_PLAYER_ROWS (a regular expression); KST_WEB_PLAYER_PART=k/n keeps
// every n-th of them from the k-th on, so that n tests share a function's rows.
void TestWebPlayer::addRows(bool passthrough)
{
    QTest::addColumn<int>("row");
    const QRegularExpression named(qEnvironmentVariable("KST_WEB_PLAYER_ROWS"),
                                   QRegularExpression::CaseInsensitiveOption);
    QVERIFY2(named.isValid(), "KST_WEB_PLAYER_ROWS is not a regular expression");
    const QStringList part = qEnvironmentVariable("KST_WEB_PLAYER_PART", QStringLiteral("1/1")).split(u'/');
    const int parts = part.size() == 2 ? part.at(1).toInt() : 0;
    const int partIndex = part.size() == 2 ? part.at(0).toInt() - 1 : -1;
    QVERIFY2(parts > 0 && partIndex >= 0 && partIndex < parts, "KST_WEB_PLAYER_PART is not k/n");
    int kept = 0;
    for (std::size_t row = 0; row < shapes().size(); ++row) {
        const Shape &shape = shapes().at(row);
        // Pictures that are not H.264 are transcoded whatever the setting says.
        if ((passthrough && !shape.copies) || !named.match(shape.name).hasMatch() || kept++ % parts != partIndex)
            continue;
        QTest::newRow(qPrintable(shape.name)) << int(row);
    }
    if (kept <= partIndex)
        QSKIP("no row of this part matches KST_WEB_PLAYER_ROWS");
}

// Every segment the playlist lists answers 200 with whole transport-stream packets holding the pictures and sound of
// its span; together they hold the movie's pictures and sound from start to end, the pictures copied or encoded as
// the mode says; a segment made by a run started at it (cold) holds the same pictures as in order; the listed
// durations add up to the movie's real length.
void TestWebPlayer::checkServed(bool passthrough)
{
    QFETCH(int, row);
    const Shape &shape = shapes().at(std::size_t(row));
    const QString mode = passthrough ? QStringLiteral("copy") : QStringLiteral("transcode");
    const QString movie = clipPath(shape);
    const QString unmade = makeClip(shape);
    QVERIFY2(unmade.isEmpty(), qPrintable(unmade));
    const Media source = probeMedia(movie, false);
    QVERIFY2(source.fault.isEmpty(), qPrintable(source.fault));
    const double length = source.end();
    const double pictureFrame = source.pictures.longestFrame + 0.001;
    // Pictures that end more than a second before the movie does are followed by black ones to its end.
    const bool blackAfter = !source.pictures.isEmpty() && length - source.pictures.end > 1;
    Findings findings;

    const QStringList arguments =
        QStringList{"--set", "KSTTranscodeCacheSize=0"} + serveArguments(movie, passthrough, m_variant);
    Server server(arguments, QProcessEnvironment::systemEnvironment(), scratch(QStringLiteral("served.log")));
    // The server that makes every segment cold starts meanwhile.
    Server cold(arguments, QProcessEnvironment::systemEnvironment(), scratch(QStringLiteral("cold.log")),
                Server::Start::Begun);
    QVERIFY2(server.url.startsWith(QLatin1String("http://127.0.0.1:")), qPrintable(server.log().right(2000)));
    const Reply playlist = fetch(server.url + QStringLiteral("stream/%1.m3u8").arg(m_variant));
    QCOMPARE(playlist.status, QByteArray("200"));
    const PlaylistEntries listed = entriesOf(playlist.body);
    QVERIFY2(!listed.urls.isEmpty(), playlist.body.constData());
    double listedLength = 0;
    for (const double duration : std::as_const(listed.durations))
        listedLength += duration;
    findings.check(std::abs(listedLength - length) <= 0.5,
                   QStringLiteral("playlist: EXTINF sum %1 s (%2 entries), the movie's streams end at %3 s")
                       .arg(listedLength)
                       .arg(listed.urls.size())
                       .arg(length, 0, 'f', 3));

    // In order, each holding the media of its span; the last one holds the rest.
    const qsizetype count = listed.urls.size();
    QList<Media> inOrder;
    QByteArray joined;
    for (qsizetype segment = 0; segment < count; ++segment) {
        const double from = SegmentSeconds * double(segment);
        const double to = segment + 1 == count ? INFINITY : from + SegmentSeconds;
        const Reply reply = fetch(server.url + listed.urls.at(segment).mid(1));
        const QString fault = reply.status == "200" ? transportStreamFault(reply.body) : QString();
        findings.check(reply.status == "200" && fault.isEmpty(),
                       QStringLiteral("segment %1 in order: %2 %3").arg(segment).arg(reply.status, fault));
        const Media served = probeServed(reply.body, scratch(QStringLiteral("segment.ts")));
        inOrder << served;
        if (reply.status != "200")
            continue;
        joined += reply.body;
        // A movie without pictures of its own is served with a black picture throughout.
        const bool wantsPictures = source.pictures.isEmpty() || source.pictures.countIn(from, to) >= 3;
        const bool wantsSound = !source.sound.isEmpty() && source.sound.end > from + 0.1 && source.sound.start() < to;
        findings.check(!wantsPictures || !served.pictures.isEmpty(),
                       source.pictures.isEmpty()
                           ? QStringLiteral("segment %1 in order holds no pictures (a movie without its own gets a "
                                            "black picture)")
                                 .arg(segment)
                           : QStringLiteral("segment %1 in order holds no pictures (the movie has %2 in its span)")
                                 .arg(segment)
                                 .arg(source.pictures.countIn(from, to)));
        findings.check(!wantsSound || !served.sound.isEmpty(),
                       QStringLiteral("segment %1 in order holds no sound").arg(segment));
        // Pictures stay in their own segment. A copy is cut where pictures are decoded, so a copied picture decoded in
        // the span and shown after it (B-frames) belongs to it. A copy opens with the picture shown at its start even
        // when that is decoded a little before it, and so the pictures decoded after that one and shown before the
        // start, by no more than its own delay, belong to it too.
        const auto inside = [&](double t) { return t >= from - 0.002 && t < to + 0.002; };
        const QList<double> &decoded = served.pictures.decodingTimes;
        const qsizetype opening = std::min_element(decoded.begin(), decoded.end()) - decoded.begin();
        const double openingDelay = passthrough && opening < decoded.size() && inside(served.pictures.times.at(opening))
            ? served.pictures.times.at(opening) - decoded.at(opening)
            : 0;
        qsizetype strays = 0;
        for (qsizetype i = 0; i < served.pictures.times.size(); ++i) {
            const double shown = served.pictures.times.at(i);
            strays += !inside(shown) && !(passthrough && inside(decoded.at(i)))
                && !(shown >= from - openingDelay - 0.002 && shown < from);
        }
        findings.check(strays == 0,
                       QStringLiteral("segment %1 in order (%2 s to %3 s) holds %4 pictures outside it: %5")
                           .arg(segment)
                           .arg(from)
                           .arg(to)
                           .arg(strays)
                           .arg(describe(served.pictures)));
        // Sound stays in its own segment, give or take a frame of it. The muxer gathers frames smaller than a
        // transport packet's payload (silence) into one PES for up to 0.35 s, stamped with the first one's time:
        // such frames past the end belong to a PES that starts in the segment.
        const double soundFrame = served.sound.longestFrame + 0.001;
        qsizetype ownEnd = served.sound.times.size();
        while (ownEnd > 0 && served.sound.times.at(ownEnd - 1) >= to - 0.002
               && served.sound.sizes.at(ownEnd - 1) < GatheredFrameSize
               && served.sound.times.at(ownEnd - 1) < to + GatheredSoundSeconds)
            --ownEnd;
        const double soundEnd = ownEnd == served.sound.times.size()
            ? served.sound.end
            : std::max(to, served.sound.times.value(ownEnd - 1) + served.sound.durations.value(ownEnd - 1));
        findings.check(served.sound.isEmpty()
                           || (served.sound.start() >= from - soundFrame && soundEnd <= to + soundFrame),
                       QStringLiteral("segment %1 in order (%2 s to %3 s) holds sound %4")
                           .arg(segment)
                           .arg(from)
                           .arg(to)
                           .arg(describe(served.sound)));
    }

    // Together: the movie's pictures and sound from start to end, within a frame, each picture once. Encoded pictures
    // that start after the sound show their first one from the sound's start.
    const Media whole = probeServed(joined, scratch(QStringLiteral("joined.ts")));
    findings.check(whole.fault.isEmpty(), QStringLiteral("all segments: %1").arg(whole.fault));
    // Copied and encoded as the mode says: copied pictures are the movie's own, encoded ones none of them. Copying
    // may encode from the segment where black pictures follow the movie's on (a copy cannot add them), and encodes
    // pictures whose key pictures a copy cannot cut between.
    if (!source.pictures.isEmpty()) {
        QSet<QByteArray> own;
        for (const DecodedPicture &picture : decodedPictures(movie, false))
            own.insert(picture.checksum);
        QList<int> servedCount(count);
        QList<int> ownCount(count);
        for (const DecodedPicture &picture : decodedPictures(scratch(QStringLiteral("joined.ts")), true)) {
            const qsizetype segment =
                std::clamp<qsizetype>(qsizetype(std::floor((picture.time + 0.002) / SegmentSeconds)), 0, count - 1);
            ++servedCount[segment];
            ownCount[segment] += own.contains(picture.checksum);
        }
        const qsizetype encodedFrom = !passthrough || !shape.keyPicturesCopy ? 0
            : blackAfter ? qsizetype(std::floor(source.pictures.end / SegmentSeconds))
                         : count;
        for (qsizetype segment = 0; segment < count; ++segment) {
            if (segment < encodedFrom)
                findings.check(ownCount.at(segment) == servedCount.at(segment),
                               QStringLiteral("segment %1 copied: %2 of its %3 pictures are not the movie's own "
                                              "(encoded, not copied)")
                                   .arg(segment)
                                   .arg(servedCount.at(segment) - ownCount.at(segment))
                                   .arg(servedCount.at(segment)));
            else if (!passthrough || !shape.keyPicturesCopy)
                findings.check(ownCount.at(segment) == 0,
                               QStringLiteral("segment %1 transcoded: %2 of its %3 pictures are the movie's own "
                                              "(copied, not encoded)")
                                   .arg(segment)
                                   .arg(ownCount.at(segment))
                                   .arg(servedCount.at(segment)));
        }
    }
    if (!source.pictures.isEmpty()) {
        const bool firstHeld =
            !passthrough && !source.sound.isEmpty() && source.sound.start() < source.pictures.start();
        const QString both =
            QStringLiteral("the movie's pictures %1, served %2%3%4")
                .arg(describe(source.pictures), describe(whole.pictures),
                     firstHeld ? QStringLiteral(", the first one expected from the sound's start") : QString(),
                     blackAfter ? QStringLiteral(", black ones expected after them") : QString());
        const double picturesStart = firstHeld ? source.sound.start() : source.pictures.start();
        findings.check(!whole.pictures.isEmpty() && std::abs(whole.pictures.start() - picturesStart) <= pictureFrame
                           && std::abs(whole.pictures.end - (blackAfter ? length : source.pictures.end))
                               <= pictureFrame,
                       QStringLiteral("all segments: pictures do not span the movie's: ") + both);
        QList<double> moviePictures = whole.pictures.times;
        if (firstHeld && !moviePictures.isEmpty() && moviePictures.first() < source.pictures.start() - 0.002)
            moviePictures.first() = source.pictures.start();
        if (blackAfter)
            moviePictures.erase(std::find_if(moviePictures.begin(), moviePictures.end(),
                                             [&](double t) { return t > source.pictures.times.last() + 0.002; }),
                                moviePictures.end());
        const QStringList differences = unmatched(source.pictures.times, moviePictures);
        findings.check(differences.isEmpty(),
                       QStringLiteral("all segments: not each of the movie's pictures once, at its time: %1; ")
                               .arg(differences.join(QStringLiteral("; ")))
                           + both);
    }
    // Sound that starts after the pictures may be served with silence in front of it from the movie's start (the
    // encoder keeps it in step that way), and sound that ends before them, or none, with silence after it to the
    // movie's end (as listed: a file cut short is listed to the end of its partial last packet); the sound served
    // never starts later than the movie's, nor ends earlier, nor has a hole.
    const double movieStart = source.pictures.isEmpty() ? source.sound.start()
        : source.sound.isEmpty()                        ? source.pictures.start()
                                                        : std::min(source.pictures.start(), source.sound.start());
    const double soundFrame = std::max(source.sound.frame, whole.sound.frame) + 0.001;
    const QString soundSpan = QStringLiteral("the movie's sound %1, served %2, the movie from %3 s to %4 s")
                                  .arg(describe(source.sound), describe(whole.sound))
                                  .arg(movieStart, 0, 'f', 3)
                                  .arg(length, 0, 'f', 3);
    if (!source.sound.isEmpty()) {
        findings.check(!whole.sound.isEmpty() && whole.sound.start() >= movieStart - soundFrame
                           && whole.sound.start() <= source.sound.start() + soundFrame
                           && (std::abs(whole.sound.end - source.sound.end) <= soundFrame
                               || std::abs(whole.sound.end - length) <= soundFrame
                               || std::abs(whole.sound.end - listedLength) <= soundFrame),
                       QStringLiteral("all segments: sound does not span the movie's: ") + soundSpan);
    } else if (!whole.sound.isEmpty()) {
        findings.check(std::abs(whole.sound.start() - movieStart) <= soundFrame
                           && std::abs(whole.sound.end - length) <= soundFrame,
                       QStringLiteral("all segments: silence served for a movie without sound does not span it: ")
                           + soundSpan);
    }
    const QStringList soundHoles = whole.sound.holes(soundFrame);
    findings.check(soundHoles.isEmpty(),
                   QStringLiteral("all segments: the sound stops for more than a frame (%1 s) "
                                  "from %2")
                       .arg(soundFrame, 0, 'f', 3)
                       .arg(soundHoles.mid(0, 5).join(QStringLiteral(", "))));

    // The last i-frame entry, fetched after an earlier one, shows the picture of its time, or the last picture when
    // the sound outlasts the pictures.
    const Reply keyPicturesPlaylist = fetch(server.url + "iframes.m3u8");
    const PlaylistEntries keyPictures = entriesOf(keyPicturesPlaylist.body);
    findings.check(source.pictures.isEmpty() || (keyPicturesPlaylist.status == "200" && keyPictures.urls.size() > 1),
                   QStringLiteral("i-frame playlist: %1 with %2 entries")
                       .arg(QString::fromUtf8(keyPicturesPlaylist.status))
                       .arg(keyPictures.urls.size()));
    if (!source.pictures.isEmpty() && keyPictures.urls.size() > 1) {
        const qsizetype last = keyPictures.urls.size() - 1;
        const qsizetype earlierEntry = std::min<qsizetype>(1, last - 1);
        double lastTime = 0;
        for (qsizetype entry = 0; entry < last; ++entry)
            lastTime += keyPictures.durations.at(entry);
        const QString earlier = scratch(QStringLiteral("earlier.ts"));
        const QString shown = scratch(QStringLiteral("shown.ts"));
        const Reply before = fetch(server.url + keyPictures.urls.at(earlierEntry).mid(1));
        const Reply after = fetch(server.url + keyPictures.urls.at(last).mid(1));
        findings.check(before.status == "200" && after.status == "200"
                           && KSTGeneratedClips::writeFile(earlier, before.body)
                           && KSTGeneratedClips::writeFile(shown, after.body),
                       QStringLiteral("i-frame entries %1 and %2: %3, %4")
                           .arg(earlierEntry)
                           .arg(last)
                           .arg(before.status, after.status));
        const double expectedTime = std::min(lastTime, source.pictures.times.last());
        const QByteArray seen = greyPicture({"-i", shown});
        const QByteArray expected =
            greyPicture({"-i", movie, "-vf", QStringLiteral("select=gte(t\\,%1)").arg(expectedTime - 0.001)});
        const QByteArray previous = greyPicture({"-i", earlier});
        findings.check(!seen.isEmpty() && difference(seen, expected) < difference(seen, previous),
                       QStringLiteral("i-frame entry %1 (%2 s), fetched after entry %6, does not show the picture at "
                                      "%3 s: %4 from it, %5 from entry %6's")
                           .arg(last)
                           .arg(lastTime)
                           .arg(expectedTime)
                           .arg(difference(seen, expected))
                           .arg(difference(seen, previous))
                           .arg(earlierEntry));
    }

    // Cold: a fresh server asked for the last segment first, then for each earlier one, every time a run started at
    // the segment asked for.
    cold.waitUntilListening();
    QVERIFY2(cold.url.startsWith(QLatin1String("http://127.0.0.1:")), qPrintable(cold.log().right(2000)));
    for (qsizetype segment = count - 1; segment >= 1; --segment) {
        const Reply reply = fetch(cold.url + listed.urls.at(segment).mid(1));
        const QString fault = reply.status == "200" ? transportStreamFault(reply.body) : QString();
        findings.check(reply.status == "200" && fault.isEmpty(),
                       QStringLiteral("segment %1 cold: %2 %3").arg(segment).arg(reply.status, fault));
        if (reply.status != "200")
            continue;
        const Media alone = probeServed(reply.body, scratch(QStringLiteral("cold.ts")));
        // Black pictures after the movie's own may stop a frame apart at the movie's end, where a run that started
        // after the pictures makes them from a source of its own.
        const auto compared = [&](QList<double> times) {
            if (blackAfter)
                times.erase(
                    std::find_if(times.begin(), times.end(), [&](double t) { return t >= length - pictureFrame; }),
                    times.end());
            return times;
        };
        const QList<double> expected = compared(inOrder.at(segment).pictures.times);
        const QList<double> made = compared(alone.pictures.times);
        bool same = made.size() == expected.size();
        for (qsizetype i = 0; same && i < expected.size(); ++i)
            same = std::abs(made.at(i) - expected.at(i)) < 0.001;
        findings.check(same,
                       QStringLiteral("segment %1 cold holds pictures %2, in order %3")
                           .arg(segment)
                           .arg(describe(alone.pictures), describe(inOrder.at(segment).pictures)));
    }
    QVERIFY2(findings.isEmpty(), findings.report(QStringLiteral("%1, %2").arg(shape.name, mode)).constData());
}

// Shaka Player and hls.js play the presentation Chromecast receivers get, each from a server of its own, from the
// start to the end and from a seek past the middle (never onto a key picture) to the end, with the sound on, as a
// viewer would see and hear it: the pictures and the sound the media element and its source buffers held cover the
// movie with no hole longer than a frame, each source buffer's pictures start and end with its sound, the position
// never jumps nor stands still with media to play ahead of it, playing resumes where the seek asked, and the players
// know the movie's length.
void TestWebPlayer::checkPlays(bool passthrough)
{
    QFETCH(int, row);
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    QVERIFY2(!node.isEmpty(), "node is not installed: tools/setup.sh installs it");
    QVERIFY2(QFile::exists(Chromium), "chromium is not installed: tools/setup.sh installs it");
    QVERIFY2(QFile::exists(QStringLiteral(KST_WEB_PLAYER_DIR "/node_modules/playwright-core/package.json")),
             "the web players are not installed: run `npm ci` in " KST_WEB_PLAYER_DIR " (tools/test.sh does)");
    if (!m_players && m_playersUnavailable.isEmpty()) {
        m_players = std::make_unique<WebPlayers>();
        m_playersUnavailable = m_players->start(node);
    }
    QVERIFY2(m_playersUnavailable.isEmpty(), qPrintable(m_playersUnavailable));

    const Shape &shape = shapes().at(std::size_t(row));
    const QString mode = passthrough ? QStringLiteral("copy") : QStringLiteral("transcode");
    const QString movie = clipPath(shape);
    const QString unmade = makeClip(shape);
    QVERIFY2(unmade.isEmpty(), qPrintable(unmade));
    const Media source = probeMedia(movie, false);
    QVERIFY2(source.fault.isEmpty(), qPrintable(source.fault));
    const double length = source.end();
    const double seekTo = shape.seekTo >= 0 ? shape.seekTo : std::floor(length / 2) + 0.5;
    const Track &pictures = source.pictures;
    // Copied pictures entered by a seek show from a key picture on: where the segment sought into has none before the
    // target, playing may resume at the next one (encoded pictures have one at every segment's start).
    double resumeBy = seekTo;
    if (passthrough) {
        const double segmentStart = std::floor(seekTo / SegmentSeconds) * SegmentSeconds;
        const auto next = std::find_if(pictures.keyTimes.begin(), pictures.keyTimes.end(),
                                       [&](double key) { return key >= segmentStart - 0.001; });
        if (next != pictures.keyTimes.end() && *next > seekTo)
            resumeBy = *next;
    }
    const Track &sound = source.sound;
    const double movieStart = pictures.isEmpty() ? sound.start()
        : sound.isEmpty()                        ? pictures.start()
                                                 : std::min(pictures.start(), sound.start());
    // A movie without pictures of its own is served with a black picture throughout, at 25 a second or faster.
    const double pictureFrame = pictures.isEmpty() ? 0.041 : pictures.longestFrame + 0.001;
    const double soundFrame = sound.frame + 0.001;
    // Chromium plays on once it holds a few pictures and some sound (more after it ran short, up to seconds of it on
    // a loaded machine): the position standing still with a whole segment or more ahead of it is a stall, not a wait
    // for the server.
    const double playsOnWith = std::max(SegmentSeconds, 5 * pictureFrame);
    // Copied pictures that start after the sound start after it in the players too (as with stock ffmpeg's HLS of
    // the movie): hls.js keeps them late, Shaka moves them to the sound's start and so ends them early. That counts
    // however little they are late: B-frames in an mp4 without an edit list put the first picture two frames late,
    // and the sound's last frame adds its own slack to the early end.
    const double picturesLate = passthrough && shape.keyPicturesCopy && !pictures.isEmpty() && !sound.isEmpty()
        ? std::max(0.0, pictures.start() - sound.start())
        : 0;

    struct Play
    {
        QString player;
        bool seeks;
    };
    const QList<Play> plays = {{"shaka", false}, {"shaka", true}, {"hlsjs", false}, {"hlsjs", true}};
    std::vector<std::unique_ptr<Server>> servers;
    QList<QJsonObject> commands;
    for (qsizetype i = 0; i < plays.size(); ++i)
        servers.push_back(std::make_unique<Server>(serveArguments(movie, passthrough, m_variant),
                                                   QProcessEnvironment::systemEnvironment(),
                                                   scratch(QStringLiteral("play%1.log").arg(i)), Server::Start::Begun));
    for (qsizetype i = 0; i < plays.size(); ++i) {
        Server &server = *servers.at(std::size_t(i));
        server.waitUntilListening();
        QVERIFY2(server.url.startsWith(QLatin1String("http://127.0.0.1:")), qPrintable(server.log().right(2000)));
        commands << QJsonObject{{"player", plays.at(i).player},
                                {"url", server.url},
                                {"seekTo", plays.at(i).seeks ? QJsonValue(seekTo) : QJsonValue()},
                                {"rate", PlaybackRate},
                                {"ahead", playsOnWith}};
    }
    const QList<QJsonObject> answers = m_players->play(commands);

    Findings findings;
    for (qsizetype i = 0; i < plays.size(); ++i) {
        const QJsonObject &answer = answers.at(i);
        const bool seeks = plays.at(i).seeks;
        const QString play = QStringLiteral("%1 %2").arg(
            plays.at(i).player == QLatin1String("shaka") ? "Shaka" : "hls.js",
            seeks ? QStringLiteral("after a seek to %1 s").arg(seekTo) : QStringLiteral("from 0"));
        QStringList faults;
        if (answer.isEmpty())
            faults << QStringLiteral("no answer from play.mjs");
        else if (!answer.value("ok").toBool())
            faults << answer.value("error").toString();
        else if (!answer.value("ended").toBool())
            faults << QStringLiteral("stopped at %1 s of %2 s").arg(answer.value("currentTime").toDouble()).arg(length);
        const double duration = answer.value("duration").toDouble();
        if (!answer.isEmpty() && std::abs(duration - length) > 0.5)
            faults << QStringLiteral("says the movie lasts %1 s, not %2 s").arg(duration).arg(length);
        if (!answer.isEmpty() && answer.value("videoFrames").toInt() <= 0)
            faults << QStringLiteral("showed no picture");
        if (!answer.isEmpty() && !sound.isEmpty() && answer.value("audioBytes").toInt() <= 0)
            faults << QStringLiteral("decoded no sound");
        if (!answer.isEmpty()) {
            // What was held from where playing starts to the end, in the player's timeline of each kind of media.
            const QJsonObject held = answer.value("buffered").toObject();
            const auto covers = [&](const char *kind, const char *what, double start, double end, double frame) {
                const QJsonArray ranges = held.value(QLatin1String(kind)).toArray();
                const double shift = ranges.isEmpty()
                    ? 0
                    : std::clamp(ranges.at(0).toArray().at(0).toDouble() - start, -MaxTimelineShift, MaxTimelineShift);
                const double from = seeks ? std::max(resumeBy, start + shift) : start + shift;
                // A seek past where this kind of media ends leaves none of it to hold.
                if (from < end + shift)
                    faults << coverageFaults(ranges, what, from, end + shift, frame);
            };
            // The element holds what both kinds of media hold: from the pictures' start (sound that starts later
            // is served with silence in front of it).
            covers("element", "the media element", pictures.isEmpty() ? movieStart : pictures.start(), length,
                   std::max(pictureFrame, soundFrame));
            covers("video", "the pictures", pictures.isEmpty() ? movieStart : pictures.start(),
                   pictures.isEmpty() ? length : pictures.end, pictureFrame);
            if (!sound.isEmpty() && (!seeks || seekTo < sound.end))
                // The movie's last frame of sound holds its encoder's padding, and so does the served sound's last
                // (AAC) frame: players may trim both.
                covers("audio", "the sound", sound.start(), sound.end - sound.frame - ServedSoundFrame, soundFrame);
            for (const QJsonValue &jump : answer.value("jumps").toArray())
                faults << QStringLiteral("the position jumped %1").arg(jump.toString());
            for (const QJsonValue &stall : answer.value("stalls").toArray())
                faults << QStringLiteral("the position stood still %1").arg(stall.toString());
            faults << stepFaults(held.value("video").toArray(), held.value("audio").toArray(), picturesLate);
            const QJsonValue seekedAt = answer.value("seekedAt");
            if (seeks && answer.value("ok").toBool()
                && (!seekedAt.isDouble() || seekedAt.toDouble() < seekTo - MaxSeekMiss
                    || seekedAt.toDouble() > resumeBy + MaxSeekMiss))
                faults << QStringLiteral("playing resumed at %1 after the seek to %2 s")
                              .arg(seekedAt.isDouble() ? QStringLiteral("%1 s").arg(seekedAt.toDouble()) : "no time")
                              .arg(seekTo);
        }
        if (faults.isEmpty())
            continue;
        QStringList events;
        for (const QJsonValue &event : answer.value("log").toArray())
            events << event.toString();
        findings.check(false,
                       QStringLiteral("%1: %2\n    player events: %3\n    server: %4")
                           .arg(play, faults.join(QStringLiteral("; ")), events.join(QStringLiteral(" | ")),
                                QString::fromUtf8(servers.at(std::size_t(i))->log().right(600))
                                    .replace(u'\n', QStringLiteral("\n      "))));
    }
    QVERIFY2(findings.isEmpty(), findings.report(QStringLiteral("%1, %2").arg(shape.name, mode)).constData());
}

QTEST_GUILESS_MAIN(TestWebPlayer)
#include "tst_web_player.moc"
