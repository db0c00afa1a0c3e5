#include "SegmenterTestSupport.h"

#include "util/KSTProcess.h"
#include <QDir>
#include <QFile>

#include <QTemporaryFile>
#include <QTest>

#include <cmath>
#include <cstdlib>

namespace segmenter_test {

QString frontEnd()
{
    return QDir(qEnvironmentVariable("KESTRO_TOOLS_DIR")).filePath("ffmpeg");
}

QString stockFfmpeg()
{
    return QStringLiteral("/usr/bin/ffmpeg");
}

QString clip(const QString &name)
{
    return QDir(qEnvironmentVariable("KST_TEST_DATA_DIR")).filePath("segmenter/" + name);
}

QStringList withEnvironment(const QStringList &environment, const QString &program, const QStringList &arguments)
{
    // env(1) sets the variables and execs the program: same process, nothing else changes.
    return QStringList{"/usr/bin/env"} + environment + QStringList{program} + arguments;
}

Finished run(const QString &program, const QStringList &arguments, const QStringList &environment,
             const QByteArray &input, int deadlineMs)
{
    QStringList command = withEnvironment(environment, program, arguments);
    const auto process = KSTProcess::create(command.takeFirst(), command);
    process->setStandardOutput(KSTProcess::Output::Collect);
    process->setStandardError(KSTProcess::Output::Collect);
    if (!input.isEmpty())
        process->setStandardInput(input);
    process->setTimeout(std::chrono::milliseconds(deadlineMs));
    process->launch();
    const KSTProcessResult result = process->waitUntilFinished();
    Finished finished;
    finished.out = result.standardOutput;
    finished.err = result.standardError;
    finished.crashed = result.ending == KSTProcessResult::Ending::Signaled;
    finished.exitCode = result.status;
    finished.timedOut = result.timedOut;
    return finished;
}

QStringList commonArguments()
{
    return {"-hide_banner", "-nostdin", "-nostats", "-loglevel", "warning"};
}

namespace {

// What every segmenting command starts with: the grid, the seek to its offset and the movie.
QStringList segmentingHead(const QString &movie, int segmentLength, int offsetSeconds)
{
    QStringList a = commonArguments();
    a << "--segment-length" << QString::number(segmentLength) << "--segment-offset" << QString::number(offsetSeconds);
    if (offsetSeconds > 0)
        a << "-ss" << QString::number(offsetSeconds);
    return a << "-i"
             << "file:" + movie;
}

// Key frames on every 5 s boundary of the movie's timeline, counted from the run's start, past the clips' ends.
QString forcedKeyFrames(int offsetSeconds)
{
    QStringList times;
    for (int boundary = 5; offsetSeconds + boundary < 60; boundary += 5)
        times << QString::number(boundary);
    return times.join(u',');
}

// The movie's first audio stream as stereo MP3 at 48 kHz, and the output.
QStringList mp3AudioTail()
{
    return {"-c:a",  "libmp3lame", "-ac", "2",    "-aq", "4",     "-matrix_encoding", "dplii", "-ar",
            "48000", "-async",     "1",   "-map", "0:1", "pipe:1"};
}

} // namespace

QStringList transcodeCommand(const QString &movie, int offsetSeconds, const QStringList &videoFilter, bool withAudio)
{
    QStringList a = segmentingHead(movie, 5, offsetSeconds);
    a << "-f"
      << "mpegts";
    a << "-c:v"
      << "libx264"
      << "-preset"
      << "ultrafast"
      << "-crf"
      << "20"
      << "-force_key_frames" << forcedKeyFrames(offsetSeconds) << "-forced-idr"
      << "1"
      << "-enc_time_base:v"
      << "1/90000"
      << "-pix_fmt"
      << "yuv420p";
    a << videoFilter << "-map"
      << "0:0"
      << "-s"
      << "640x360";
    if (!withAudio)
        return a << "pipe:1";
    return a + mp3AudioTail();
}

QStringList streamCopyCommand(const QString &movie, int offsetSeconds)
{
    QStringList a = segmentingHead(movie, 5, offsetSeconds);
    a << "-f"
      << "mpegts";
    a << "--segment-iframe-only"
      << "0"
      << "-c:v"
      << "copy"
      << "-vbsf"
      << "h264_mp4toannexb"
      << "-map"
      << "0:0";
    return a + mp3AudioTail();
}

QStringList iframeCommand(const QString &movie, int positionSeconds)
{
    QStringList a = segmentingHead(movie, 1, positionSeconds);
    a << "-c:v"
      << "libx264"
      << "-preset"
      << "veryfast"
      << "-profile:v"
      << "main"
      << "-level"
      << "4"
      << "-maxrate"
      << "1000k"
      << "-bufsize"
      << "1000k"
      << "-pix_fmt"
      << "yuv420p";
    a << "-s"
      << "640x360"
      << "-map"
      << "0:0"
      << "-f"
      << "mpegts"
      << "-frames"
      << "1"
      << "pipe:1";
    return a;
}

QStringList stockEquivalent(QStringList arguments)
{
    QString offset = "0";
    bool lavfi = false;
    bool bounded = false; // an output -t
    for (int i = 0; i < arguments.size();) {
        if (arguments[i].startsWith("--segment-")) {
            if (arguments[i] == "--segment-offset")
                offset = arguments[i + 1];
            arguments.remove(i, 2);
            continue;
        }
        lavfi = lavfi || (arguments[i] == "-f" && i + 1 < arguments.size() && arguments[i + 1] == "lavfi");
        bounded = arguments[i] == "-t" || (bounded && arguments[i] != "-i");
        ++i;
    }
    QStringList flags{"-muxdelay",      "0.7", "-avoid_negative_ts", "disabled", "-output_ts_offset", offset,
                      "-flush_packets", "0",   "-pes_payload_size",  "0"};
    if (lavfi && !bounded)
        flags << "-shortest";
    for (const QString &flag : flags)
        arguments.insert(arguments.size() - 1, flag);
    return arguments;
}

QList<QByteArray> splitSegments(const QByteArray &output)
{
    QList<QByteArray> segments;
    qsizetype from = 0;
    for (qsizetype at; (at = output.indexOf(kSeparator, from)) >= 0; from = at + kSeparator.size())
        segments << output.mid(from, at - from);
    segments << output.mid(from);
    return segments;
}

kst::ts::TransportStream readTs(const QByteArray &bytes)
{
    return kst::ts::read(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()));
}

namespace {

// ffprobe and the decoder read files: the bytes go to a temporary one.
std::unique_ptr<QTemporaryFile> temporaryCopy(const QByteArray &bytes)
{
    auto file = std::make_unique<QTemporaryFile>(QDir::temp().filePath("segmenter-XXXXXX.ts"));
    if (file->open()) {
        file->write(bytes);
        file->flush();
    }
    return file;
}

} // namespace

QList<ProbedPacket> probePackets(const QByteArray &transportStream)
{
    const auto file = temporaryCopy(transportStream);
    const Finished probed = run("/usr/bin/ffprobe",
                                {"-v", "error", "-show_entries", "packet=codec_type,pts_time,dts_time,flags", "-of",
                                 "csv=p=0", file->fileName()});
    QList<ProbedPacket> packets;
    for (const QByteArray &line : probed.out.split('\n')) {
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() < 4)
            continue;
        ProbedPacket packet;
        packet.codecType = QString::fromLatin1(fields[0]);
        bool ok = false;
        if (const double pts = fields[1].toDouble(&ok); ok)
            packet.pts = pts;
        if (const double dts = fields[2].toDouble(&ok); ok)
            packet.dts = dts;
        packet.key = fields[3].startsWith('K');
        packets << packet;
    }
    return packets;
}

QByteArray grayFrameAt(const QByteArray &transportStream, double seconds, int width, int height)
{
    const auto file = temporaryCopy(transportStream);
    const QString filter =
        QStringLiteral("trim=start=%1,scale=%2:%3,format=gray").arg(seconds - 0.01, 0, 'f', 3).arg(width).arg(height);
    return run(stockFfmpeg(),
               {"-hide_banner", "-nostdin", "-loglevel", "error", "-copyts", "-i", file->fileName(), "-vf", filter,
                "-frames:v", "1", "-f", "rawvideo", "pipe:1"})
        .out;
}

double meanAbsoluteDifference(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size() || a.isEmpty())
        return 255;
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        sum += std::abs(int(quint8(a[i])) - int(quint8(b[i])));
    return sum / double(a.size());
}

QString declaredPictureSize(const QByteArray &transportStream)
{
    const auto file = temporaryCopy(transportStream);
    const Finished probed = run("/usr/bin/ffprobe",
                                {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
                                 "csv=p=0:s=x", file->fileName()});
    // A transport stream's streams are listed again under its program.
    return QString::fromLatin1(probed.out.trimmed().split('\n').first());
}

QByteArray decodingErrors(const QByteArray &transportStream)
{
    const auto file = temporaryCopy(transportStream);
    const Finished decoded =
        run(stockFfmpeg(), {"-hide_banner", "-nostdin", "-v", "error", "-i", file->fileName(), "-f", "null", "-"});
    return decoded.exitCode == 0 ? decoded.err : "exit status " + QByteArray::number(decoded.exitCode);
}

QString writeFake(const QString &dir, const QString &name, const QByteArray &script)
{
    const QString path = QDir(dir).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("#!/bin/sh\n" + script);
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QStringList environmentWithStock(const QString &stockPath)
{
    return {"KESTRO_STOCK_FFMPEG=" + stockPath};
}

} // namespace segmenter_test
