#pragma once

// Shared by the streaming benchmarks: the median of a few rounds, and generated 1280×720 H.264 + AAC clips
// (60 s unless asked otherwise; sound as long as the pictures unless `soundSeconds` is given), each made once into
// `folder` and reused by later runs, as any clip made with makeClipOnce() is.

#include "util/KSTProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs /usr/bin/ffmpeg with `arguments` followed by a scratch name beside `path`, which becomes `path` once complete,
// unless `path` exists already; `path`.
inline QString makeClipOnce(const QString &path, QStringList arguments)
{
    if (QFile::exists(path))
        return path;
    QDir().mkpath(QFileInfo(path).path());
    const QString part = path + QStringLiteral(".part.mp4");
    const auto process = KSTProcess::create(QStringLiteral("/usr/bin/ffmpeg"),
                                            QStringList{"-nostdin", "-v", "error", "-y"} << arguments << part);
    process->launch();
    if (process->waitUntilFinished().status != 0 || !QFile::rename(part, path))
        qFatal("making %s failed", qUtf8Printable(path));
    return path;
}

inline QString makeBenchClip(const QString &folder, int seconds = 60, int soundSeconds = 0)
{
    const QString path = soundSeconds > 0
        ? folder + QStringLiteral("/clip-%1s-720p-sound-%2s.mp4").arg(seconds).arg(soundSeconds)
        : folder + QStringLiteral("/clip-%1s-720p.mp4").arg(seconds);
    const QString sound = soundSeconds > 0
        ? QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(soundSeconds)
        : QStringLiteral("sine=frequency=440:sample_rate=48000");
    return makeClipOnce(path, {"-f",       "lavfi",
                               "-i",       "testsrc2=size=1280x720:rate=25",
                               "-f",       "lavfi",
                               "-i",       sound,
                               "-t",       QString::number(seconds),
                               "-c:v",     "libx264",
                               "-preset",  "veryfast",
                               "-pix_fmt", "yuv420p",
                               "-g",       "50",
                               "-c:a",     "aac",
                               "-ac",      "2"});
}
