#pragma once

// Shared by the streaming benchmarks: the median of a few rounds, and generated 1280×720 H.264 + AAC clips
// (60 s unless asked otherwise; sound as long as the pictures unless `soundSeconds` is given), each made once into
// `folder` and reused by later runs.

#include "util/KSTProcess.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <vector>

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline QString makeBenchClip(const QString &folder, int seconds = 60, int soundSeconds = 0)
{
    QDir().mkpath(folder);
    const QString path = soundSeconds > 0
        ? folder + QStringLiteral("/clip-%1s-720p-sound-%2s.mp4").arg(seconds).arg(soundSeconds)
        : folder + QStringLiteral("/clip-%1s-720p.mp4").arg(seconds);
    const QString sound = soundSeconds > 0
        ? QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(soundSeconds)
        : QStringLiteral("sine=frequency=440:sample_rate=48000");
    if (QFile::exists(path))
        return path;
    const auto process = KSTProcess::create(QStringLiteral("/usr/bin/ffmpeg"),
                                            {"-nostdin",
                                             "-v",
                                             "error",
                                             "-y",
                                             "-f",
                                             "lavfi",
                                             "-i",
                                             "testsrc2=size=1280x720:rate=25",
                                             "-f",
                                             "lavfi",
                                             "-i",
                                             sound,
                                             "-t",
                                             QString::number(seconds),
                                             "-c:v",
                                             "libx264",
                                             "-preset",
                                             "veryfast",
                                             "-pix_fmt",
                                             "yuv420p",
                                             "-g",
                                             "50",
                                             "-c:a",
                                             "aac",
                                             "-ac",
                                             "2",
                                             path + ".part.mp4"});
    process->launch();
    if (process->waitUntilFinished().status != 0 || !QFile::rename(path + ".part.mp4", path))
        qFatal("making the clip failed");
    return path;
}
