// kestro-serve as a child process, with stock ffmpeg, ffprobe and curl as its clients, on a generated clip.

#include "ServeTestSupport.h"

#include "../support/AnotherUser.h"
#include "../support/GeneratedClips.h"
#include "../support/RefusingPort.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csignal>
#include <optional>
#include <sys/types.h>

namespace {

using namespace serve_test;

double lastReportedTime(const QByteArray &ffmpegLog)
{
    static const QRegularExpression time(QStringLiteral("time=(\\d+):(\\d+):(\\d+\\.\\d+)"));
    double seconds = -1;
    auto matches = time.globalMatch(QString::fromUtf8(ffmpegLog));
    while (matches.hasNext()) {
        const auto match = matches.next();
        seconds =
            match.captured(1).toDouble() * 3600 + match.captured(2).toDouble() * 60 + match.captured(3).toDouble();
    }
    return seconds;
}

// One packet of a transport stream: whether it is a picture, its presentation time and where it ends (its time
// plus its duration), in seconds of the stream's clock.
struct Packet
{
    bool picture = false;
    double time = 0;
    double end = 0;
};

// The packets in the bytes, in order of their presentation times.
QList<Packet> packetsIn(const QByteArray &bytes, const QString &path)
{
    if (!KSTGeneratedClips::writeFile(path, bytes))
        return {};
    const ToolResult probed = runTool(QStringLiteral("ffprobe"),
                                      {"-v", "error", "-show_entries", "packet=codec_type,pts_time,duration_time",
                                       "-of", "csv=p=0", "-f", "mpegts", path});
    QList<Packet> packets;
    for (const QByteArray &line : probed.out.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        bool ok = false;
        const double time = fields.value(1).toDouble(&ok);
        if (ok)
            packets << Packet{fields.first() == "video", time, time + std::max(0.0, fields.value(2).toDouble())};
    }
    std::sort(packets.begin(), packets.end(), [](const Packet &a, const Packet &b) { return a.time < b.time; });
    return packets;
}

// The presentation times of the packets in the bytes, of the pictures only or of every stream, in order.
QList<double> packetTimes(const QByteArray &bytes, const QString &path, bool picturesOnly)
{
    QList<double> times;
    for (const Packet &packet : packetsIn(bytes, path)) {
        if (packet.picture || !picturesOnly)
            times << packet.time;
    }
    return times;
}

// Where the pictures and the sound of a transport stream end, in seconds of movie time; -1 for what it lacks.
struct MediaEnds
{
    double pictures = -1;
    double sound = -1;
};

MediaEnds mediaEnds(const QByteArray &bytes, const QString &path)
{
    MediaEnds ends;
    double previousPicture = -1;
    for (const Packet &packet : packetsIn(bytes, path)) {
        double &end = packet.picture ? ends.pictures : ends.sound;
        double packetEnd = packet.end;
        // An encoded picture's packet may carry no duration: it lasts until the next, as long as the one before.
        if (packet.picture && packet.end <= packet.time && previousPicture >= 0)
            packetEnd = packet.time + (packet.time - previousPicture);
        if (packet.picture)
            previousPicture = packet.time;
        end = std::max(end, packetEnd - 1.4);
    }
    return ends;
}

// What is wrong with the sound of a served segment that should hold sound from `from` to `to` seconds of movie time,
// continuous within a frame (an MP3 frame at 48 kHz is 24 ms); empty when nothing.
QString soundFault(const QList<Packet> &packets, double from, double to)
{
    constexpr double frame = 0.025;
    double reached = -1;
    for (const Packet &packet : packets) {
        if (packet.picture)
            continue;
        const double time = packet.time - 1.4;
        if (reached < 0 && time > from + frame)
            return QStringLiteral("the sound starts at %1 s, not at %2 s").arg(time).arg(from);
        if (reached >= 0 && time > reached + 0.002)
            return QStringLiteral("no sound from %1 s to %2 s").arg(reached).arg(time);
        reached = std::max(reached, packet.end - 1.4);
    }
    if (reached < to - frame)
        return QStringLiteral("the sound ends at %1 s, not at %2 s").arg(reached).arg(to);
    return {};
}

QList<double> picturesIn(const QByteArray &bytes, const QString &folder)
{
    return packetTimes(bytes, QDir(folder).filePath(QStringLiteral("probed.ts")), true);
}

// Seconds of movie time the transport stream's packets span, first timestamp to last; -1 when none can be read.
double mediaSeconds(const QByteArray &bytes, const QString &scratch)
{
    const QList<double> times = packetTimes(bytes, scratch, false);
    return times.isEmpty() ? -1 : times.last() - times.first();
}

// H.264 whose key pictures are 10 s apart (x264's longest GOP by default) with AAC sound.
bool makeTenSecondGopMovie(const QString &movie, const QString &pictureSeconds, const QString &soundSeconds)
{
    return KSTGeneratedClips::ffmpeg({"-f",
                                      "lavfi",
                                      "-i",
                                      "testsrc2=size=320x180:rate=25:duration=" + pictureSeconds,
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      "sine=frequency=440:sample_rate=48000:duration=" + soundSeconds,
                                      "-c:v",
                                      "libx264",
                                      "-preset",
                                      "veryfast",
                                      "-g",
                                      "250",
                                      "-keyint_min",
                                      "250",
                                      "-sc_threshold",
                                      "0",
                                      "-pix_fmt",
                                      "yuv420p",
                                      "-c:a",
                                      "aac",
                                      movie});
}

} // namespace

class TestSessionServe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void variantsPlayInStockFFmpeg_data();
    void variantsPlayInStockFFmpeg();
    void surroundSoundInEveryVariant();
    void subtitlesOfTheSidecar();
    void wholeSubtitleTracks_data();
    void wholeSubtitleTracks();
    void movieWithoutVideoOffersNoIFrames();
    void seekingClientPlaysToTheEnd();
    void seekStartsAtTheRequestedSegment();
    void stopLeavesNoEncoder();
    void stopWhileARequestWaits();
    void variantRestartsOnceAndIFramesPlay();
    void offeredVariantIsMadeBeforeAnyRequest();
    void failedSegmentIsNeverAnEmpty200();
    void movieCutShortIsNeverAShort200_data();
    void movieCutShortIsNeverAShort200();
    void everyListedSegmentIsServed_data();
    void everyListedSegmentIsServed();
    void coldSegmentsMatchTheRunFromTheStart_data();
    void coldSegmentsMatchTheRunFromTheStart();
    void transportStreamIFramesAreWholePictures();
    void copiedSegmentsDecodeAlone();
    void openGOPIsEncodedWhereCopyingIsAllowed();
    void segmentsEndWhereTheMovieDoes_data();
    void segmentsEndWhereTheMovieDoes();
    void failuresExitWithTheirError_data();
    void failuresExitWithTheirError();

private:
    // The movie of a row of coldSegmentsMatchTheRunFromTheStart, made on first use.
    QString shapedMovie(const QString &name);
    // An environment whose tools folder records every encoder launch in launches.log, then runs the real one.
    QProcessEnvironment recordingEnvironment() const;
    QByteArrayList launches() const;

    QTemporaryDir m_folder;
    QString m_clip;
    QString m_audioOnlyClip;
    QString m_addedSubtitles;
};

QProcessEnvironment TestSessionServe::recordingEnvironment() const
{
    QFile::remove(m_folder.filePath(QStringLiteral("launches.log")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTRO_TOOLS_DIR"), m_folder.filePath(QStringLiteral("tools")));
    return environment;
}

QByteArrayList TestSessionServe::launches() const
{
    QFile log(m_folder.filePath(QStringLiteral("launches.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QByteArrayList lines = log.readAll().split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

void TestSessionServe::initTestCase()
{
    QVERIFY(QFile::exists(serveProgram()));
    QVERIFY(m_folder.isValid());
    qputenv("XDG_CONFIG_HOME", m_folder.filePath(QStringLiteral("config")).toUtf8());
    m_clip = m_folder.filePath(QStringLiteral("clip.mp4"));
    QVERIFY(KSTGeneratedClips::makePictureWithSound(m_clip, QStringLiteral("640x360"), 30));
    QVERIFY(KSTGeneratedClips::writeFile(m_folder.filePath(QStringLiteral("clip.srt")),
                                         "1\n00:00:01,000 --> 00:00:03,000\nHello there\n\n"
                                         "2\n00:00:09,000 --> 00:00:12,000\nAcross the line\n\n"
                                         "3\n00:00:15,000 --> 00:00:17,500\nIn the middle\n\n"
                                         "4\n00:00:25,000 --> 00:00:27,000\nNear the end\n"));
    m_addedSubtitles = m_folder.filePath(QStringLiteral("added.srt"));
    QVERIFY(KSTGeneratedClips::writeFile(m_addedSubtitles,
                                         "1\n00:00:02,000 --> 00:00:04,000\nAdded early\n\n"
                                         "2\n00:00:22,000 --> 00:00:24,000\nAdded late\n"));

    m_audioOnlyClip = m_folder.filePath(QStringLiteral("audio.m4a"));
    QVERIFY(KSTGeneratedClips::makeSound(m_audioOnlyClip, 12));

    // The recording front-end: its pid and arguments go to launches.log, then the real one takes over.
    const QString realTools = qEnvironmentVariable("KESTRO_TOOLS_DIR");
    QVERIFY(!realTools.isEmpty());
    QVERIFY(QDir().mkpath(m_folder.filePath(QStringLiteral("tools"))));
    QFile shim(m_folder.filePath(QStringLiteral("tools/ffmpeg")));
    QVERIFY(shim.open(QIODevice::WriteOnly));
    shim.write(QStringLiteral("#!/bin/sh\necho \"$$ $*\" >> '%1'\nexec '%2' \"$@\"\n")
                   .arg(m_folder.filePath(QStringLiteral("launches.log")),
                        QDir(realTools).absoluteFilePath(QStringLiteral("ffmpeg")))
                   .toUtf8());
    shim.close();
    QVERIFY(shim.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY(QFile::link(QDir(realTools).absoluteFilePath(QStringLiteral("ffprobe")),
                        m_folder.filePath(QStringLiteral("tools/ffprobe"))));
}

void TestSessionServe::variantsPlayInStockFFmpeg_data()
{
    QTest::addColumn<int>("stream");
    QTest::addColumn<bool>("passthrough");
    QTest::addColumn<QString>("audioCodec");
    const char *codecs[] = {"mp3", "ac3", "eac3", "aac"};
    for (int stream = 0; stream < 4; ++stream) {
        for (const bool passthrough : {true, false}) {
            QTest::addRow("%d %s", stream, passthrough ? "copy" : "transcode")
                << stream << passthrough << QString::fromLatin1(codecs[stream]);
        }
    }
}

void TestSessionServe::variantsPlayInStockFFmpeg()
{
    QFETCH(int, stream);
    QFETCH(bool, passthrough);
    QFETCH(QString, audioCodec);
    Server server({"--variants", "0,1,2,3", "--set",
                   QStringLiteral("KSTTranscodeAllowH264Passthrough=%1").arg(passthrough ? "YES" : "NO"), m_clip});
    QVERIFY(server.url.startsWith(QLatin1String("http://127.0.0.1:")));

    const ToolResult played = runTool(QStringLiteral("ffmpeg"),
                                      {"-hide_banner", "-i", server.url + QStringLiteral("stream/%1.m3u8").arg(stream),
                                       "-c", "copy", "-f", "null", "-"});
    QCOMPARE(played.exitCode, 0);
    QVERIFY2(qAbs(lastReportedTime(played.err) - 30) <= 0.5, played.err.right(400).constData());
    QVERIFY2(played.err.contains("Audio: " + audioCodec.toUtf8() + " "), played.err.constData());
    // The server's log lines reach its stderr from a writer thread: wait for the encoder's command line.
    QTRY_VERIFY(server.log().contains("\"-c:v\""));
    QVERIFY2(server.log().contains("\"-c:v\" \"copy\"") == passthrough, server.log().right(3000).constData());

    if (stream == 0 && !passthrough) {
        // Every offered variant and the subtitle rendition are visible to a prober.
        const ToolResult probed =
            runTool(QStringLiteral("ffprobe"), {"-hide_banner", "-strict", "experimental", server.url});
        QCOMPARE(probed.exitCode, 0);
        for (const char *codec : {"mp3", "ac3", "eac3", "aac"})
            QVERIFY2(probed.err.contains(QByteArray("Audio: ") + codec), codec);
        QVERIFY(probed.err.contains("Subtitle: webvtt"));
    }
    QCOMPARE(server.stop(), 0);
}

// AC-3 5.1(side), the usual sound of DVDs and TV recordings, served in every variant: each plays to the end, AAC as
// 5.1, a layout with an ADTS channel configuration of its own (web players fail to decode one told by a program
// config element, which ffprobe names "unknown").
void TestSessionServe::surroundSoundInEveryVariant()
{
    const QString movie = m_folder.filePath(QStringLiteral("surround.mkv"));
    QVERIFY(KSTGeneratedClips::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=7", "-f", "lavfi",
                                       "-i", "sine=frequency=440:sample_rate=48000:duration=7", "-af",
                                       "aformat=channel_layouts=5.1(side)", "-c:v", "libx264", "-preset", "ultrafast",
                                       "-pix_fmt", "yuv420p", "-c:a", "ac3", movie}));
    Server server({"--variants", "0,1,2,3", movie});
    QVERIFY(server.url.startsWith(QLatin1String("http://127.0.0.1:")));
    // As ffmpeg reports each variant's sound: codec, tag, rate, layout.
    const char *sounds[] = {R"(mp3 \(.*\), 48000 Hz, stereo,)", R"(ac3 \(.*\), 48000 Hz, 5\.1\(side\),)",
                            R"(eac3 \(.*\), 48000 Hz, 5\.1\(side\),)", R"(aac \(LC\) \(.*\), 48000 Hz, 5\.1,)"};
    for (int stream = 0; stream < 4; ++stream) {
        const ToolResult played =
            runTool(QStringLiteral("ffmpeg"),
                    {"-hide_banner", "-i", server.url + QStringLiteral("stream/%1.m3u8").arg(stream), "-map", "0:a",
                     "-f", "null", "-"});
        QCOMPARE(played.exitCode, 0);
        QVERIFY2(qAbs(lastReportedTime(played.err) - 7) <= 0.5, played.err.right(400).constData());
        const QRegularExpression sound(QStringLiteral("Audio: ") + QLatin1String(sounds[stream]));
        QVERIFY2(sound.match(QString::fromUtf8(played.err)).hasMatch(), played.err.constData());
    }
    QCOMPARE(server.stop(), 0);
}

void TestSessionServe::subtitlesOfTheSidecar()
{
    Server server({m_clip});
    const QString vtt = m_folder.filePath(QStringLiteral("out.vtt"));
    QFile::remove(vtt);
    const ToolResult fetched =
        runTool(QStringLiteral("ffmpeg"),
                {"-hide_banner", "-loglevel", "error", "-i", server.url + QStringLiteral("subtitles/0.m3u8"), vtt});
    QCOMPARE(fetched.exitCode, 0);
    QFile file(vtt);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A cue crossing a segment boundary is served in both segments; keep one of each.
    QStringList cues;
    for (const QString &block : QString::fromUtf8(file.readAll()).split(QStringLiteral("\n\n"))) {
        const QString cue = block.trimmed();
        if (cue.contains(QLatin1String("-->")) && !cues.contains(cue))
            cues << cue;
    }
    QCOMPARE(cues.size(), 4);
    const QStringList texts = {"Hello there", "Across the line", "In the middle", "Near the end"};
    for (int i = 0; i < texts.size(); ++i)
        QVERIFY2(cues.at(i).endsWith(texts.at(i)), qPrintable(cues.at(i)));
    QVERIFY(cues.at(1).contains(QLatin1String("00:09.000 --> 00:00:12.000"))
            || cues.at(1).contains(QLatin1String("00:09.000 --> 00:12.000")));

    const ToolResult segment =
        runTool(QStringLiteral("curl"), {"-s", server.url + QStringLiteral("subtitles/0/1.vtt")});
    QCOMPARE(segment.exitCode, 0);
    QVERIFY(!segment.out.contains("Hello there"));
    QVERIFY(segment.out.contains("Across the line"));
    QVERIFY(segment.out.contains("In the middle"));
    QVERIFY(!segment.out.contains("Near the end"));
    QCOMPARE(server.stop(), 0);
}

void TestSessionServe::wholeSubtitleTracks_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArrayList>("texts");
    QTest::addColumn<QByteArrayList>("absentTexts");
    const QByteArrayList sidecar = {"Hello there", "Near the end"};
    const QByteArrayList added = {"Added early", "Added late"};
    QTest::newRow("sidecar") << QStringLiteral("subtitles/0") << sidecar << added;
    QTest::newRow("added file") << QStringLiteral("subtitles/1") << added << sidecar;
    QTest::newRow("added file, trailing slash") << QStringLiteral("subtitles/1/") << added << sidecar;
    QTest::newRow("no such track") << QStringLiteral("subtitles/2") << QByteArrayList() << QByteArrayList();
}

void TestSessionServe::wholeSubtitleTracks()
{
    QFETCH(QString, path);
    QFETCH(QByteArrayList, texts);
    QFETCH(QByteArrayList, absentTexts);
    Server server({"--subtitles", m_addedSubtitles, m_clip});
    const Reply reply = fetch(server.url + path);
    if (texts.isEmpty()) {
        QCOMPARE(reply.status, QByteArray("404"));
    } else {
        QCOMPARE(reply.status, QByteArray("200"));
        QVERIFY2(reply.body.startsWith("WEBVTT"), reply.body.constData());
        for (const QByteArray &text : texts)
            QVERIFY2(reply.body.contains(text), reply.body.constData());
        for (const QByteArray &text : absentTexts)
            QVERIFY2(!reply.body.contains(text), reply.body.constData());
    }
    QCOMPARE(server.stop(), 0);
}

void TestSessionServe::movieWithoutVideoOffersNoIFrames()
{
    Server server({m_audioOnlyClip}, recordingEnvironment());
    const Reply master = fetch(server.url);
    QCOMPARE(master.status, QByteArray("200"));
    QVERIFY(master.body.contains("#EXT-X-STREAM-INF"));
    QVERIFY2(!master.body.contains("I-FRAME"), master.body.constData());
    for (const char *path : {"iframes.m3u8", "iframes/0.ts"})
        QCOMPARE(fetch(server.url + QLatin1String(path)).status, QByteArray("404"));
    // The audio still plays.
    const ToolResult played =
        runTool(QStringLiteral("ffmpeg"),
                {"-hide_banner", "-i", server.url + "stream/0.m3u8", "-c", "copy", "-f", "null", "-"});
    QCOMPARE(played.exitCode, 0);
    QCOMPARE(server.stop(), 0);
    const QByteArrayList launched = launches();
    QVERIFY(!launched.isEmpty());
    for (const QByteArray &launch : launched)
        QVERIFY2(!launch.contains("-frames 1 pipe:1"), launch.constData());
}

void TestSessionServe::seekingClientPlaysToTheEnd()
{
    Server server({"--set", "KSTTranscodeAllowH264Passthrough=NO", m_clip});
    const ToolResult played =
        runTool(QStringLiteral("ffmpeg"),
                {"-hide_banner", "-ss", "20", "-i", server.url + "stream/0.m3u8", "-c", "copy", "-f", "null", "-"});
    QVERIFY2(played.exitCode == 0, played.err.right(600).constData());
    QCOMPARE(server.stop(), 0);
}

void TestSessionServe::seekStartsAtTheRequestedSegment()
{
    Server server({"--set", "KSTTranscodeAllowH264Passthrough=NO", m_clip});
    const QString ts = m_folder.filePath(QStringLiteral("4.ts"));
    const ToolResult fetched = runTool(QStringLiteral("curl"), {"-s", "-o", ts, server.url + "stream/0/4.ts"});
    QCOMPARE(fetched.exitCode, 0);
    QFile file(ts);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The tables come first (the muxer's service description, then the program association and map tables), so
    // a client can start decoding at this segment.
    const QByteArray head = file.read(3 * 188);
    QCOMPARE(head.size(), 3 * 188);
    QList<int> pids;
    for (int packet = 0; packet < 3; ++packet) {
        QCOMPARE(head.at(packet * 188), char(0x47));
        pids << (((uchar(head.at(packet * 188 + 1)) & 0x1f) << 8) | uchar(head.at(packet * 188 + 2)));
    }
    QVERIFY2(pids.contains(0) && pids.contains(0x1000), qPrintable(QDebug::toString(pids)));
    const ToolResult probed = runTool(QStringLiteral("ffprobe"),
                                      {"-v", "error", "-select_streams", "v", "-show_entries", "frame=pts_time",
                                       "-read_intervals", "%+#1", "-of", "csv=p=0", ts});
    QCOMPARE(probed.exitCode, 0);
    const double firstPicture = probed.out.trimmed().split('\n').first().split(',').first().toDouble();
    QVERIFY2(firstPicture >= 21.4 - 0.001 && firstPicture <= 21.4 + 0.04 + 0.001, probed.out.constData());
    QCOMPARE(server.stop(), 0);
    // Made at segment 0, then restarted once at segment 4 (offset 20 s).
    const QByteArray log = server.log();
    QCOMPARE(log.count("\"--segment-offset\" \"0\""), 1);
    QCOMPARE(log.count("\"--segment-offset\" \"20\""), 1);
}

void TestSessionServe::stopLeavesNoEncoder()
{
    Server server({m_clip});
    // Ask for a segment far ahead so that an encoder is running when the signal comes.
    const ToolResult fetched = runTool(QStringLiteral("curl"), {"-s", "-o", "/dev/null", server.url + "stream/0/1.ts"});
    QCOMPARE(fetched.exitCode, 0);
    QCOMPARE(server.stop(), 0);
    for (const pid_t child : std::as_const(server.childrenAtStop))
        QTRY_VERIFY_WITH_TIMEOUT(!isAlive(child), ProcessWatchdog);
}

void TestSessionServe::stopWhileARequestWaits()
{
    Server server({"--set", "KSTTranscodeAllowH264Passthrough=NO", m_clip});
    QProcess client;
    client.start(QStringLiteral("curl"), {"-s", "-o", "/dev/null", server.url + "stream/0/5.ts"});
    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains("Received request: GET /stream/0/5.ts"), ProcessWatchdog);
    QCOMPARE(server.stop(), 0);
    // The waiting client is let go: its connection closes, with no reply or an empty one.
    QVERIFY(client.waitForFinished(ProcessWatchdog));
}

void TestSessionServe::variantRestartsOnceAndIFramesPlay()
{
    Server server({"--variants", "0,1", m_clip}, recordingEnvironment());
    // The first request restarts the encoder; the repeat comes from the segment cache and the next segment from
    // the running encoder, so neither launches anything.
    const struct
    {
        const char *path;
        int newLaunches;
        bool repeat;
    } requests[] = {{"stream/1/2.ts", 1, false}, {"stream/1/2.ts", 0, true}, {"stream/1/3.ts", 0, false}};
    // Stream 0's first segment comes from the encoder made with the session.
    QCOMPARE(fetch(server.url + "stream/0/0.ts").status, QByteArray("200"));
    QByteArray previous;
    for (const auto &request : requests) {
        const qsizetype launchedBefore = launches().size();
        const Reply reply = fetch(server.url + QLatin1String(request.path));
        QCOMPARE(reply.status, QByteArray("200"));
        QVERIFY(!reply.body.isEmpty());
        QCOMPARE(launches().size() - launchedBefore, request.newLaunches);
        if (request.repeat)
            QCOMPARE(reply.body, previous);
        previous = reply.body;
    }
    const ToolResult pictures =
        runTool(QStringLiteral("ffmpeg"), {"-hide_banner", "-i", server.url + "iframes.m3u8", "-f", "null", "-"});
    QCOMPARE(pictures.exitCode, 0);
    const ToolResult range =
        runTool(QStringLiteral("curl"),
                {"-s", "-D", "-", "-o", "/dev/null", "-H", "Range: bytes=564-57907", server.url + "iframes/2.ts"});
    QVERIFY2(range.out.startsWith("HTTP/1.1 206"), range.out.constData());
    QVERIFY(range.out.contains("Connection: close"));
    QCOMPARE(server.stop(), 0);
    const QByteArray log = server.log();
    QCOMPARE(log.count("Restarting transcoder for stream 1"), 1);
    QCOMPARE(log.count("\"--segment-offset\" \"10\""), 1);
}

// A caller that offers AAC alone, as a cast session does, gets it made from the start: the receiver's first segment
// needs no new encoder.
void TestSessionServe::offeredVariantIsMadeBeforeAnyRequest()
{
    Server server({"--variants", "3", m_clip}, recordingEnvironment());
    const auto makingAAC = [this] {
        const QByteArrayList launched = launches();
        return std::any_of(launched.begin(), launched.end(),
                           [](const QByteArray &line) { return line.contains("-c:a aac "); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(makingAAC(), ProcessWatchdog);
    const qsizetype launchedBefore = launches().size();
    const Reply first = fetch(server.url + "stream/3/0.ts");
    QCOMPARE(first.status, QByteArray("200"));
    QVERIFY(!first.body.isEmpty());
    QCOMPARE(launches().size(), launchedBefore);
}

// The encoder killed by its pid while a request waits: 503 with Retry-After, and the retry gets the segment. The
// movie deleted: a segment that needs a new encoder is 404 (500 at most while the deletion is not yet noticed).
void TestSessionServe::failedSegmentIsNeverAnEmpty200()
{
    const QString movie = m_folder.filePath(QStringLiteral("doomed.mp4"));
    QFile::remove(movie);
    QVERIFY(QFile::copy(m_clip, movie));
    Server server({"--set", "KSTTranscodeAllowH264Passthrough=NO", movie}, recordingEnvironment());
    QProcess client;
    client.start(QStringLiteral("curl"), {"-s", "-D", "-", "-o", "/dev/null", server.url + "stream/0/4.ts"});
    // Killed as soon as it is launched, long before its segment is made.
    pid_t encoder = 0;
    QElapsedTimer waited;
    waited.start();
    while (encoder == 0 && waited.elapsed() < ProcessWatchdog) {
        for (const QByteArray &line : launches())
            if (line.contains("--segment-offset 20 "))
                encoder = pid_t(line.split(' ').value(0).toInt());
        QTest::qWait(5);
    }
    QVERIFY(encoder > 0);
    QCOMPARE(::kill(encoder, SIGKILL), 0);
    QVERIFY(client.waitForFinished(ProcessWatchdog));
    const QByteArray head = client.readAllStandardOutput();
    QVERIFY2(head.startsWith("HTTP/1.1 503") && head.contains("Retry-After: 1"), head.constData());
    const Reply retried = fetch(server.url + "stream/0/4.ts");
    QCOMPARE(retried.status, QByteArray("200"));
    QVERIFY(!retried.body.isEmpty());

    QVERIFY(QFile::remove(movie));
    QByteArrayList statuses;
    QTRY_VERIFY_WITH_TIMEOUT((statuses << fetch(server.url + "stream/0/1.ts").status).last() == "404", ProcessWatchdog);
    for (const QByteArray &status : std::as_const(statuses))
        QVERIFY2(status == "404" || status == "500", statuses.join(' ').constData());
}

// A movie cut short while it is served. With its index at the front of its file the encoder reads up to the new end
// and exits with status 0, yet the segment the cut falls in, and those after it, are 500, never a short 200; with
// the index at the end the encoder cannot open what is left. The intact movie's last segment, short by nature, is
// 200.
void TestSessionServe::movieCutShortIsNeverAShort200_data()
{
    QTest::addColumn<bool>("indexAtFront");
    QTest::newRow("index at the front") << true;
    QTest::newRow("index at the end") << false;
}

void TestSessionServe::movieCutShortIsNeverAShort200()
{
    QFETCH(bool, indexAtFront);
    const QString movie = m_folder.filePath(QStringLiteral("cut.mp4"));
    QFile::remove(movie);
    // 22 s: segments 0 to 4, the last one 2 s long.
    QVERIFY(KSTGeneratedClips::ffmpeg({"-f",   "lavfi",   "-i",        "testsrc2=size=320x180:rate=25",
                                       "-f",   "lavfi",   "-i",        "sine=frequency=440:sample_rate=48000",
                                       "-t",   "22",      "-ac",       "2",
                                       "-c:v", "libx264", "-preset",   "ultrafast",
                                       "-g",   "25",      "-pix_fmt",  "yuv420p",
                                       "-c:a", "aac",     "-movflags", indexAtFront ? "+faststart" : "-faststart",
                                       movie}));
    // Where the picture at 7 s (inside segment 1) begins in the file.
    const ToolResult packets = runTool(
        QStringLiteral("ffprobe"),
        {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,pos", "-of", "csv=p=0", movie});
    qint64 cut = -1;
    for (const QByteArray &line : packets.out.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() == 2 && fields.at(0).toDouble() >= 7.0) {
            cut = fields.at(1).toLongLong();
            break;
        }
    }
    QVERIFY2(cut > 0, packets.err.constData());

    // Nothing cached, so every segment below is cut from the file as it is then.
    Server server({"--set", "KSTTranscodeCacheSize=0", movie});
    const Reply last = fetch(server.url + "stream/0/4.ts");
    QCOMPARE(last.status, QByteArray("200"));
    QVERIFY(!last.body.isEmpty());

    QVERIFY(QFile::resize(movie, cut));
    // Segment 1 starts a new encoder on the cut file; 2 and 3 follow from the same run.
    for (const int segment : {1, 2, 3}) {
        const Reply reply = fetch(server.url + QStringLiteral("stream/0/%1.ts").arg(segment));
        QVERIFY2(reply.status == "500",
                 qPrintable(QStringLiteral("segment %1: %2, %3 bytes")
                                .arg(segment)
                                .arg(QString::fromLatin1(reply.status))
                                .arg(reply.body.size())));
    }
    if (indexAtFront)
        QVERIFY(server.log().contains("the movie's file holds less than its duration says"));
}

// Movies whose end lies past the 5-second grid by one AAC frame (Matroska, whose audio outlasts the video), by
// half a second of pictures and sound or of sound alone, or not at all: every segment each playlist lists is served
// whole, however it is reached.
void TestSessionServe::everyListedSegmentIsServed_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("pictureSeconds");
    QTest::addColumn<QString>("soundSeconds");
    QTest::addColumn<int>("segments");
    QTest::addColumn<double>("lastDuration");
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("passthrough");
    const struct
    {
        const char *tail;
        const char *clip;
        const char *pictureSeconds;
        const char *soundSeconds;
        int segments;
        double lastDuration;
    } tails[] = {{"one AAC frame", "tail-frame.mkv", "15", "15", 3, 5.021},
                 {"half a second", "tail-half.mp4", "15.5", "15.5", 4, 0.5},
                 {"half a second of sound alone", "tail-sound.mp4", "15", "15.5", 4, 0.5},
                 {"half a second of sound alone, Matroska", "tail-sound.mkv", "15", "15.5", 4, 0.5},
                 {"a third of a second, folded", "tail-third.mp4", "15.3", "15.3", 3, 5.3},
                 {"a third of a second of sound alone, folded", "tail-sound-third.mp4", "15", "15.3", 3, 5.3},
                 {"no tail", "tail-none.mp4", "15", "15", 3, 5.0}};
    for (const auto &tail : tails) {
        for (const char *way : {"in order", "cold near the end", "single cold fetch", "stock ffmpeg"}) {
            for (const bool passthrough : {true, false}) {
                QTest::addRow("%s, %s, %s", tail.tail, way, passthrough ? "copy" : "transcode")
                    << QString::fromLatin1(tail.clip) << QString::fromLatin1(tail.pictureSeconds)
                    << QString::fromLatin1(tail.soundSeconds) << tail.segments << tail.lastDuration
                    << QString::fromLatin1(way) << passthrough;
            }
        }
    }
}

void TestSessionServe::everyListedSegmentIsServed()
{
    QFETCH(QString, clip);
    QFETCH(QString, pictureSeconds);
    QFETCH(QString, soundSeconds);
    QFETCH(int, segments);
    QFETCH(double, lastDuration);
    QFETCH(QString, way);
    QFETCH(bool, passthrough);
    const QString movie = m_folder.filePath(clip);
    if (!QFile::exists(movie)) {
        // 15 s: three TS segments, five i-frame entries and two subtitle segments, plus the tail.
        QVERIFY(KSTGeneratedClips::ffmpeg(
            {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=" + pictureSeconds, "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=48000:duration=" + soundSeconds, "-c:v", "libx264", "-preset", "ultrafast",
             "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", movie}));
        QVERIFY(KSTGeneratedClips::writeFile(QFileInfo(movie).path() + u'/' + QFileInfo(movie).completeBaseName()
                                                 + QStringLiteral(".srt"),
                                             "1\n00:00:14,000 --> 00:00:15,000\nLast words\n"));
    }
    // Nothing cached, so each segment comes from the encoder run the request meets.
    Server server({"--set", "KSTTranscodeCacheSize=0", "--set",
                   QStringLiteral("KSTTranscodeAllowH264Passthrough=%1").arg(passthrough ? "YES" : "NO"), movie});
    QVERIFY(server.url.startsWith(QLatin1String("http://127.0.0.1:")));

    const Reply playlist = fetch(server.url + "stream/0.m3u8");
    QCOMPARE(playlist.status, QByteArray("200"));
    const PlaylistEntries listed = entriesOf(playlist.body);
    QCOMPARE(listed.urls.size(), segments);
    // This variant's durations are whole seconds.
    QVERIFY2(listed.durations.last() == std::round(lastDuration), playlist.body.constData());

    if (way == QLatin1String("stock ffmpeg")) {
        const ToolResult played =
            runTool(QStringLiteral("ffmpeg"), {"-hide_banner", "-i", server.url + "stream/0.m3u8", "-f", "null", "-"});
        QVERIFY2(played.exitCode == 0, played.err.right(600).constData());
        for (const char *fault : {"HTTP error", "Failed to open segment", "rror while"})
            QVERIFY2(!played.err.contains(fault), played.err.right(1500).constData());
        const double end = 5.0 * (segments - 1) + lastDuration;
        QVERIFY2(qAbs(lastReportedTime(played.err) - end) <= 0.5, played.err.right(600).constData());
        return;
    }
    const int first = way == QLatin1String("in order") ? 0
        : way == QLatin1String("cold near the end")    ? segments - 2
                                                       : segments - 1;
    for (int segment = first; segment < segments; ++segment) {
        const Reply reply = fetch(server.url + listed.urls.at(segment).mid(1));
        QVERIFY2(reply.status == "200" && transportStreamFault(reply.body).isEmpty(),
                 qPrintable(QStringLiteral("segment %1: %2, %3")
                                .arg(segment)
                                .arg(QString::fromLatin1(reply.status), transportStreamFault(reply.body))));
    }
    if (way != QLatin1String("single cold fetch"))
        return;
    // The i-frame and subtitle playlists end where the variant does: their last entries are served too.
    const PlaylistEntries pictures = entriesOf(fetch(server.url + "iframes.m3u8").body);
    QVERIFY(!pictures.urls.isEmpty());
    const Reply picture = fetch(server.url + pictures.urls.last().mid(1));
    QVERIFY2(picture.status == "200" && transportStreamFault(picture.body).isEmpty(),
             qPrintable(pictures.urls.last() + u' ' + QString::fromLatin1(picture.status)));
    const PlaylistEntries cues = entriesOf(fetch(server.url + "subtitles/0.m3u8").body);
    QCOMPARE(cues.urls.size(), 2);
    const Reply lastCues = fetch(server.url + cues.urls.last().mid(1));
    QCOMPARE(lastCues.status, QByteArray("200"));
    QVERIFY2(lastCues.body.startsWith("WEBVTT") && lastCues.body.contains("Last words"), lastCues.body.constData());
}

QString TestSessionServe::shapedMovie(const QString &name)
{
    const QString movie = m_folder.filePath(name);
    if (QFile::exists(movie))
        return movie;
    const auto pictures = [](const QString &rate, int seconds) {
        return QStringList{
            "-f", "lavfi", "-i", QStringLiteral("testsrc2=size=320x180:rate=%1:duration=%2").arg(rate).arg(seconds),
            "-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds)};
    };
    const QStringList h264 = {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac"};
    // A recording: timestamps that start at 1.4 s; as MPEG-TS also under a program stream's name.
    const QStringList recording = pictures("25", 17) + h264 + QStringList{"-g", "50"};
    // Pictures that start 0.72 s after the sound.
    const QStringList late = {"-itsoffset", "0.72",
                              "-f",         "lavfi",
                              "-i",         "testsrc2=size=320x180:rate=25:duration=19.28",
                              "-f",         "lavfi",
                              "-i",         "sine=frequency=440:sample_rate=48000:duration=20",
                              "-fps_mode",  "passthrough",
                              "-c:v",       "libx264",
                              "-preset",    "veryfast",
                              "-pix_fmt",   "yuv420p",
                              "-g",         "50",
                              "-c:a",       "aac"};
    // MPEG-2 in program streams, as DVDs and recorders write them.
    const QStringList mpeg2 = pictures("25", 20) + QStringList{"-c:v", "mpeg2video", "-b:v", "4M"};
    const QMap<QString, QStringList> shapes = {
        {"rec.ts", recording + QStringList{"-f", "mpegts"}},
        {"rec.mpg", recording + QStringList{"-f", "mpegts"}},
        {"rec.mp4", recording + QStringList{"-f", "mp4"}},
        {"late.mp4", late},
        {"dvd.vob", mpeg2 + QStringList{"-c:a", "ac3", "-f", "vob"}},
        {"disc.mpg", mpeg2 + QStringList{"-c:a", "mp2", "-f", "mpeg"}},
        {"film-23.976.mp4", pictures("24000/1001", 50) + h264},
        // Pictures alone, as screen recordings and timelapses are; pictures that outlast their sound by 10 s.
        {"no-sound.mp4",
         QStringList{"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=17"} + h264
             + QStringList{"-g", "50"}},
        {"sound-ends-first.mp4",
         QStringList{"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=20", "-f", "lavfi", "-i",
                     "sine=frequency=440:sample_rate=48000:duration=10"}
             + h264 + QStringList{"-g", "50"}},
        // One picture a second for 21 s beside 18 s of sound: the encoder holds many seconds of pictures back.
        {"slideshow.mp4",
         QStringList{"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=1:duration=21", "-f", "lavfi", "-i",
                     "sine=frequency=440:sample_rate=48000:duration=18"}
             + h264},
        {"film-29.97.mp4", pictures("30000/1001", 30) + h264},
        // B-frames whose decoding starts at 0, shown from 0.08 s: without an edit list, and fragmented.
        {"no-edit-list.mp4", pictures("25", 20) + h264 + QStringList{"-bf", "2", "-use_editlist", "0"}},
        {"fragmented.mp4",
         pictures("25", 20) + h264
             + QStringList{"-bf", "2", "-movflags", "+frag_keyframe+empty_moov+default_base_moof"}},
    };
    return shapes.contains(name) && KSTGeneratedClips::ffmpeg(shapes.value(name) + QStringList{movie}) ? movie
                                                                                                       : QString();
}

// A segment fetched cold holds the pictures the run from the start puts in it: transport and program streams, which
// have no index to seek by, whatever their names; frame rates whose pictures miss the grid; and pictures that start
// after the sound, whose key frames a run from the start would otherwise place on a grid of its own.
void TestSessionServe::coldSegmentsMatchTheRunFromTheStart_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<int>("segment");
    QTest::addColumn<bool>("passthrough");
    for (const bool passthrough : {true, false}) {
        const char *mode = passthrough ? "copy" : "transcode";
        QTest::addRow("transport stream, segment 3, %s", mode) << QStringLiteral("rec.ts") << 3 << passthrough;
        QTest::addRow("transport stream, segment 1, %s", mode) << QStringLiteral("rec.ts") << 1 << passthrough;
        QTest::addRow("transport stream named .mpg, segment 3, %s", mode)
            << QStringLiteral("rec.mpg") << 3 << passthrough;
        QTest::addRow("the same in mp4, segment 3, %s", mode) << QStringLiteral("rec.mp4") << 3 << passthrough;
    }
    const struct
    {
        const char *shape;
        const char *clip;
        int segment;
    } transcoded[] = {{"late pictures", "late.mp4", 2},
                      {"late pictures", "late.mp4", 1},
                      {"program stream (VOB)", "dvd.vob", 2},
                      {"program stream (VOB)", "dvd.vob", 3},
                      {"program stream (MPG)", "disc.mpg", 2},
                      {"23.976 fps", "film-23.976.mp4", 8},
                      {"23.976 fps", "film-23.976.mp4", 9},
                      {"29.97 fps", "film-29.97.mp4", 5},
                      {"B-frames without an edit list", "no-edit-list.mp4", 2},
                      {"fragmented mp4", "fragmented.mp4", 2},
                      {"slideshow", "slideshow.mp4", 1},
                      {"slideshow", "slideshow.mp4", 3}};
    for (const auto &row : transcoded)
        QTest::addRow("%s, segment %d, transcode", row.shape, row.segment)
            << QString::fromLatin1(row.clip) << row.segment << false;
}

void TestSessionServe::coldSegmentsMatchTheRunFromTheStart()
{
    QFETCH(QString, clip);
    QFETCH(int, segment);
    QFETCH(bool, passthrough);
    const QString movie = shapedMovie(clip);
    QVERIFY(!movie.isEmpty());
    const QStringList settings = {"--set", "KSTTranscodeCacheSize=0", "--set",
                                  QStringLiteral("KSTTranscodeAllowH264Passthrough=%1").arg(passthrough ? "YES" : "NO"),
                                  movie};
    const QString path = QStringLiteral("stream/0/%1.ts").arg(segment);
    QByteArray inOrder;
    {
        Server server(settings);
        for (int before = 0; before <= segment; ++before) {
            const Reply reply = fetch(server.url + QStringLiteral("stream/0/%1.ts").arg(before));
            QCOMPARE(reply.status, QByteArray("200"));
            inOrder = reply.body;
        }
    }
    Server server(settings);
    const Reply cold = fetch(server.url + path);
    QCOMPARE(cold.status, QByteArray("200"));
    const QList<double> fromTheStart = picturesIn(inOrder, m_folder.path());
    const QList<double> alone = picturesIn(cold.body, m_folder.path());
    QVERIFY(!fromTheStart.isEmpty() && !alone.isEmpty());
    const QString both = QStringLiteral("from the start %1 pictures from %2 s to %3 s, cold %4 from %5 s to %6 s")
                             .arg(fromTheStart.size())
                             .arg(fromTheStart.first() - 1.4)
                             .arg(fromTheStart.last() - 1.4)
                             .arg(alone.size())
                             .arg(alone.first() - 1.4)
                             .arg(alone.last() - 1.4);
    QVERIFY2(alone.size() == fromTheStart.size(), qPrintable(both));
    for (qsizetype i = 0; i < alone.size(); ++i)
        QVERIFY2(qAbs(alone.at(i) - fromTheStart.at(i)) < 0.001, qPrintable(both));
    // On the movie's grid: transcoded, within a picture of the segment's start; copied, the cut goes by decoding
    // time, so the first pictures shown may come a few pictures later.
    const double start = 5.0 * segment + 1.4;
    QVERIFY2(alone.first() > start - 0.001 && alone.first() < start + (passthrough ? 0.2 : 0.045), qPrintable(both));
}

// The i-frame entries of a transport stream: from the byte the playlist's range starts at, whole packets of the
// picture at the entry's time, with no segment separator anywhere.
void TestSessionServe::transportStreamIFramesAreWholePictures()
{
    const QString movie = shapedMovie(QStringLiteral("rec.ts"));
    QVERIFY(!movie.isEmpty());
    Server server({movie});
    const PlaylistEntries entries = entriesOf(fetch(server.url + "iframes.m3u8").body);
    QVERIFY(entries.urls.size() >= 6);
    for (const int entry : {1, 3, 5}) {
        const Reply reply = fetch(server.url + entries.urls.at(entry).mid(1));
        QCOMPARE(reply.status, QByteArray("200"));
        QVERIFY(!reply.body.contains("SEGMENT-BREAK"));
        const QByteArray picture = reply.body.mid(564);
        QVERIFY2(transportStreamFault(picture).isEmpty(), qPrintable(transportStreamFault(picture)));
        const QList<double> stamps = picturesIn(reply.body, m_folder.path());
        QCOMPARE(stamps.size(), 1);
        const double time = 3.0 * entry;
        QVERIFY2(stamps.first() <= time + 1.4 + 0.001, qPrintable(QString::number(stamps.first())));
        // The picture is the movie's at the entry's time, not the one at the next key picture a second later.
        const QString shown = QDir(m_folder.path()).filePath(QStringLiteral("shown.ts"));
        QVERIFY(KSTGeneratedClips::writeFile(shown, reply.body));
        const QByteArray seen = greyPicture({"-i", shown});
        const auto at = [&](double seconds) {
            return greyPicture({"-i", movie, "-vf", QStringLiteral("select=gte(t\\,%1)").arg(seconds)});
        };
        QVERIFY2(difference(seen, at(time)) < difference(seen, at(time + 1)),
                 qPrintable(QStringLiteral("entry %1: %2 against %3")
                                .arg(entry)
                                .arg(difference(seen, at(time)))
                                .arg(difference(seen, at(time + 1)))));
    }
}

// Copied pictures whose key pictures are 10 s apart: every segment, fetched in order or alone, carries the parameter
// sets its pictures need, so a player decodes it from its first key picture and one without a key picture lacks
// only the pictures it refers to.
void TestSessionServe::copiedSegmentsDecodeAlone()
{
    const QString movie = m_folder.filePath(QStringLiteral("gop10.mp4"));
    if (!QFile::exists(movie))
        QVERIFY(makeTenSecondGopMovie(movie, "25", "25"));
    Server server({"--set", "KSTTranscodeCacheSize=0", "--set", "KSTTranscodeAllowH264Passthrough=YES", movie});
    const PlaylistEntries listed = entriesOf(fetch(server.url + "stream/0.m3u8").body);
    QCOMPARE(listed.urls.size(), 5);
    const QString ts = m_folder.filePath(QStringLiteral("alone.ts"));
    for (const bool inOrder : {true, false}) {
        for (int segment = 0; segment < listed.urls.size(); ++segment) {
            // Out of order, each from a run restarted at it: from the last back to the first.
            const int fetched = inOrder ? segment : int(listed.urls.size()) - 1 - segment;
            const Reply reply = fetch(server.url + listed.urls.at(fetched).mid(1));
            QCOMPARE(reply.status, QByteArray("200"));
            QVERIFY(KSTGeneratedClips::writeFile(ts, reply.body));
            const ToolResult decoded =
                runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", ts, "-map", "0:v", "-f", "null", "-"});
            for (const char *missing : {"non-existing PPS", "non-existing SPS", "no frame!"})
                QVERIFY2(!decoded.err.contains(missing),
                         qPrintable(QStringLiteral("segment %1: %2").arg(fetched).arg(QString::fromUtf8(decoded.err))));
        }
    }
    // The key pictures at 0, 10 and 20 s open segments 0, 2 and 4, which decode from them.
    for (const int segment : {0, 2, 4}) {
        const Reply reply = fetch(server.url + listed.urls.at(segment).mid(1));
        QVERIFY(KSTGeneratedClips::writeFile(ts, reply.body));
        const ToolResult decoded =
            runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", ts, "-map", "0:v", "-f", "framemd5", "-"});
        QVERIFY2(decoded.err.isEmpty(), decoded.err.constData());
        QVERIFY2(decoded.out.count("\n0,") >= 25, qPrintable(QStringLiteral("segment %1").arg(segment)));
    }
}

// Key pictures that are no IDR pictures open GOPs whose leading pictures refer to the GOP before, in another segment:
// copied, a segment fetched alone cannot be decoded. The pictures are encoded, and every segment, fetched cold from
// the last back to the first, decodes from its first picture.
void TestSessionServe::openGOPIsEncodedWhereCopyingIsAllowed()
{
    const QString movie = m_folder.filePath(QStringLiteral("open-gop.mp4"));
    if (!QFile::exists(movie))
        QVERIFY(KSTGeneratedClips::makeEndingShape(movie));
    Server server({"--set", "KSTTranscodeCacheSize=0", "--set", "KSTTranscodeAllowH264Passthrough=YES", movie},
                  recordingEnvironment());
    const PlaylistEntries listed = entriesOf(fetch(server.url + "stream/0.m3u8").body);
    QCOMPARE(listed.urls.size(), 4);
    const QString ts = m_folder.filePath(QStringLiteral("open-gop.ts"));
    for (qsizetype segment = listed.urls.size() - 1; segment >= 0; --segment) {
        const Reply reply = fetch(server.url + listed.urls.at(segment).mid(1));
        QCOMPARE(reply.status, QByteArray("200"));
        QVERIFY(KSTGeneratedClips::writeFile(ts, reply.body));
        const ToolResult decoded =
            runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", ts, "-map", "0:v", "-f", "framemd5", "-"});
        QVERIFY2(decoded.err.isEmpty(),
                 qPrintable(QStringLiteral("segment %1: %2").arg(segment).arg(QString::fromUtf8(decoded.err))));
        QVERIFY2(decoded.out.count("\n0,") >= 125, qPrintable(QStringLiteral("segment %1").arg(segment)));
    }
    QCOMPARE(server.stop(), 0);
    const QByteArrayList launched = launches();
    QVERIFY(!launched.isEmpty());
    for (const QByteArray &launch : launched)
        QVERIFY2(!launch.contains("-c:v copy"), launch.constData());
}

// Movies whose end a probe may misread, each with where its pictures and sound end. Where the container's duration
// is not that end: a Matroska movie whose subtitle track runs on 3.5 s past them (probed 18.5 s, streams 15 s), and
// three 7-s MPEG program streams joined end to end, which a probe reads as the last one alone (7 s of 21 s: the
// server says once how much it leaves out). Where the streams' own statistics say less than they hold: Matroska
// movies whose English statistics tags, or all of them, say 5 s of 10. Where a stream starts late and ends as
// late: Matroska pictures that start 1 s late and end 2 s after the sound, and MP4 sound from 2 s to 22 s after
// 20 s of pictures. Pictures one a second (decoded up to 4 s before they are shown) that outlast the sound, and a key picture on the
// last boundary of the pictures with 10 s more sound. And sound with a picture attached as cover art, served with
// black pictures as a movie without video is. An mp4 whose edit lists end at 15 s of its 30 s of media, and one
// cut short at 60 % of its bytes, end where ffmpeg plays them to; copied, the edit list's last pictures bring the 4
// after its end that B-frames refer to, which no copy can leave out. Every listed segment is served with pictures or sound, none holds more than its listed duration and a
// folded tail, in order the segments hold pictures to where the pictures end and sound to where the sound does, and
// stock ffmpeg plays to the end the playlist gives.
void TestSessionServe::segmentsEndWhereTheMovieDoes_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<int>("segments");
    QTest::addColumn<double>("end");
    QTest::addColumn<double>("picturesEnd");
    QTest::addColumn<double>("soundEnd");
    QTest::addColumn<QString>("leftOut"); // what the server logs once of what it leaves out; empty: nothing
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("passthrough");
    QTest::addColumn<double>("reordered"); // seconds copied pictures are decoded before they are shown
    // Only H.264 is copied: the program streams' MPEG-2 and the cover art's black pictures are always encoded.
    const struct
    {
        const char *shape;
        const char *clip;
        int segments;
        double end;
        double picturesEnd;
        double soundEnd;
        const char *leftOut;
        bool copies, transcodes;
        double reordered;
    } shapes[] = {
        {"late subtitle cue", "late-cue.mkv", 3, 15.021, 15.0, 15.0, "", true, true, 0},
        {"joined program streams", "joined.vob", 2, 7.0, 7.0, 7.0, "about 14.0 s past the 7.0 s", false, true, 0},
        {"pictures that start late and outlast the sound", "late-past-sound.mkv", 2, 8.021, 8.0, 8.021, "", true, true,
         0},
        {"stale English statistics tags", "stale-tag.mkv", 2, 10.026, 10.0, 10.0, "", true, true, 0},
        {"every statistics tag stale", "stale-tags.mkv", 2, 10.026, 10.0, 10.0, "", true, true, 0},
        // Pictures that end more than a second before the sound are followed by black ones to its end.
        {"sound that starts late", "late-sound.mp4", 5, 22.0, 22.0, 22.0, "", true, true, 0},
        {"cover art, m4a", "cover.m4a", 4, 17.0, 17.0, 17.0, "", false, true, 0},
        {"cover art, mp3", "cover.mp3", 4, 17.0, 17.0, 17.0, "", false, true, 0},
        {"slideshow outlasting the sound", "slideshow.mp4", 5, 21.0, 21.0, 21.0, "", true, true, 4},
        {"no sound", "no-sound.mp4", 4, 17.0, 17.0, 17.0, "", true, true, 0},
        {"sound that ends first", "sound-ends-first.mp4", 4, 20.0, 20.0, 20.0, "", true, true, 0},
        {"key picture at the pictures' last boundary", "key-at-last-boundary.mp4", 4, 20.0, 20.0, 20.0, "", true, true,
         0},
        {"edit list ending before the media", "edit-list-end.mp4", 3, 15.0, 15.0, 15.0, "", false, true, 0},
        {"edit list ending before the media, copied", "edit-list-end.mp4", 3, 15.0, 15.16, 15.0, "", true, false, 0},
        // Its sound stops 0.06 s before its pictures, and is padded with silence to their end.
        {"mp4 cut short", "cut-short.mp4", 4, 17.96, 17.96, 17.96, "", true, true, 0},
    };
    // KST_SESSION_SERVE_WAY keeps the rows of one way, so that the ways run as tests side by side.
    const QString onlyWay = qEnvironmentVariable("KST_SESSION_SERVE_WAY");
    for (const auto &shape : shapes) {
        for (const char *way : {"in order", "single cold fetch", "stock ffmpeg"}) {
            if (!onlyWay.isEmpty() && onlyWay != QLatin1String(way))
                continue;
            for (const bool passthrough : {true, false}) {
                if ((passthrough && !shape.copies) || (!passthrough && !shape.transcodes))
                    continue;
                QTest::addRow("%s, %s, %s", shape.shape, way, passthrough ? "copy" : "transcode")
                    << QString::fromLatin1(shape.clip) << shape.segments << shape.end << shape.picturesEnd
                    << shape.soundEnd << QString::fromLatin1(shape.leftOut) << QString::fromLatin1(way) << passthrough
                    << (passthrough ? shape.reordered : 0.0);
            }
        }
    }
}

void TestSessionServe::segmentsEndWhereTheMovieDoes()
{
    QFETCH(QString, clip);
    QFETCH(int, segments);
    QFETCH(double, end);
    QFETCH(double, picturesEnd);
    QFETCH(double, soundEnd);
    QFETCH(QString, leftOut);
    QFETCH(QString, way);
    QFETCH(bool, passthrough);
    QFETCH(double, reordered);
    const QString movie = m_folder.filePath(clip);
    if (!QFile::exists(movie) && clip == QLatin1String("late-cue.mkv")) {
        const QString cues = m_folder.filePath(QStringLiteral("late-cue.srt"));
        QVERIFY(KSTGeneratedClips::writeFile(cues,
                                             "1\n00:00:01,000 --> 00:00:03,000\nHello\n\n"
                                             "2\n00:00:16,000 --> 00:00:18,500\nLate cue\n"));
        QVERIFY(KSTGeneratedClips::ffmpeg(
            {"-f",   "lavfi",   "-i",       "testsrc2=size=320x180:rate=25:duration=15",
             "-f",   "lavfi",   "-i",       "sine=frequency=440:sample_rate=48000:duration=15",
             "-i",   cues,      "-map",     "0",
             "-map", "1",       "-map",     "2",
             "-c:v", "libx264", "-preset",  "ultrafast",
             "-g",   "25",      "-pix_fmt", "yuv420p",
             "-c:a", "aac",     "-c:s",     "srt",
             movie}));
    } else if (!QFile::exists(movie) && clip == QLatin1String("late-past-sound.mkv")) {
        QVERIFY(KSTGeneratedClips::ffmpeg({"-itsoffset", "1",
                                           "-f",         "lavfi",
                                           "-i",         "testsrc2=size=320x180:rate=25:duration=7",
                                           "-f",         "lavfi",
                                           "-i",         "sine=frequency=440:sample_rate=48000:duration=6",
                                           "-c:v",       "libx264",
                                           "-preset",    "ultrafast",
                                           "-g",         "25",
                                           "-pix_fmt",   "yuv420p",
                                           "-c:a",       "aac",
                                           movie}));
    } else if (!QFile::exists(movie)
               && QStringList{"slideshow.mp4", "no-sound.mp4", "sound-ends-first.mp4"}.contains(clip)) {
        QVERIFY(!shapedMovie(clip).isEmpty());
    } else if (!QFile::exists(movie) && clip == QLatin1String("key-at-last-boundary.mp4")) {
        QVERIFY(makeTenSecondGopMovie(movie, "10.04", "20"));
    } else if (!QFile::exists(movie)) {
        QVERIFY(KSTGeneratedClips::makeEndingShape(movie));
    }
    Server server({"--set", "KSTTranscodeCacheSize=0", "--set",
                   QStringLiteral("KSTTranscodeAllowH264Passthrough=%1").arg(passthrough ? "YES" : "NO"), movie});
    QVERIFY(server.url.startsWith(QLatin1String("http://127.0.0.1:")));
    // The AC-3 variant's playlist lists exact durations; its segments are those of the first variant.
    const Reply playlist = fetch(server.url + "stream/1.m3u8");
    QCOMPARE(playlist.status, QByteArray("200"));
    // Loading the movie said what it leaves out, once: the log lines come in order, the request's after it.
    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains("GET /stream/1.m3u8"), ProcessWatchdog);
    QCOMPARE(server.log().count("are left out"), leftOut.isEmpty() ? 0 : 1);
    QVERIFY2(server.log().contains(leftOut.toUtf8()), server.log().constData());
    PlaylistEntries listed = entriesOf(playlist.body);
    QCOMPARE(listed.urls.size(), segments);
    listed.urls.replaceInStrings(QStringLiteral("/stream/1/"), QStringLiteral("/stream/0/"));
    double listedEnd = 0;
    for (const double duration : listed.durations)
        listedEnd += duration;
    QVERIFY2(qAbs(listedEnd - end) < 0.1, playlist.body.constData());

    if (way == QLatin1String("stock ffmpeg")) {
        const ToolResult played =
            runTool(QStringLiteral("ffmpeg"), {"-hide_banner", "-i", server.url + "stream/0.m3u8", "-f", "null", "-"});
        QVERIFY2(played.exitCode == 0, played.err.right(600).constData());
        for (const char *fault : {"HTTP error", "Failed to open segment", "rror while"})
            QVERIFY2(!played.err.contains(fault), played.err.right(1500).constData());
        QVERIFY2(qAbs(lastReportedTime(played.err) - end) <= 0.5, played.err.right(600).constData());
        return;
    }
    // A single cold fetch asks for the last segment alone, then for the first to measure it by.
    QList<int> order;
    for (int segment = 0; segment < segments; ++segment)
        order << segment;
    if (way == QLatin1String("single cold fetch"))
        order = {segments - 1, 0};
    qsizetype firstBytes = 0;
    QList<std::pair<int, qsizetype>> sizes;
    QByteArray inOrder;
    for (const int segment : std::as_const(order)) {
        const Reply reply = fetch(server.url + listed.urls.at(segment).mid(1));
        QVERIFY2(reply.status == "200" && transportStreamFault(reply.body).isEmpty(),
                 qPrintable(QStringLiteral("segment %1: %2, %3")
                                .arg(segment)
                                .arg(QString::fromLatin1(reply.status), transportStreamFault(reply.body))));
        const double seconds = mediaSeconds(reply.body, m_folder.filePath(QStringLiteral("segment.ts")));
        // Sound to the movie's end, silence where the movie has none: web players stop at a segment without.
        const QString silence = soundFault(packetsIn(reply.body, m_folder.filePath(QStringLiteral("segment.ts"))),
                                           5.0 * segment, std::min(5.0 * segment + 5, end));
        QVERIFY2(silence.isEmpty(), qPrintable(QStringLiteral("segment %1: %2").arg(segment).arg(silence)));
        // Copied pictures of a run started cold begin at the key picture before the boundary: up to a second more;
        // a single picture spans no time.
        QVERIFY2(seconds >= 0 && seconds <= listed.durations.at(segment) + 1.5 + reordered,
                 qPrintable(QStringLiteral("segment %1 holds %2 s").arg(segment).arg(seconds)));
        // A segment that the pictures reach holds pictures, not just a declaration of them.
        if (picturesEnd > 5.0 * segment + 0.1)
            QVERIFY2(!picturesIn(reply.body, m_folder.path()).isEmpty(),
                     qPrintable(QStringLiteral("segment %1 holds no picture").arg(segment)));
        if (segment == 0)
            firstBytes = reply.body.size();
        sizes << std::pair{segment, reply.body.size()};
        inOrder += reply.body;
    }
    // Bytes in proportion to the media time listed, with room for the encoder's ups and downs.
    for (const auto &[segment, bytes] : std::as_const(sizes))
        QVERIFY2(
            bytes <= 1.5 * firstBytes * (listed.durations.at(segment) + 1.0) / 5.0,
            qPrintable(QStringLiteral("segment %1: %2 bytes, the first %3").arg(segment).arg(bytes).arg(firstBytes)));
    if (way == QLatin1String("in order")) {
        const MediaEnds served = mediaEnds(inOrder, m_folder.filePath(QStringLiteral("served.ts")));
        QVERIFY2(
            qAbs(served.pictures - picturesEnd) < 0.1 && qAbs(served.sound - soundEnd) < 0.1,
            qPrintable(QStringLiteral("pictures end at %1 s, sound at %2 s").arg(served.pictures).arg(served.sound)));
    }
    if (way != QLatin1String("single cold fetch") || clip != QLatin1String("late-cue.mkv"))
        return;
    // The subtitle playlist ends where the pictures and sound do; its last segment still holds the late cue.
    const PlaylistEntries cues = entriesOf(fetch(server.url + "subtitles/0.m3u8").body);
    QCOMPARE(cues.urls.size(), 2);
    const Reply lastCues = fetch(server.url + cues.urls.last().mid(1));
    QCOMPARE(lastCues.status, QByteArray("200"));
    QVERIFY2(lastCues.body.startsWith("WEBVTT") && lastCues.body.contains("Late cue"), lastCues.body.constData());
}

void TestSessionServe::failuresExitWithTheirError_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // "@..." stand for what the test makes: the clip, files and folders beside it, a port nobody listens on, a
    // server that answers 404, and "@nobody" runs the tool as the unprivileged user.
    QTest::newRow("no such movie")
        << QStringList{"/nonexistent/movie.mp4"}
        << QStringLiteral(
               "kestro-serve: /nonexistent/movie.mp4: The file “movie.mp4” couldn’t be opened because there is no "
               "such file.\n");
    QTest::newRow("not a movie") << QStringList{"@notes.mp4"}
                                 << QStringLiteral(": The file does not contain valid movie data.\n");
    QTest::newRow("a folder") << QStringList{"@folder.mp4"}
                              << QStringLiteral(": The file “folder.mp4” couldn’t be opened because it is a folder.\n");
    QTest::newRow("unreadable")
        << QStringList{"@nobody", "@locked/locked.mp4"}
        << QStringLiteral(": The file “locked.mp4” couldn’t be opened because you don’t have permission to view it.\n");
    QTest::newRow("server does not answer")
        << QStringList{"@refused/movie.mp4"} << QStringLiteral("/movie.mp4” couldn’t be opened: Connection refused.\n");
    QTest::newRow("server answers 404") << QStringList{
        "@404/movie.mp4"} << QStringLiteral("/movie.mp4” couldn’t be opened: Server returned 404 Not Found.\n");
    QTest::newRow("address not ours") << QStringList{"--listen", "192.0.2.1", "@clip"}
                                      << QStringLiteral("Error starting server: ");
}

void TestSessionServe::failuresExitWithTheirError()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QString program = serveProgram();
    QTemporaryDir reachable;
    const bool asNobody = arguments.removeAll(QStringLiteral("@nobody")) > 0;
    if (asNobody) {
        // Root reads every file, so the unreadable one is tried as "nobody", who may reach it but not read it.
        const QFileDevice::Permissions passable =
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ExeOther;
        const QString locked = m_folder.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(locked));
        QVERIFY(QFile::setPermissions(m_folder.path(), passable));
        QVERIFY(QFile::setPermissions(locked, passable));
        QFile::copy(m_clip, QDir(locked).filePath(QStringLiteral("locked.mp4")));
        QVERIFY(QFile::setPermissions(QDir(locked).filePath(QStringLiteral("locked.mp4")), QFileDevice::WriteOwner));
    }
    QFile notes(m_folder.filePath(QStringLiteral("notes.mp4")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("just some words\n");
    notes.close();
    QVERIFY(QDir().mkpath(m_folder.filePath(QStringLiteral("folder.mp4"))));
    // A port held without listening: connections to it are refused.
    const RefusingPort unused;
    QVERIFY(unused.isHeld());
    const QString refused = QStringLiteral("http://127.0.0.1:%1").arg(unused.port());
    std::optional<Server> answers404;
    if (arguments.value(0).startsWith(QStringLiteral("@404"))) {
        answers404.emplace(QStringList{m_clip});
        QVERIFY(answers404->url.startsWith(QStringLiteral("http://")));
        arguments.replaceInStrings(QStringLiteral("@404/"), answers404->url);
    }
    arguments.replaceInStrings(QStringLiteral("@clip"), m_clip);
    arguments.replaceInStrings(QStringLiteral("@refused"), refused);
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^@")), m_folder.path() + QLatin1Char('/'));
    if (asNobody) {
        const KSTAnotherUser::Command command = KSTAnotherUser::command(reachable, program, arguments);
        QVERIFY(!command.program.isEmpty());
        program = command.program;
        arguments = command.arguments;
    }
    const ToolResult result = runTool(program, arguments);
    QCOMPARE(result.exitCode, 1);
    QVERIFY(result.out.isEmpty());
    QVERIFY2(result.err.contains(message.toUtf8()), result.err.constData());
}

QTEST_GUILESS_MAIN(TestSessionServe)
#include "tst_session_serve.moc"
