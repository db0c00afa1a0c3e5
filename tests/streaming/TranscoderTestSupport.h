#pragma once

// Shared by the transcoder tests: the generated clips, their tracks, a tools folder whose "ffmpeg" records every
// launch (pid and arguments) before it runs the real front-end or a fake, and the children of this process.

#include "SegmenterTestSupport.h"

#include "command/KSTCommandSettingsKeys.h"
#include "command/KSTFFMPEGTaskFactory.h"
#include "loading/KSTMediaProperties.h"
#include "media/KSTURLReference.h"
#include "streaming/KSTPlaybackSessionSettings.h"
#include "util/KSTError.h"
#include "util/KSTProcess.h"
#include "util/KSTUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

namespace transcoder_test {

inline QString clip(const QString &name)
{
    return QDir(qEnvironmentVariable("KST_TEST_DATA_DIR")).filePath("transcoders/" + name);
}

// The front-end the build installed, found before any test points the tools folder elsewhere.
inline const QString &realFrontEnd()
{
    static const QString path = QDir(qEnvironmentVariable("KESTRO_TOOLS_DIR")).filePath("ffmpeg");
    return path;
}

struct Tracks
{
    KSTURLReferencePtr reference;
    KSTAudioTrackPtr audio;
    KSTVideoTrackPtr video;
    double duration = 0;
};

// Probes a file with the application's prober.
inline Tracks load(const QString &path)
{
    Tracks tracks;
    tracks.reference = KSTURLReference::create(QUrl::fromLocalFile(path));
    KSTError error;
    const auto properties = KSTMediaProperties::create(tracks.reference, &error);
    if (!properties) {
        qWarning("probing %s failed: %s", qPrintable(path), qPrintable(error.debugDescription()));
        return tracks;
    }
    if (!properties->audioTracks().isEmpty())
        tracks.audio = properties->audioTracks().first();
    if (!properties->videoTracks().isEmpty())
        tracks.video = properties->videoTracks().first();
    tracks.duration = properties->duration();
    return tracks;
}

// One launch seen by the recording "ffmpeg".
struct Launch
{
    qint64 pid = 0;
    QStringList arguments;
    bool has(const QStringList &run) const
    {
        for (qsizetype i = 0; i + run.size() <= arguments.size(); ++i) {
            if (arguments.mid(i, run.size()) == run)
                return true;
        }
        return false;
    }
    QString valueOf(const QString &option) const
    {
        const qsizetype at = arguments.indexOf(option);
        return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
    }
};

// A tools folder of its own, made the application's while it lives: "ffmpeg" appends "pid<TAB>arg<TAB>…" to a log,
// then runs `body` (a shell fragment; the real front-end by default); "ffprobe" is Debian's.
class RecordingTools final
{
public:
    explicit RecordingTools(const QByteArray &body = {})
    {
        QFile::link(QStringLiteral("/usr/bin/ffprobe"), m_folder.filePath(QStringLiteral("ffprobe")));
        setBody(body.isEmpty() ? "exec '" + realFrontEnd().toUtf8() + "' \"$@\"\n" : body);
        qputenv("KESTRO_TOOLS_DIR", QFile::encodeName(m_folder.path()));
    }
    ~RecordingTools() { qputenv("KESTRO_TOOLS_DIR", QFile::encodeName(QFileInfo(realFrontEnd()).path())); }

    void setBody(const QByteArray &body)
    {
        const QByteArray script = "#!/bin/sh\nline=\"$$\"\nfor a in \"$@\"; do line=\"$line\t$a\"; done\n"
                                  "printf '%s\\n' \"$line\" >> '"
            + logPath().toUtf8() + "'\n" + body;
        const QString path = m_folder.filePath(QStringLiteral("ffmpeg"));
        const QString part = path + QStringLiteral(".part");
        QFile file(part);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::remove(path);
        QVERIFY(QFile::rename(part, path));
    }

    QList<Launch> launches() const
    {
        QList<Launch> launches;
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly))
            return launches;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            const QStringList fields = QString::fromUtf8(line).split(u'\t');
            launches.append({fields.first().toLongLong(), fields.mid(1)});
        }
        return launches;
    }

    QString folder() const { return m_folder.path(); }

private:
    QString logPath() const { return m_folder.filePath(QStringLiteral("launches.log")); }

    QTemporaryDir m_folder;
};

// Children of this process, whichever of its threads made them.
inline QList<qint64> childProcesses()
{
    QList<qint64> children;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task + QStringLiteral("/children")));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &field : file.readAll().simplified().split(' ')) {
            if (!field.isEmpty())
                children << field.toLongLong();
        }
    }
    return children;
}

inline bool isAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype afterName = text.lastIndexOf(')');
    return afterName >= 0 && text.mid(afterName + 2, 1) != "Z";
}

// The user defaults of a test run live in a folder of their own; call before the QCoreApplication is made.
inline std::unique_ptr<QTemporaryDir> isolateUserDefaults()
{
    auto folder = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder->path()));
    return folder;
}

// The settings of a test run: the application's file in the isolated folder (isolated first); made on first use
// and kept until the process ends.
inline KSTUserDefaults &settings()
{
    static KSTUserDefaults *const defaults = new KSTUserDefaults(KSTUserDefaults::standardFileName());
    return *defaults;
}

// A transcoder's settings as a session would read them from the test run's settings now.
inline KSTPlaybackSessionSettings sessionSettings()
{
    return KSTPlaybackSessionSettings::fromUserDefaults(settings());
}

inline void registerShippedDefaults()
{
    settings().registerDefaults({{KSTCommandSettingsKeys::TranscodeWithHDSettingsPixelThreshold, 2073600},
                                 {KSTCommandSettingsKeys::TranscodeAllowH264Passthrough, false},
                                 {KSTCommandSettingsKeys::TranscodeUseHardwareAcceleratedEncoding, false}});
}

} // namespace transcoder_test

#define KST_TRANSCODER_TEST_MAIN(TestClass)                                                                            \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        const auto configHome = transcoder_test::isolateUserDefaults();                                                \
        QCoreApplication app(argc, argv);                                                                              \
        KSTProcess::ignoreSigpipe();                                                                                   \
        transcoder_test::realFrontEnd();                                                                               \
        transcoder_test::registerShippedDefaults();                                                                    \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
