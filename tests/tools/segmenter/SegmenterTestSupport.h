#pragma once

#include "TsReader.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Helpers shared by the segmenter tests: where the front-end and the clips are, running a command to its end,
// the command shapes the streaming code sends, and readers for what comes out.
namespace segmenter_test {

constexpr std::int64_t kTicksPerSecond = 90000;
constexpr std::int64_t kOrigin = 126000; // every run's timestamps are movie time + 1.4 s
inline const QByteArray kSeparator = QByteArrayLiteral("-------SEGMENT-BREAK-------");

QString frontEnd();                // the front-end in the tools folder
QString stockFfmpeg();             // Debian's
QString clip(const QString &name); // a clip the fixture made

struct Finished
{
    QByteArray out;
    QByteArray err;
    int exitCode = -1;
    bool crashed = false; // killed by a signal; exitCode is then the signal
    bool timedOut = false;
};

// Runs program to its end through the application's process runner, with extra environment variables ("NAME=value")
// and standard input. The deadline is generous: a hang fails, nothing is timed.
Finished run(const QString &program, const QStringList &arguments, const QStringList &environment = {},
             const QByteArray &input = {}, int deadlineMs = 60000);
// The program and arguments that run program with extra environment variables.
QStringList withEnvironment(const QStringList &environment, const QString &program, const QStringList &arguments);

// The common start of every encoder command.
QStringList commonArguments();

// The segmenting command as the streaming code writes it, transcoding video and audio.
QStringList transcodeCommand(const QString &movie, int offsetSeconds, const QStringList &videoFilter = {},
                             bool withAudio = true);
// The same with the video stream copied.
QStringList streamCopyCommand(const QString &movie, int offsetSeconds);
// The single-picture command at position seconds.
QStringList iframeCommand(const QString &movie, int positionSeconds);

// The arguments stock ffmpeg gets for a segmenting command: without the three options and with the output flags.
QStringList stockEquivalent(QStringList arguments);

QList<QByteArray> splitSegments(const QByteArray &output);
kst::ts::TransportStream readTs(const QByteArray &bytes);

// One packet as ffprobe sees it.
struct ProbedPacket
{
    QString codecType;
    std::optional<double> pts, dts;
    bool key = false;
};
QList<ProbedPacket> probePackets(const QByteArray &transportStream);

// The picture shown at time seconds (stream timestamps as written) as gray pixels of width × height.
QByteArray grayFrameAt(const QByteArray &transportStream, double seconds, int width, int height);
double meanAbsoluteDifference(const QByteArray &a, const QByteArray &b);
// The picture size the video stream declares where it opens (its first sequence parameter set), as "WxH".
QString declaredPictureSize(const QByteArray &transportStream);
// What the decoder reports decoding the whole stream at level error: empty when every picture decodes.
QByteArray decodingErrors(const QByteArray &transportStream);

// A stand-in for stock ffmpeg: an executable shell script in dir.
QString writeFake(const QString &dir, const QString &name, const QByteArray &script);
QStringList environmentWithStock(const QString &stockPath);

} // namespace segmenter_test
