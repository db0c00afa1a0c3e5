#pragma once

// Shared set-up of the player and playlist tests: settings in a folder of their own, a tools folder with the
// real ffprobe and a stand-in ffmpeg, generated clips loaded through the movie loader, and playback sessions
// serving on loopback.

#include "GeneratedClips.h"
#include "loading/KSTMovieLoader.h"
#include "playback/KSTMoviePlayer.h"
#include "streaming/KSTPlaybackSession.h"
#include "util/KSTError.h"
#include "util/KSTUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <unistd.h>

namespace PlayerTestSupport {

// Points $XDG_CONFIG_HOME at `folder` (call before anything reads the standard settings).
inline void isolateSettings(const QTemporaryDir &folder)
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
}

// Settings in the INI file at `path`, over the application's shipped registered defaults.
inline std::unique_ptr<KSTUserDefaults> makeDefaults(const QString &path)
{
    auto defaults = std::make_unique<KSTUserDefaults>(path);
    if (!defaults->registerDefaultsFromPropertyList(QStringLiteral(KST_SHIPPED_DEFAULTS)))
        qFatal("cannot read the shipped defaults");
    return defaults;
}

// The settings `loadedMovie` reads: the application's file in the isolated folder (isolated first), over the
// shipped defaults; made on first use and kept until the process ends.
inline KSTUserDefaults &loadingDefaults()
{
    static KSTUserDefaults *const defaults = makeDefaults(KSTUserDefaults::standardFileName()).release();
    return *defaults;
}

// KESTRO_TOOLS_DIR becomes `folder`, holding the real ffprobe of the build and an ffmpeg that makes nothing:
// enough for sessions whose segments nobody plays.
inline bool useProbeOnlyTools(const QTemporaryDir &folder)
{
    const QString real = QString::fromLocal8Bit(qgetenv("KESTRO_TOOLS_DIR"));
    const QString ffmpeg = folder.filePath(QStringLiteral("ffmpeg"));
    if (real.isEmpty() || !QFile::exists(real + QStringLiteral("/ffprobe"))
        || !QFile::link(real + QStringLiteral("/ffprobe"), folder.filePath(QStringLiteral("ffprobe")))
        || !KSTGeneratedClips::writeFile(ffmpeg, "#!/bin/sh\nexit 0\n")
        || !QFile::setPermissions(ffmpeg, QFile::ReadOwner | QFile::ExeOwner))
        return false;
    qputenv("KESTRO_TOOLS_DIR", QFile::encodeName(folder.path()));
    return true;
}

// H.264 and AAC with `subtitleStreams` SRT streams; `seconds` long.
inline bool makeClip(const QString &path, int seconds, int subtitleStreams = 0)
{
    QStringList arguments{"-f", "lavfi", "-i", QStringLiteral("testsrc=size=160x120:rate=10:duration=%1").arg(seconds),
                          "-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:duration=%1").arg(seconds)};
    const QString srt = path + QStringLiteral(".srt");
    if (subtitleStreams > 0 && !KSTGeneratedClips::writeFile(srt, KSTGeneratedClips::frenchSRT()))
        return false;
    for (int i = 0; i < subtitleStreams; ++i)
        arguments << "-i" << srt;
    arguments << "-map"
              << "0:v"
              << "-map"
              << "1:a";
    for (int i = 0; i < subtitleStreams; ++i)
        arguments << "-map" << QStringLiteral("%1:s").arg(2 + i);
    arguments << "-c:v"
              << "libx264"
              << "-preset"
              << "ultrafast"
              << "-pix_fmt"
              << "yuv420p"
              << "-g"
              << "10"
              << "-c:a"
              << "aac"
              << "-c:s"
              << "srt" << path;
    return KSTGeneratedClips::ffmpeg(arguments);
}

// A movie of the file, loaded (probed, default tracks chosen); null on failure.
inline KSTMoviePtr loadedMovie(const QString &path)
{
    const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(path));
    KSTError error;
    if (!KSTMovieLoader(*movie).loadWithError(loadingDefaults(), &error)) {
        qWarning("cannot load %s: %s", qPrintable(path), qPrintable(error.debugDescription()));
        return nullptr;
    }
    return movie;
}

// Playback sessions serving on loopback with the given settings.
inline KSTMoviePlayer::PlaybackSessionFactory loopbackSessions(const KSTUserDefaults &defaults)
{
    return [&defaults](const KSTMoviePtr &movie, KSTError *error) {
        return std::shared_ptr<KSTPlaybackSession>(KSTPlaybackSession::initWithMovie(
            movie, KSTPlaybackSessionSettings::fromUserDefaults(defaults), error, {QHostAddress::LocalHost, 0}));
    };
}

// The living ffmpeg processes descending from this one (the process runner launches through a helper of its own).
inline QList<pid_t> ffmpegDescendants()
{
    QHash<pid_t, pid_t> parents;
    QHash<pid_t, QByteArray> names;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!isPid || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields.at(0) == "Z")
            continue;
        parents.insert(pid, pid_t(fields.at(1).toLongLong()));
        names.insert(pid, text.mid(text.indexOf('(') + 1, text.lastIndexOf(')') - text.indexOf('(') - 1));
    }
    QList<pid_t> found;
    for (auto it = parents.begin(); it != parents.end(); ++it) {
        if (names.value(it.key()) != "ffmpeg")
            continue;
        for (pid_t ancestor = it.value(); ancestor > 1; ancestor = parents.value(ancestor, 0)) {
            if (ancestor == getpid()) {
                found << it.key();
                break;
            }
        }
    }
    return found;
}

} // namespace PlayerTestSupport
