// Movies of the shapes users have, served by kestro-serve (a child process on loopback) copied and transcoded, and
// judged the way receivers judge them: every listed segment fetched in order and cold and read by ffprobe, and a
// part of them played from the start and after a seek by the web players of browser-based receivers (Shaka Player
// and hls.js in Debian's Chromium, driven by play.mjs beside this file).

#include "../ServeTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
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
// Fast enough to play every shape to its end, slow enough for Chromium to decode the sound too.
constexpr double PlaybackRate = 8;

// One command that makes a step of a clip: ffmpeg's arguments without the output, which is the step's file;
// "@in" stands for the previous step's file. A step with text writes that text instead.
struct Step
{
    Step(QString extension, QStringList arguments, QByteArray text = {})
        : extension(std::move(extension))
        , arguments(std::move(arguments))
        , text(std::move(text))
    {
    }

    QString extension;
    QStringList arguments;
    QByteArray text;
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
    QString file;        // its extension, the last step's, names the container as a user's file would
    QList<Step> steps;   // the last one makes the movie
    bool copies = true;  // H.264 yuv420p pictures: copied when passthrough is allowed
    bool plays = false;  // also played in the web players
    double seekTo = -1;  // where the players seek; the middle when negative
    QString copiedLimit; // why the players cannot be expected to play its copied segments
};

QStringList pictures(const QString &options)
{
    return {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=320x180:%1").arg(options)};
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
            stale.plays = true;
            rows.push_back(stale);
        }
        {
            Shape late =
                made("sound starting 2 s late", "late-sound.mp4",
                     pictures("rate=25:duration=20") + QStringList{"-itsoffset", "2"} + sound("20") + h264() + AAC);
            late.plays = true;
            rows.push_back(late);
        }
        rows.push_back(
            made("pictures starting 1 s late", "late-pictures.mp4",
                 QStringList{"-itsoffset", "1"} + pictures("rate=25:duration=11") + sound("12") + h264() + AAC));
        // One picture a second, all in one GOP, outlasting the sound by 3 s.
        rows.push_back(made("slideshow outlasting the sound", "slideshow.mp4",
                            pictures("rate=1:duration=21") + sound("18")
                                + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"} + AAC));
        rows.push_back(made("sound shorter than the pictures", "short-sound.mp4",
                            pictures("rate=25:duration=15") + sound("12") + h264() + AAC));
        // The last picture is a key picture on a boundary.
        rows.push_back(made("sound 10 s longer, key picture on the last boundary", "sound-tail.mp4",
                            pictures("rate=25:duration=10.04") + sound("20") + h264() + AAC));
        rows.push_back(made("sound twice as long as the pictures", "long-sound.mp4",
                            pictures("rate=25:duration=20") + sound("40") + h264() + AAC));
        {
            Shape bFrames =
                made("B-frames, mp4", "b-frames.mp4",
                     pictures("rate=25:duration=15") + sound("15") + h264("veryfast") + QStringList{"-bf", "3"} + AAC);
            bFrames.plays = true;
            rows.push_back(bFrames);
        }
        // Pictures that start two frames after the sound.
        rows.push_back(made("B-frames without an edit list", "no-edit-list.mp4",
                            pictures("rate=25:duration=15") + sound("15") + h264("veryfast") + QStringList{"-bf", "3"}
                                + AAC + QStringList{"-use_editlist", "0"}));
        rows.push_back(made("fragmented mp4", "fragmented.mp4",
                            pictures("rate=25:duration=15") + sound("15") + h264("veryfast") + AAC
                                + QStringList{"-movflags", "frag_keyframe+empty_moov"}));
        rows.push_back(
            made("23.976 fps", "film.mp4", pictures("rate=24000/1001:duration=25") + sound("25") + h264() + AAC));
        rows.push_back(
            made("29.97 fps", "ntsc.mp4", pictures("rate=30000/1001:duration=20") + sound("20") + h264() + AAC));
        // 25 fps, then every other picture from 5 s to 10 s, then 25 fps again.
        rows.push_back(made("variable frame rate", "variable.mp4",
                            pictures("rate=25:duration=15") + sound("15") + h264() + AAC
                                + QStringList{"-vf", "select='lt(t,5)+gte(t,10)+not(mod(n,2))'", "-fps_mode", "vfr"}));
        {
            // x264's longest default GOP: a key picture every 10 s, none near most boundaries.
            Shape longGOP = made("10-s GOP", "long-gop.mp4",
                                 pictures("rate=25:duration=25") + sound("25")
                                     + QStringList{"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                                                   "-g", "250", "-keyint_min", "250", "-sc_threshold", "0"}
                                     + AAC);
            longGOP.plays = true;
            longGOP.seekTo = 12;
            rows.push_back(longGOP);
        }
        {
            Shape openGOP = made("open GOP", "open-gop.mp4",
                                 pictures("rate=25:duration=20") + sound("20") + h264("veryfast")
                                     + QStringList{"-bf", "3", "-x264-params", "open-gop=1"} + AAC);
            openGOP.plays = true;
            openGOP.copiedLimit = QStringLiteral(
                "a copied segment that starts at an open GOP's key picture holds pictures that refer to the GOP "
                "before it, in the previous segment: a player that starts there cannot decode them");
            rows.push_back(openGOP);
        }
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
            soundOnly.plays = true;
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
            m4a.plays = true;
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
            mp3.plays = true;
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
    QString previous;
    for (qsizetype i = 0; i < shape.steps.size(); ++i) {
        const Step &step = shape.steps.at(i);
        const QString output = QStringLiteral("%1.step%2.%3.%4")
                                   .arg(path)
                                   .arg(i)
                                   .arg(QStringLiteral("%1-%2")
                                            .arg(QCoreApplication::applicationPid())
                                            .arg(quintptr(QThread::currentThreadId())))
                                   .arg(step.extension);
        if (!step.text.isEmpty()) {
            if (!KSTGeneratedClips::writeFile(output, step.text))
                return QStringLiteral("%1: cannot write %2").arg(shape.name, output);
        } else {
            QStringList arguments = step.arguments;
            arguments.replaceInStrings(QRegularExpression(QStringLiteral("^@in$")), previous);
            const ToolResult made =
                runTool(QStringLiteral("/usr/bin/ffmpeg"),
                        QStringList{"-nostdin", "-v", "error", "-y"} + arguments + QStringList{output});
            if (made.exitCode != 0)
                return QStringLiteral("%1: ffmpeg %2 failed: %3")
                    .arg(shape.name, arguments.join(u' '), QString::fromUtf8(made.err));
        }
        if (!previous.isEmpty())
            QFile::remove(previous);
        previous = output;
    }
    QFile::remove(path);
    return QFile::rename(previous, path) || QFile::exists(path) ? QString() : QStringLiteral("cannot rename");
}

// The times of one kind of packet (pictures or sound) in movie time, sorted, and where the last one ends.
struct Track
{
    QList<double> times;
    double end = 0;
    double longestFrame = 0; // the longest step between packets, or packet's duration

    bool isEmpty() const { return times.isEmpty(); }
    double start() const { return times.isEmpty() ? NAN : times.first(); }
    // The packets whose times lie in [from, to).
    int countIn(double from, double to) const
    {
        return int(std::count_if(times.begin(), times.end(), [&](double t) { return t >= from && t < to; }));
    }
};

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
                          "index,pts_time,duration_time",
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
        double duration;
    };
    QList<Packet> picturePackets;
    QList<Packet> soundPackets;
    for (const QJsonValue &value : root.value("packets").toArray()) {
        const QJsonObject packet = value.toObject();
        bool timed = false;
        const double time = packet.value("pts_time").toString().toDouble(&timed);
        if (!timed)
            continue;
        const Packet read{time - zero, packet.value("duration_time").toString().toDouble()};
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
            if (i > 0)
                step = packets.at(i).time - packets.at(i - 1).time;
            track.longestFrame = std::max({track.longestFrame, step, packets.at(i).duration});
        }
        if (!packets.isEmpty())
            track.end = packets.last().time + (packets.last().duration > 0 ? packets.last().duration : step);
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

QStringList serveArguments(const QString &movie, bool passthrough)
{
    return {"--set", QStringLiteral("KSTTranscodeAllowH264Passthrough=%1").arg(passthrough ? "YES" : "NO"), movie};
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
    void servedCopied_data() { addRows(true, false); }
    void servedCopied() { checkServed(true); }
    void servedTranscoded_data() { addRows(false, false); }
    void servedTranscoded() { checkServed(false); }
    void playsCopied_data() { addRows(true, true); }
    void playsCopied() { checkPlays(true); }
    void playsTranscoded_data() { addRows(false, true); }
    void playsTranscoded() { checkPlays(false); }

private:
    void addRows(bool passthrough, bool inPlayers);
    void checkServed(bool passthrough);
    void checkPlays(bool passthrough);
    QString scratch(const QString &name) const { return m_folder.filePath(name); }

    QTemporaryDir m_folder;
    std::unique_ptr<WebPlayers> m_players;
    QString m_playersUnavailable;
};

void TestWebPlayer::initTestCase()
{
    QVERIFY(QFile::exists(serveProgram()));
    QVERIFY(m_folder.isValid());
    qputenv("XDG_CONFIG_HOME", m_folder.filePath(QStringLiteral("config")).toUtf8());
    QVERIFY(QDir().mkpath(QFileInfo(clipPath(shapes().front())).path()));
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

void TestWebPlayer::addRows(bool passthrough, bool inPlayers)
{
    QTest::addColumn<int>("row");
    for (std::size_t row = 0; row < shapes().size(); ++row) {
        const Shape &shape = shapes().at(row);
        // Pictures that are not H.264 are transcoded whatever the setting says.
        if ((passthrough && !shape.copies) || (inPlayers && !shape.plays))
            continue;
        QTest::newRow(qPrintable(shape.name)) << int(row);
    }
}

// Every segment the playlist lists answers 200 with whole transport-stream packets holding the pictures and sound of
// its span; together they hold the movie's pictures and sound from start to end; a segment made by a run started at
// it (cold) holds the same pictures as in order; the listed durations add up to the movie's real length.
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
    Findings findings;

    Server server(QStringList{"--set", "KSTTranscodeCacheSize=0"} + serveArguments(movie, passthrough),
                  QProcessEnvironment::systemEnvironment(), scratch(QStringLiteral("served.log")));
    QVERIFY2(server.url.startsWith(QLatin1String("http://127.0.0.1:")), qPrintable(server.log().right(2000)));
    const Reply playlist = fetch(server.url + "stream/0.m3u8");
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
        // Sound stays in its own segment, give or take a frame of it.
        const double soundFrame = served.sound.longestFrame + 0.001;
        findings.check(served.sound.isEmpty()
                           || (served.sound.start() >= from - soundFrame && served.sound.end <= to + soundFrame),
                       QStringLiteral("segment %1 in order (%2 s to %3 s) holds sound %4")
                           .arg(segment)
                           .arg(from)
                           .arg(to)
                           .arg(describe(served.sound)));
    }

    // Together: the movie's pictures and sound from start to end, within a frame, each picture once.
    const Media whole = probeServed(joined, scratch(QStringLiteral("joined.ts")));
    findings.check(whole.fault.isEmpty(), QStringLiteral("all segments: %1").arg(whole.fault));
    if (!source.pictures.isEmpty()) {
        const QString both = QStringLiteral("the movie's pictures %1, served %2")
                                 .arg(describe(source.pictures), describe(whole.pictures));
        findings.check(!whole.pictures.isEmpty()
                           && std::abs(whole.pictures.start() - source.pictures.start()) <= pictureFrame
                           && std::abs(whole.pictures.end - source.pictures.end) <= pictureFrame,
                       QStringLiteral("all segments: pictures do not span the movie's: ") + both);
        findings.check(whole.pictures.times.size() == source.pictures.times.size(),
                       QStringLiteral("all segments: not each picture once: ") + both);
    }
    if (!source.sound.isEmpty()) {
        const double soundFrame = std::max(source.sound.longestFrame, whole.sound.longestFrame) + 0.001;
        // Sound that starts after the pictures may be served with silence in front of it from the movie's start
        // (the encoder keeps it in step that way); it must not start later than the movie's.
        const double movieStart =
            source.pictures.isEmpty() ? source.sound.start() : std::min(source.pictures.start(), source.sound.start());
        findings.check(!whole.sound.isEmpty() && whole.sound.start() >= movieStart - soundFrame
                           && whole.sound.start() <= source.sound.start() + soundFrame
                           && std::abs(whole.sound.end - source.sound.end) <= soundFrame,
                       QStringLiteral("all segments: sound does not span the movie's: the movie's %1, served %2")
                           .arg(describe(source.sound), describe(whole.sound)));
    }

    // The last i-frame entry, fetched after an earlier one, shows the picture of its time, or the last picture when
    // the sound outlasts the pictures.
    const PlaylistEntries keyPictures = entriesOf(fetch(server.url + "iframes.m3u8").body);
    if (!source.pictures.isEmpty() && keyPictures.urls.size() > 3) {
        const qsizetype last = keyPictures.urls.size() - 1;
        double lastTime = 0;
        for (qsizetype entry = 0; entry < last; ++entry)
            lastTime += keyPictures.durations.at(entry);
        const QString earlier = scratch(QStringLiteral("earlier.ts"));
        const QString shown = scratch(QStringLiteral("shown.ts"));
        const Reply before = fetch(server.url + keyPictures.urls.at(1).mid(1));
        const Reply after = fetch(server.url + keyPictures.urls.at(last).mid(1));
        findings.check(before.status == "200" && after.status == "200"
                           && KSTGeneratedClips::writeFile(earlier, before.body)
                           && KSTGeneratedClips::writeFile(shown, after.body),
                       QStringLiteral("i-frame entries 1 and %1: %2, %3").arg(last).arg(before.status, after.status));
        const double expectedTime = std::min(lastTime, source.pictures.times.last());
        const QByteArray seen = greyPicture({"-i", shown});
        const QByteArray expected =
            greyPicture({"-i", movie, "-vf", QStringLiteral("select=gte(t\\,%1)").arg(expectedTime - 0.001)});
        const QByteArray previous = greyPicture({"-i", earlier});
        findings.check(!seen.isEmpty() && difference(seen, expected) < difference(seen, previous),
                       QStringLiteral("i-frame entry %1 (%2 s), fetched after entry 1, does not show the picture at "
                                      "%3 s: %4 from it, %5 from entry 1's")
                           .arg(last)
                           .arg(lastTime)
                           .arg(expectedTime)
                           .arg(difference(seen, expected))
                           .arg(difference(seen, previous)));
    }

    // Cold: a fresh server asked for the last segment first, then for each earlier one, every time a run started at
    // the segment asked for.
    Server cold(QStringList{"--set", "KSTTranscodeCacheSize=0"} + serveArguments(movie, passthrough),
                QProcessEnvironment::systemEnvironment(), scratch(QStringLiteral("cold.log")));
    for (qsizetype segment = count - 1; segment >= 1; --segment) {
        const Reply reply = fetch(cold.url + listed.urls.at(segment).mid(1));
        const QString fault = reply.status == "200" ? transportStreamFault(reply.body) : QString();
        findings.check(reply.status == "200" && fault.isEmpty(),
                       QStringLiteral("segment %1 cold: %2 %3").arg(segment).arg(reply.status, fault));
        if (reply.status != "200")
            continue;
        const Media alone = probeServed(reply.body, scratch(QStringLiteral("cold.ts")));
        const QList<double> &expected = inOrder.at(segment).pictures.times;
        bool same = alone.pictures.times.size() == expected.size();
        for (qsizetype i = 0; same && i < expected.size(); ++i)
            same = std::abs(alone.pictures.times.at(i) - expected.at(i)) < 0.001;
        findings.check(same,
                       QStringLiteral("segment %1 cold holds pictures %2, in order %3")
                           .arg(segment)
                           .arg(describe(alone.pictures), describe(inOrder.at(segment).pictures)));
    }
    QVERIFY2(findings.isEmpty(), findings.report(QStringLiteral("%1, %2").arg(shape.name, mode)).constData());
}

// Shaka Player and hls.js play the presentation Cast receivers get with AAC from the start to the end, and from a
// seek into the middle to the end, each from a server of its own, and know the movie's length.
void TestWebPlayer::checkPlays(bool passthrough)
{
    QFETCH(int, row);
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        QSKIP("node is not installed");
    if (!QFile::exists(Chromium))
        QSKIP("chromium is not installed");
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

    struct Play
    {
        QString player;
        bool seeks;
    };
    const QList<Play> plays = {{"shaka", false}, {"shaka", true}, {"hlsjs", false}, {"hlsjs", true}};
    std::vector<std::unique_ptr<Server>> servers;
    QList<QJsonObject> commands;
    for (qsizetype i = 0; i < plays.size(); ++i) {
        servers.push_back(std::make_unique<Server>(QStringList{"--variants", "3"} + serveArguments(movie, passthrough),
                                                   QProcessEnvironment::systemEnvironment(),
                                                   scratch(QStringLiteral("play%1.log").arg(i))));
        QVERIFY2(servers.back()->url.startsWith(QLatin1String("http://127.0.0.1:")),
                 qPrintable(servers.back()->log().right(2000)));
        commands << QJsonObject{{"player", plays.at(i).player},
                                {"url", servers.back()->url},
                                {"seekTo", plays.at(i).seeks ? QJsonValue(seekTo) : QJsonValue()},
                                {"until", length - 0.5},
                                {"rate", PlaybackRate}};
    }
    const QList<QJsonObject> answers = m_players->play(commands);

    Findings findings;
    for (qsizetype i = 0; i < plays.size(); ++i) {
        const QJsonObject &answer = answers.at(i);
        const QString play = QStringLiteral("%1 %2").arg(
            plays.at(i).player == QLatin1String("shaka") ? "Shaka" : "hls.js",
            plays.at(i).seeks ? QStringLiteral("after a seek to %1 s").arg(seekTo) : QStringLiteral("from 0"));
        QStringList faults;
        if (answer.isEmpty())
            faults << QStringLiteral("no answer from play.mjs");
        else if (!answer.value("ok").toBool())
            faults << answer.value("error").toString();
        const double reached = answer.value("currentTime").toDouble();
        const double duration = answer.value("duration").toDouble();
        if (answer.value("ok").toBool() && reached < length - 0.5)
            faults << QStringLiteral("stopped at %1 s of %2 s").arg(reached).arg(length);
        if (!answer.isEmpty() && std::abs(duration - length) > 0.5)
            faults << QStringLiteral("says the movie lasts %1 s, not %2 s").arg(duration).arg(length);
        if (!answer.isEmpty() && answer.value("videoFrames").toInt() <= 0)
            faults << QStringLiteral("showed no picture");
        if (!answer.isEmpty() && !source.sound.isEmpty() && answer.value("audioBytes").toInt() <= 0)
            faults << QStringLiteral("decoded no sound");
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
    const QByteArray limit = shape.copiedLimit.toUtf8();
    if (passthrough && !limit.isEmpty()) {
        // An expected failure shows only its reason; what the players met is worth seeing too.
        if (!findings.isEmpty())
            qInfo("%s", findings.report(shape.name).constData());
        QEXPECT_FAIL("", limit.constData(), Continue);
    }
    QVERIFY2(findings.isEmpty(), findings.report(QStringLiteral("%1, %2").arg(shape.name, mode)).constData());
}

QTEST_GUILESS_MAIN(TestWebPlayer)
#include "tst_web_player.moc"
