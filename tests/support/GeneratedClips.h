#pragma once

// Small movies made by the system's ffmpeg for the tests, in a folder the test owns.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "util/KSTProcess.h"

namespace KSTGeneratedClips {

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Runs Debian's ffmpeg quietly; true when it succeeded.
inline bool ffmpeg(const QStringList &arguments)
{
    const auto process =
        KSTProcess::create(QStringLiteral("/usr/bin/ffmpeg"), QStringList{"-nostdin", "-v", "error", "-y"} + arguments);
    process->setStandardError(KSTProcess::Output::Collect);
    process->setTimeout(std::chrono::seconds(120));
    process->launch();
    const KSTProcessResult result = process->waitUntilFinished();
    if (result.ending != KSTProcessResult::Ending::Exited || result.status != 0) {
        qWarning("ffmpeg %s failed: %s", qPrintable(arguments.join(u' ')), result.standardError.constData());
        return false;
    }
    return true;
}

inline const QByteArray &frenchSRT()
{
    static const QByteArray text =
        "1\n00:00:00,500 --> 00:00:01,500\nBonjour\n\n2\n00:00:01,600 --> 00:00:02,500\nSalut\n";
    return text;
}

// H.264 yuv420p video, AAC tagged "ger" and marked default, an SRT stream tagged "fre", two titled chapters.
inline bool makeTaggedMKV(const QString &path, const QString &size = QStringLiteral("640x360"), int seconds = 3)
{
    const QDir folder = QFileInfo(path).dir();
    const QString srt = folder.filePath(QStringLiteral("tagged.srt"));
    const QString chapters = folder.filePath(QStringLiteral("chapters.txt"));
    const QByteArray half = QByteArray::number(seconds * 500);
    const QByteArray end = QByteArray::number(seconds * 1000);
    if (!writeFile(srt, frenchSRT())
        || !writeFile(chapters,
                      ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=" + half
                          + "\ntitle=Opening\n"
                            "[CHAPTER]\nTIMEBASE=1/1000\nSTART="
                          + half + "\nEND=" + end + "\ntitle=Ending\n"))
        return false;
    const QString duration = QString::number(seconds);
    return ffmpeg({"-f",
                   "lavfi",
                   "-i",
                   QStringLiteral("testsrc=size=%1:rate=25:duration=%2").arg(size, duration),
                   "-f",
                   "lavfi",
                   "-i",
                   QStringLiteral("sine=frequency=440:duration=%1").arg(duration),
                   "-i",
                   srt,
                   "-i",
                   chapters,
                   "-map",
                   "0:v",
                   "-map",
                   "1:a",
                   "-map",
                   "2:s",
                   "-map_chapters",
                   "3",
                   "-c:v",
                   "libx264",
                   "-preset",
                   "ultrafast",
                   "-pix_fmt",
                   "yuv420p",
                   "-c:a",
                   "aac",
                   "-c:s",
                   "srt",
                   "-metadata:s:a:0",
                   "language=ger",
                   "-metadata:s:s:0",
                   "language=fre",
                   "-disposition:a:0",
                   "default",
                   path});
}

// testsrc2 pictures of `size`, H.264 yuv420p at 25 fps, with a 440 Hz stereo AAC tone at 48 kHz.
inline bool makePictureWithSound(const QString &path, const QString &size, int seconds)
{
    return ffmpeg({"-f",       "lavfi",
                   "-i",       QStringLiteral("testsrc2=size=%1:rate=25").arg(size),
                   "-f",       "lavfi",
                   "-i",       "sine=frequency=440:sample_rate=48000",
                   "-t",       QString::number(seconds),
                   "-ac",      "2",
                   "-c:v",     "libx264",
                   "-preset",  "ultrafast",
                   "-pix_fmt", "yuv420p",
                   "-c:a",     "aac",
                   path});
}

// A 440 Hz stereo AAC tone at 48 kHz, without pictures.
inline bool makeSound(const QString &path, int seconds)
{
    return ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", QString::number(seconds), "-ac",
                   "2", "-c:a", "aac", path});
}

// An MP4 whose video carries a rotation (written by stream copy: a transcode would drop it).
inline bool makeRotatedMP4(const QString &path, int rotation, const QString &size = QStringLiteral("320x180"),
                           int seconds = 1)
{
    const QString plain = path + QStringLiteral(".plain.mp4");
    return ffmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc=size=%1:rate=10:duration=%2").arg(size).arg(seconds),
                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", plain})
        && ffmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0", QStringLiteral("rotate=%1").arg(rotation), path})
        && QFile::remove(plain);
}

namespace Detail {

inline quint64 bigEndian(const QByteArray &bytes, qsizetype at, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | quint8(bytes[at + i]);
    return value;
}

inline void setBigEndian(QByteArray &bytes, qsizetype at, int size, quint64 value)
{
    for (int i = size - 1; i >= 0; --i, value >>= 8)
        bytes[at + i] = char(value & 0xff);
}

// Sets the durations of the boxes between `begin` and `end` (and in moov, trak and edts inside them): mvhd's, every
// tkhd's and every elst entry's, all in the movie's time scale, which mvhd gives first. False on a malformed box.
inline bool setDurations(QByteArray &bytes, qsizetype begin, qsizetype end, double seconds, quint64 &timeScale)
{
    for (qsizetype at = begin; at + 8 <= end;) {
        quint64 size = bigEndian(bytes, at, 4);
        qsizetype body = at + 8;
        if (size == 1 && at + 16 <= end) {
            size = bigEndian(bytes, at + 8, 8);
            body = at + 16;
        }
        if (size < 8 || at + qsizetype(size) > end)
            return false;
        const QByteArray type = bytes.mid(at + 4, 4);
        const bool wide = quint8(bytes[body]) == 1; // version 1: 64-bit times
        const auto scaled = [&] { return quint64(seconds * double(timeScale)); };
        if (type == "moov" || type == "trak" || type == "edts") {
            if (!setDurations(bytes, body, at + qsizetype(size), seconds, timeScale))
                return false;
        } else if (type == "mvhd") {
            timeScale = bigEndian(bytes, body + (wide ? 20 : 12), 4);
            setBigEndian(bytes, body + (wide ? 24 : 16), wide ? 8 : 4, scaled());
        } else if (type == "tkhd") {
            setBigEndian(bytes, body + (wide ? 28 : 20), wide ? 8 : 4, scaled());
        } else if (type == "elst") {
            const quint64 entries = bigEndian(bytes, body + 4, 4);
            for (quint64 entry = 0; entry < entries; ++entry)
                setBigEndian(bytes, body + 8 + qsizetype(entry) * (wide ? 20 : 12), wide ? 8 : 4, scaled());
        }
        at += qsizetype(size);
    }
    return true;
}

} // namespace Detail

// Rewrites an mp4's durations in its movie header, track headers and edit lists to `seconds`, leaving the media
// as it is: the edit lists then end before the media. False when the file's boxes cannot be walked.
inline bool setMP4Durations(QByteArray &mp4, double seconds)
{
    quint64 timeScale = 0;
    return Detail::setDurations(mp4, 0, mp4.size(), seconds, timeScale) && timeScale > 0;
}

// Movies whose end is easily misread, made by the name of `path`'s file:
// - "stale-tag.mkv": 10 s whose English statistics tags (DURATION-eng) say 5 s, beside ffmpeg's own, as a file
//   remuxed from another muxer's carries them;
// - "stale-tags.mkv": 10 s whose every statistics tag says 5 s;
// - "late-sound.mp4": 20 s of pictures and 20 s of sound from 2 s on;
// - "cover.m4a", "cover.mp3": 17 s of sound with a JPEG attached as cover art;
// - "joined.vob": three 7-s MPEG program streams joined end to end, whose clocks start again in each;
// - "edit-list-end.mp4": 30 s whose edit lists, movie and track headers say 15 s, as fast trimming tools write;
// - "cut-short.mp4", "cut-short.mkv", "cut-short.ts": 30 s cut at 60 % of their bytes, as an interrupted download;
// - "long-cut-short.mp4": 300 s of small pictures at 50 fps and sound at 96 kHz, more packets than the probe reads
//   from any one place, cut as above;
// - "open-gop.mp4": 20 s whose key pictures are no IDR pictures but open GOPs, as broadcast recordings are;
// - "slideshow.mp4": 21 s of one picture a second with a single key picture, and 18 s of sound.
// All have H.264 pictures at 25 fps (MPEG-2 in the program streams) and a 440 Hz tone at 48 kHz (44.1 kHz with cover
// art). False for another name or when ffmpeg fails.
inline bool makeEndingShape(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const QString scratch = path + QStringLiteral(".part");
    const QStringList pictures = {"-f",   "lavfi",   "-i",       "testsrc2=size=320x180:rate=25:duration=%1",
                                  "-c:v", "libx264", "-preset",  "veryfast",
                                  "-g",   "50",      "-pix_fmt", "yuv420p"};
    const auto seconds = [](QStringList arguments, int seconds) {
        return arguments.replaceInStrings(QStringLiteral("%1"), QString::number(seconds));
    };
    const QStringList sound = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=%1", "-c:a", "aac"};
    if (name == QLatin1String("stale-tag.mkv") || name == QLatin1String("stale-tags.mkv")) {
        const QString plain = scratch + QStringLiteral(".mkv");
        if (!ffmpeg(seconds(pictures.mid(0, 4), 10) + seconds(sound.mid(0, 4), 10) + pictures.mid(4) + sound.mid(4)
                    + QStringList{plain}))
            return false;
        if (name == QLatin1String("stale-tag.mkv"))
            return ffmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0", "DURATION-eng=00:00:05.000000000",
                           "-metadata:s:a:0", "DURATION-eng=00:00:05.000000000", path})
                && QFile::remove(plain);
        // The tags are text in the file: ffmpeg itself would always write its own, so they are made stale in place.
        QFile file(plain);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QByteArray bytes = file.readAll();
        file.close();
        const qsizetype tags = bytes.count("00:00:10.0");
        return tags == 2 && writeFile(path, bytes.replace("00:00:10.0", "00:00:05.0")) && QFile::remove(plain);
    }
    if (name == QLatin1String("late-sound.mp4"))
        return ffmpeg(seconds(pictures.mid(0, 4), 20) + QStringList{"-itsoffset", "2"} + seconds(sound.mid(0, 4), 20)
                      + pictures.mid(4) + sound.mid(4) + QStringList{path});
    if (name == QLatin1String("cover.m4a") || name == QLatin1String("cover.mp3")) {
        const QString cover = scratch + QStringLiteral(".jpg");
        return ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=300x300", "-frames:v", "1", cover})
            && ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=17", "-i", cover, "-map",
                       "0", "-map", "1", "-c:a", name.endsWith(QLatin1String(".mp3")) ? "libmp3lame" : "aac", "-c:v",
                       "copy", "-disposition:v", "attached_pic", path})
            && QFile::remove(cover);
    }
    if (name == QLatin1String("edit-list-end.mp4") || name.contains(QLatin1String("cut-short."))) {
        const QString whole = scratch + QStringLiteral(".") + QFileInfo(path).suffix();
        const bool isLong = name.startsWith(QLatin1String("long-"));
        if (!ffmpeg({"-f",
                     "lavfi",
                     "-i",
                     isLong ? "testsrc2=size=160x90:rate=50:duration=300" : "testsrc2=size=640x360:rate=25:duration=30",
                     "-f",
                     "lavfi",
                     "-i",
                     isLong ? "sine=frequency=440:sample_rate=96000:duration=300"
                            : "sine=frequency=440:sample_rate=48000:duration=30",
                     "-c:v",
                     "libx264",
                     "-preset",
                     isLong ? "ultrafast" : "veryfast",
                     "-g",
                     isLong ? "100" : "50",
                     "-pix_fmt",
                     "yuv420p",
                     "-c:a",
                     "aac",
                     "-movflags",
                     "+faststart",
                     whole}))
            return false;
        QFile file(whole);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QByteArray bytes = file.readAll();
        file.close();
        if (name.contains(QLatin1String("cut-short.")))
            bytes.truncate(bytes.size() * 6 / 10);
        else if (!setMP4Durations(bytes, 15))
            return false;
        return writeFile(path, bytes) && QFile::remove(whole);
    }
    if (name == QLatin1String("open-gop.mp4"))
        return ffmpeg(seconds(pictures.mid(0, 4), 20) + seconds(sound.mid(0, 4), 20) + pictures.mid(4)
                      + QStringList{"-bf", "3", "-x264-params", "open-gop=1"} + sound.mid(4) + QStringList{path});
    if (name == QLatin1String("slideshow.mp4"))
        return ffmpeg(QStringList(pictures.mid(0, 4)).replaceInStrings("rate=25:duration=%1", "rate=1:duration=21")
                      + seconds(sound.mid(0, 4), 18) + pictures.mid(4, 4) + QStringList{"-pix_fmt", "yuv420p"}
                      + sound.mid(4) + QStringList{path});
    if (name == QLatin1String("joined.vob")) {
        QByteArray joined;
        for (int i = 0; i < 3; ++i) {
            if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=7", "-f", "lavfi", "-i",
                         "sine=frequency=400:sample_rate=48000:duration=7", "-c:v", "mpeg2video", "-b:v", "1M", "-c:a",
                         "mp2", "-f", "vob", scratch}))
                return false;
            QFile part(scratch);
            if (!part.open(QIODevice::ReadOnly))
                return false;
            joined += part.readAll();
        }
        return writeFile(path, joined) && QFile::remove(scratch);
    }
    return false;
}

// CRC-32 (IEEE 802.3, reflected), written out here to check the one the application takes from zlib.
// Video of `size` (English), audio English stereo and undetermined 5.1, subtitles English and undetermined, and
// "clip.srt" beside it.
inline bool makeMultiTrackClip(const QString &path, const QString &size, int seconds)
{
    const QString video = QStringLiteral("testsrc=size=%1:rate=5:duration=%2").arg(size).arg(seconds);
    const QString high = QStringLiteral("sine=frequency=440:duration=%1").arg(seconds);
    const QString low = QStringLiteral("sine=frequency=220:duration=%1").arg(seconds);
    const QString srt = QFileInfo(path).dir().filePath(QStringLiteral("clip.srt"));
    return writeFile(srt, frenchSRT())
        && ffmpeg({"-f",
                   "lavfi",
                   "-i",
                   video,
                   "-f",
                   "lavfi",
                   "-i",
                   high,
                   "-f",
                   "lavfi",
                   "-i",
                   low,
                   "-i",
                   srt,
                   "-i",
                   srt,
                   "-filter_complex",
                   "[2:a]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[six]",
                   "-map",
                   "0:v",
                   "-map",
                   "1:a",
                   "-map",
                   "[six]",
                   "-map",
                   "3:s",
                   "-map",
                   "4:s",
                   "-c:v",
                   "libx264",
                   "-preset",
                   "ultrafast",
                   "-pix_fmt",
                   "yuv420p",
                   "-c:a",
                   "aac",
                   "-ac:a:0",
                   "2",
                   "-c:s",
                   "srt",
                   "-metadata:s:v:0",
                   "language=eng",
                   "-metadata:s:a:0",
                   "language=eng",
                   "-metadata:s:a:1",
                   "language=und",
                   "-metadata:s:s:0",
                   "language=eng",
                   "-metadata:s:s:1",
                   "language=und",
                   path});
}

inline quint32 referenceCRC32(const QByteArray &bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

} // namespace KSTGeneratedClips
