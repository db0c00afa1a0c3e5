#pragma once

// kestro-serve as a child process on loopback, with stock tools (curl, ffmpeg, ffprobe) as its clients.

#include "../support/GeneratedClips.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <climits>
#include <csignal>
#include <sys/types.h>

namespace serve_test {

constexpr int ProcessWatchdog = 90000; // ms; turns a hang into a failure, never a measure

inline QString serveProgram()
{
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../bin/kestro-serve"));
}

struct ToolResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline ToolResult runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    ToolResult result;
    if (!process.waitForFinished(ProcessWatchdog)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// The pids of the processes whose parent is `parent`.
inline QList<pid_t> childrenOf(qint64 parent)
{
    QList<pid_t> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == parent)
            children << pid;
    }
    return children;
}

inline bool isAlive(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return !text.mid(text.lastIndexOf(')') + 2).startsWith('Z');
}

// One running kestro-serve; stopped with SIGTERM when it goes. Its log stays in its pipe, read by log(), unless
// `logFile` names a file for it: a server that logs much while the test waits on something else never blocks.
class Server
{
public:
    enum class Start {
        Listening, // returns once the server listens, with its url
        Begun,     // returns at once: waitUntilListening() gives the url, so that several servers start side by side
    };

    explicit Server(const QStringList &arguments,
                    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                    const QString &logFile = {}, Start start = Start::Listening)
        : m_logFile(logFile)
    {
        m_process.setProcessEnvironment(environment);
        if (!logFile.isEmpty())
            m_process.setStandardErrorFile(logFile);
        m_process.setProgram(serveProgram());
        m_process.setArguments(QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1")} + arguments);
        m_process.start();
        if (start == Start::Listening)
            waitUntilListening();
    }
    ~Server() { stop(); }

    // SIGTERM; the exit code, or -1 when it did not end normally. Records the encoders it had then.
    int stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        childrenAtStop = childrenOf(m_process.processId());
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(ProcessWatchdog)) {
            m_process.kill();
            m_process.waitForFinished();
            return -1;
        }
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    // Everything the server has logged so far. QProcess takes in its pipes only while it waits or the event loop
    // runs, so what lies in the pipe is read first; a test that just ran a tool synchronously would miss it.
    QByteArray log()
    {
        if (!m_logFile.isEmpty()) {
            QFile file(m_logFile);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }
        m_process.setReadChannel(QProcess::StandardError);
        while (m_process.state() == QProcess::Running && m_process.waitForReadyRead(50)) {}
        return m_log += m_process.readAllStandardError();
    }

    // Sets url, empty when the server ended before it listened.
    void waitUntilListening()
    {
        m_process.waitForStarted(ProcessWatchdog);
        while (!m_process.canReadLine() && m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(ProcessWatchdog);
        url = QString::fromUtf8(m_process.readLine()).trimmed();
    }

    QString url;
    QList<pid_t> childrenAtStop;

private:
    QString m_logFile;
    QProcess m_process;
    QByteArray m_log;
};

// The status line's code and the body of a GET.
struct Reply
{
    QByteArray status;
    QByteArray body;
};

inline Reply fetch(const QString &url)
{
    const ToolResult fetched = runTool(QStringLiteral("curl"), {"-s", "-w", "\n%{http_code}", url});
    const qsizetype split = fetched.out.lastIndexOf('\n');
    return {fetched.out.mid(split + 1), fetched.out.left(split)};
}

// The URL lines and the durations of a media playlist's entries.
struct PlaylistEntries
{
    QStringList urls;
    QList<double> durations;
};

inline PlaylistEntries entriesOf(const QByteArray &playlist)
{
    PlaylistEntries entries;
    for (const QByteArray &line : playlist.split('\n')) {
        if (line.startsWith("#EXTINF:"))
            entries.durations << line.mid(8, line.indexOf(',') - 8).toDouble();
        else if (!line.isEmpty() && !line.startsWith('#'))
            entries.urls << QString::fromUtf8(line);
    }
    return entries;
}

// Why the bytes are not whole 188-byte transport-stream packets carrying more than the tables (the program
// association and map tables and the service description); empty when they are.
inline QString transportStreamFault(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() % 188 != 0)
        return QStringLiteral("%1 bytes, not whole packets").arg(bytes.size());
    int media = 0;
    for (qsizetype at = 0; at < bytes.size(); at += 188) {
        if (bytes.at(at) != 0x47)
            return QStringLiteral("no sync byte at %1").arg(at);
        const int pid = ((uchar(bytes.at(at + 1)) & 0x1f) << 8) | uchar(bytes.at(at + 2));
        if (pid != 0 && pid != 0x11 && pid != 0x1000)
            ++media;
    }
    return media > 0 ? QString() : QStringLiteral("tables only");
}

// The first picture of the bytes, or of the movie at `seconds` of its time, as 32 × 18 grey pixels.
inline QByteArray greyPicture(const QStringList &input)
{
    return runTool(QStringLiteral("ffmpeg"),
                   QStringList{"-v", "error"} + input
                       + QStringList{"-frames:v", "1", "-s", "32x18", "-pix_fmt", "gray", "-f", "rawvideo", "-"})
        .out;
}

inline int difference(const QByteArray &a, const QByteArray &b)
{
    int sum = 0;
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i)
        sum += std::abs(uchar(a.at(i)) - uchar(b.at(i)));
    return a.size() == b.size() ? sum : INT_MAX;
}

} // namespace serve_test
