// Compares a playback session's HLS server with stock tools, on a 60-s 1280x720 H.264 + AAC clip. Each figure is the
// median of three alternating rounds.
//   1. start (transcode and copy mode): from making the session (movie loaded beforehand) to the first byte of
//      segment 0, and, on a fresh session, of segment 8 requested first; against `ffmpeg -f hls -hls_time 5` with
//      the same codec settings, from spawn until its first segment is complete (`-ss 40` before `-i` for the
//      seek). Targets: transcode <= 1.10; copy segment 0 <= 1.05, segment 8 <= 1.10. Separate rounds with the debug
//      log on print where the session's time went (see Breakdown).
//   2. a cached segment served over keep-alive: requests per second that wrk (one connection, then eight) gets
//      from the session's server and from nginx serving the same bytes from a file (one worker, its own minimal
//      configuration in a temporary folder, listening on 127.0.0.1 only). Target >= 0.9 at one connection.
//   3. slow connections: the master playlist and a cached segment 0, each fetched whole on a new connection from
//      127.0.0.1, 20 times, while 2000 connections from 127.0.0.2 (then spread over the 16 addresses 127.0.0.2 to
//      127.0.0.17) each send one byte of a request head every 5 s (one the server closes is opened again), against
//      the same 20 fetches with no flood; median, worst and failed fetches. Targets: median ratio <= 2.0, worst
//      under 1 s, none failed. Also prints the process's threads and resident memory idle, under each flood, and
//      60 s after it ended; then the same for 512 connections from 16 addresses that each get segment 0 over
//      keep-alive and stay silent until the server closes them (target: within 20 % of idle 60 s after).
//   4. the server's own CPU time per MB of segment 0 (transcode and copy mode), from making the session until the
//      client has the segment whole, less the client's thread, against stock ffmpeg's whole CPU time per MB for the
//      same 5 s into MPEG-TS with the same codec settings (its -benchmark figures). Target <= 1.00.
//   5. copying at 80 Mbit/s (12 s of 1920x1080 noise, as a Blu-ray or 4K remux runs): from making the session to the
//      last byte of segment 0, against stock ffmpeg copying the same 5 s into an MPEG-TS file with MP3 sound, from
//      spawn to its exit (target <= 1.20); and the server's CPU per MB of it as in 4 (target <= 1.00).
// Needs Debian's nginx-light and wrk beside the project's packages (figure 2 is skipped without them).
// Measure a build configured with -DKST_SANITIZE=OFF. An argument picks the figures whose name contains it.

#include "../BenchClip.h"
#include "../BenchDryRun.h"
#include "app/KSTShippedDefaults.h"
#include "command/KSTCommandSettingsKeys.h"
#include "command/KSTFFMPEGTaskFactory.h"
#include "loading/KSTMovieLoader.h"
#include "streaming/KSTPlaybackSession.h"
#include "util/KSTError.h"
#include "util/KSTLog.h"
#include "util/KSTLogger.h"
#include "util/KSTProcess.h"
#include "util/KSTUserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The run's settings, in the application's file; made on first use and kept until the process ends.
KSTUserDefaults &settings()
{
    static KSTUserDefaults *const defaults = new KSTUserDefaults(KSTUserDefaults::standardFileName());
    return *defaults;
}

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 3;

double secondsBetween(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double>(end - start).count();
}

// Connects to 127.0.0.1:`port` and sends a GET of `path` with the extra header lines given; the socket.
int sendGet(quint16 port, const QByteArray &path, const QByteArray &extraHeaders)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        qFatal("cannot connect to the session's server");
    const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
    if (::send(socket, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
        qFatal("cannot send the request");
    return socket;
}

// Runs `work` on a thread of its own while the main thread runs events (the session answers there). Waits for
// events instead of polling for them: a spinning main thread takes a core from the encoder.
template <typename Work>
void runWithEventsBeside(Work work)
{
    QEventLoop loop;
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
}

// GETs `path` from 127.0.0.1:`port`; the moment the first body byte arrived.
Clock::time_point firstBodyByte(quint16 port, const QByteArray &path)
{
    Clock::time_point arrived{};
    runWithEventsBeside([&] {
        const int socket = sendGet(port, path, "");
        QByteArray received;
        char buffer[65536];
        for (;;) {
            const ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
            if (count <= 0)
                qFatal("the reply ended before its body: %s", received.constData());
            received.append(buffer, count);
            const qsizetype headerEnd = received.indexOf("\r\n\r\n");
            if (headerEnd >= 0 && received.size() > headerEnd + 4) {
                arrived = Clock::now();
                if (!received.startsWith("HTTP/1.1 200"))
                    qFatal("unexpected reply: %s", received.left(headerEnd).constData());
                break;
            }
        }
        ::close(socket);
    });
    return arrived;
}

// The debug log's lines with the wall-clock millisecond they were logged at; the breakdown reads the session's
// steps from them.
class StampedLines final : public KSTLogSink
{
public:
    struct Line
    {
        qint64 ms;
        QString text;
    };

    void write(const KSTLogMessage &message) override
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back({message.timestamp.toMSecsSinceEpoch(), message.text});
    }
    std::vector<Line> take()
    {
        KSTLogger::shared().flush();
        std::lock_guard lock(m_mutex);
        return std::exchange(m_lines, {});
    }

private:
    std::mutex m_mutex;
    std::vector<Line> m_lines;
};

// Where a session's start went, in seconds, each step from the end of the one before: the encoder launched (from
// making the session), its first output, the segment cut, the main thread delivering it, its first byte at the
// client. Negative where a step was not found in the log.
struct Breakdown
{
    static constexpr int Steps = 5;
    static constexpr const char *Names[Steps] = {"launch", "first byte", "cut", "main hop", "send"};
    double seconds[Steps] = {-1, -1, -1, -1, -1};
};

Breakdown breakdownFromLog(const std::vector<StampedLines::Line> &lines, unsigned segment, qint64 startMs,
                           qint64 arrivedMs)
{
    const auto find = [&lines](const auto &matches, bool last = false) -> const StampedLines::Line * {
        const StampedLines::Line *found = nullptr;
        for (const auto &line : lines) {
            if (matches(line)) {
                found = &line;
                if (!last)
                    break;
            }
        }
        return found;
    };
    const auto objectOf = [](const QString &text) { return text.section(QStringLiteral(" | "), 0, 0); };
    const auto pidOf = [](const QString &text) { return text.section(QStringLiteral("pid "), 1).section(')', 0, 0); };
    Breakdown breakdown;
    const QString delivering = QStringLiteral("Delivering segment %1 (").arg(segment);
    const auto *delivered = find([&](const auto &line) { return line.text.contains(delivering); });
    if (!delivered)
        return breakdown;
    const QString operation = objectOf(delivered->text);
    const auto *cut = find([&](const auto &line) {
        return objectOf(line.text) == operation && line.text.contains(QStringLiteral("Transcoded segment"));
    });
    const auto *launched = find(
        [&](const auto &line) {
            return line.text.contains(QStringLiteral("Encoder launched")) && (!cut || line.ms <= cut->ms);
        },
        true);
    const auto *firstOutput = launched ? find([&](const auto &line) {
        return line.text.contains(QStringLiteral("Encoder's first output"))
            && pidOf(line.text) == pidOf(launched->text);
    })
                                       : nullptr;
    const qint64 steps[Breakdown::Steps + 1] = {
        startMs,  launched ? launched->ms : -1, firstOutput ? firstOutput->ms : -1, cut ? cut->ms : -1, delivered->ms,
        arrivedMs};
    for (int step = 0; step < Breakdown::Steps; ++step) {
        if (steps[step] >= 0 && steps[step + 1] >= 0)
            breakdown.seconds[step] = (steps[step + 1] - steps[step]) / 1000.0;
    }
    return breakdown;
}

struct StartTiming
{
    double seconds = 0;
    qint64 startMs = 0; // wall clock, for the log's stamps
    qint64 arrivedMs = 0;
};

// A session serving the movie on loopback, made as a window makes one.
std::unique_ptr<KSTPlaybackSession> loopbackSession(const KSTMoviePtr &movie)
{
    KSTError error;
    std::unique_ptr<KSTPlaybackSession> session =
        KSTPlaybackSession::initWithMovie(movie, KSTPlaybackSessionSettings::fromUserDefaults(settings()), &error,
                                          {QHostAddress(QHostAddress::LocalHost), 0});
    if (!session)
        qFatal("no session: %s", qUtf8Printable(error.localizedDescription()));
    return session;
}

StartTiming sessionStart(const KSTMoviePtr &movie, unsigned segment)
{
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    const Clock::time_point start = Clock::now();
    std::unique_ptr<KSTPlaybackSession> session = loopbackSession(movie);
    const Clock::time_point arrived =
        firstBodyByte(quint16(session->serverPort()), QByteArray("/stream/0/") + QByteArray::number(segment) + ".ts");
    const qint64 arrivedMs = startMs + qint64(secondsBetween(start, arrived) * 1000);
    session.reset();
    return {secondsBetween(start, arrived), startMs, arrivedMs};
}

double threadCpuSeconds()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Stock ffmpeg's codec settings that match the session's for this clip, copied or transcoded.
QStringList stockCodecArguments(bool copy)
{
    QStringList arguments;
    if (copy)
        arguments << "-c:v"
                  << "copy";
    else
        arguments << "-c:v"
                  << "libx264"
                  << "-preset"
                  << "ultrafast"
                  << "-crf"
                  << "20"
                  << "-force_key_frames"
                  << "expr:gte(t,n_forced*5)"
                  << "-forced-idr"
                  << "1"
                  << "-pix_fmt"
                  << "yuv420p";
    arguments << "-c:a"
              << "libmp3lame"
              << "-ac"
              << "2"
              << "-aq"
              << "4";
    return arguments;
}

// Stock ffmpeg's HLS muxer with the session's codec settings for this clip: spawn until the playlist names its
// first segment, which it writes once that segment is complete.
double referenceStart(const QString &clip, bool copy, unsigned segment)
{
    QTemporaryDir folder;
    QStringList arguments = {"-nostdin", "-v", "error"};
    if (segment > 0)
        arguments << "-ss" << QString::number(segment * 5);
    arguments << "-i" << clip << stockCodecArguments(copy) << "-f"
              << "hls"
              << "-hls_time"
              << "5"
              << "-hls_list_size"
              << "0"
              << "-hls_segment_filename" << folder.filePath("s%d.ts") << folder.filePath("out.m3u8");
    QProcess process;
    const Clock::time_point start = Clock::now();
    process.start(QStringLiteral("/usr/bin/ffmpeg"), arguments);
    QFile playlist(folder.filePath("out.m3u8"));
    for (;;) {
        if (playlist.open(QIODevice::ReadOnly)) {
            if (playlist.readAll().contains("s0.ts"))
                break;
            playlist.close();
        }
        if (process.waitForFinished(1))
            qFatal("the reference ffmpeg ended without a segment: %s", process.readAllStandardError().constData());
    }
    const Clock::time_point complete = Clock::now();
    process.kill();
    process.waitForFinished();
    return secondsBetween(start, complete);
}

// The body of a 200 to a GET of `path` on a new connection, empty unless kept; none when the server answers
// otherwise or not at all. A body not kept is read and dropped, so that the figures of resident memory are the
// server's and not copies of segments.
// `fetchingCpu`, when given, is set to the CPU time the fetching thread took.
std::optional<QByteArray> fetchWhole(quint16 port, const QByteArray &path, bool keepBody = true,
                                     double *fetchingCpu = nullptr)
{
    std::optional<QByteArray> body;
    runWithEventsBeside([&] {
        const double cpuBefore = threadCpuSeconds();
        const int socket = sendGet(port, path, "Connection: close\r\n");
        QByteArray received;
        char buffer[65536];
        qsizetype headerEnd = -1;
        for (ssize_t count; (count = ::recv(socket, buffer, sizeof buffer, 0)) > 0;) {
            if (headerEnd < 0 || keepBody)
                received.append(buffer, count);
            if (headerEnd < 0)
                headerEnd = received.indexOf("\r\n\r\n");
        }
        ::close(socket);
        if (received.startsWith("HTTP/1.1 200") && headerEnd >= 0)
            body = keepBody ? received.mid(headerEnd + 4) : QByteArray();
        if (fetchingCpu)
            *fetchingCpu = threadCpuSeconds() - cpuBefore;
    });
    return body;
}

QByteArray wholeBody(quint16 port, const QByteArray &path)
{
    std::optional<QByteArray> body = fetchWhole(port, path);
    if (!body)
        qFatal("no 200 for %s", path.constData());
    return *body;
}

// From making a session to the last byte of its segment 0.
double sessionWholeSegment(const KSTMoviePtr &movie)
{
    const Clock::time_point start = Clock::now();
    std::unique_ptr<KSTPlaybackSession> session = loopbackSession(movie);
    if (!fetchWhole(quint16(session->serverPort()), "/stream/0/0.ts", false))
        qFatal("no segment 0");
    const double seconds = secondsBetween(start, Clock::now());
    session.reset();
    return seconds;
}

// 12 s of 1920x1080 noise at 80 Mbit/s with sound, made once into `folder` like the other clip.
QString makeHighRateClip(const QString &folder)
{
    return makeClipOnce(folder + QStringLiteral("/noise-12s-1080p-80M.mp4"),
                        {"-f",       "lavfi",     "-i",   "color=gray:size=1920x1080:rate=25,noise=alls=100:allf=t",
                         "-f",       "lavfi",     "-i",   "sine=frequency=440:sample_rate=48000",
                         "-t",       "12",        "-c:v", "libx264",
                         "-preset",  "ultrafast", "-b:v", "80M",
                         "-pix_fmt", "yuv420p",   "-c:a", "aac",
                         "-ac",      "2"});
}

// Runs a process to its end while the main thread keeps running events (the session answers there).
KSTProcessResult runWithEvents(const std::shared_ptr<KSTProcess> &process)
{
    QEventLoop loop;
    process->setTerminationHandler([&loop](const KSTProcessResult &) {
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    if (process->launch() == 0)
        loop.exec();
    return process->waitUntilFinished();
}

// wrk's requests per second against `url` over `connections` keep-alive connections.
double requestsPerSecond(const QString &url, int connections)
{
    const auto wrk = KSTProcess::create(
        QStringLiteral("/usr/bin/wrk"),
        {"-t", QString::number(std::min(connections, 2)), "-c", QString::number(connections), "-d", "3s", url});
    wrk->setStandardOutput(KSTProcess::Output::Collect);
    const KSTProcessResult result = runWithEvents(wrk);
    const QByteArray output = result.standardOutput;
    const qsizetype at = output.indexOf("Requests/sec:");
    if (result.status != 0 || at < 0 || output.contains("Non-2xx"))
        qFatal("wrk failed: %s", output.constData());
    return output.mid(at + 13).trimmed().split('\n').first().toDouble();
}

// A port on 127.0.0.1 that was free a moment ago.
quint16 freeLoopbackPort()
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("no free port");
    ::close(socket);
    return ntohs(address.sin_port);
}

// nginx serving `body` as `path` from a temporary folder on 127.0.0.1 with one worker; stopped by its pid when
// destroyed.
class Nginx final
{
public:
    Nginx(const QByteArray &path, const QByteArray &body)
        : m_port(freeLoopbackPort())
    {
        // The worker runs as nobody when we are root: everything it reads must be readable by all.
        const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        QFile::setPermissions(m_folder.path(), readable);
        const QString file = m_folder.filePath(QStringLiteral("www") + QString::fromUtf8(path));
        QDir().mkpath(QFileInfo(file).path());
        for (QDir folder = QFileInfo(file).dir(); folder.path() != m_folder.path(); folder.cdUp())
            QFile::setPermissions(folder.path(), readable);
        QFile segment(file);
        if (!segment.open(QIODevice::WriteOnly) || segment.write(body) != body.size())
            qFatal("cannot write the segment for nginx");
        segment.close();
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        const QString folder = m_folder.path();
        QFile configuration(m_folder.filePath(QStringLiteral("nginx.conf")));
        if (!configuration.open(QIODevice::WriteOnly))
            qFatal("cannot write nginx.conf");
        configuration.write(QStringLiteral("daemon off;\n"
                                           "worker_processes 1;\n"
                                           "pid %1/nginx.pid;\n"
                                           "error_log %1/error.log;\n"
                                           "events { worker_connections 64; }\n"
                                           "http {\n"
                                           "  access_log off;\n"
                                           "  client_body_temp_path %1/body;\n"
                                           "  proxy_temp_path %1/proxy;\n"
                                           "  fastcgi_temp_path %1/fastcgi;\n"
                                           "  uwsgi_temp_path %1/uwsgi;\n"
                                           "  scgi_temp_path %1/scgi;\n"
                                           "  types { video/MP2T ts; }\n"
                                           "  sendfile on;\n"
                                           "  keepalive_requests 1000000;\n"
                                           "  server { listen 127.0.0.1:%2; root %1/www; }\n"
                                           "}\n")
                                .arg(folder)
                                .arg(m_port)
                                .toUtf8());
        configuration.close();
        m_process = KSTProcess::create(QStringLiteral("/usr/sbin/nginx"),
                                       {"-p", folder, "-e", folder + "/error.log", "-c", folder + "/nginx.conf"});
        if (m_process->launch() != 0)
            qFatal("cannot launch nginx");
        // Listening once a connection is accepted.
        for (int attempt = 0;; ++attempt) {
            const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(m_port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool accepted = ::connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
            ::close(socket);
            if (accepted)
                break;
            if (attempt == 500 || m_process->hasFinished())
                qFatal("nginx does not listen");
            QThread::msleep(10);
        }
    }
    ~Nginx()
    {
        m_process->terminate();
        m_process->waitUntilFinished();
    }
    quint16 port() const { return m_port; }

private:
    QTemporaryDir m_folder;
    const quint16 m_port;
    std::shared_ptr<KSTProcess> m_process;
};

void compareWithNginx(const KSTMoviePtr &movie)
{
    if (!QFile::exists(QStringLiteral("/usr/sbin/nginx")) || !QFile::exists(QStringLiteral("/usr/bin/wrk"))) {
        std::printf("cached segment: skipped, needs nginx-light and wrk\n");
        return;
    }
    const QByteArray path = "/stream/0/0.ts";
    std::unique_ptr<KSTPlaybackSession> session = loopbackSession(movie);
    const quint16 port = quint16(session->serverPort());
    const QByteArray body = wholeBody(port, path); // made once; served from the cache from now on
    const Nginx nginx(path, body);
    for (const int connections : {1, 8}) {
        std::vector<double> ours, reference;
        for (int round = 0; round < kRounds; ++round) {
            ours.push_back(requestsPerSecond(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path), connections));
            reference.push_back(
                requestsPerSecond(QStringLiteral("http://127.0.0.1:%1%2").arg(nginx.port()).arg(path), connections));
        }
        std::printf(
            "cached segment (%lld bytes), %d connection%s: %8.0f requests/s against nginx %8.0f, ratio %.2f%s\n",
            qlonglong(body.size()), connections, connections == 1 ? "" : "s", median(ours), median(reference),
            median(ours) / median(reference), connections == 1 ? " (target >= 0.90)" : "");
        std::fflush(stdout);
    }
}

// Seconds to fetch `path` whole on a new connection; none when it failed.
std::optional<double> fetchSeconds(quint16 port, const QByteArray &path)
{
    const Clock::time_point start = Clock::now();
    if (!fetchWhole(port, path, false))
        return std::nullopt;
    return secondsBetween(start, Clock::now());
}

// Threads and resident KiB of this process, from /proc.
std::pair<int, long> threadsAndMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    int threads = 0;
    long resident = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Threads:"))
                threads = line.mid(8).trimmed().toInt();
            else if (line.startsWith("VmRSS:"))
                resident = line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return {threads, resident};
}

// A connection to 127.0.0.1:`port` from the `index`th of `addresses` addresses from 127.0.0.2 on, in turn, made with
// the socket `flags` given (a non-blocking one may still be connecting); -1 when it failed.
int connectFrom(std::size_t index, int addresses, quint16 port, int flags)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | flags, 0);
    if (socket < 0)
        return -1;
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(0x7f000002 + index % std::size_t(addresses));
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0
        || (::connect(socket, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0 && errno != EINPROGRESS)) {
        ::close(socket);
        return -1;
    }
    return socket;
}

// Reads one reply to its Content-Length from a kept-alive connection, dropping the body; whether it was a whole 200.
bool readReply(int socket)
{
    QByteArray head;
    char buffer[65536];
    std::optional<qsizetype> bodyLeft; // known once the head is in
    while (!bodyLeft || *bodyLeft > 0) {
        const ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
        if (count <= 0)
            return false;
        if (bodyLeft) {
            *bodyLeft -= count;
            continue;
        }
        head.append(buffer, count);
        const qsizetype headerEnd = head.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            continue;
        const QByteArray fields = head.left(headerEnd).toLower();
        const qsizetype field = fields.indexOf("\r\ncontent-length:");
        if (!fields.startsWith("http/1.1 200") || field < 0)
            return false;
        bodyLeft = fields.mid(field + 17).split('\r').first().trimmed().toLongLong() - (head.size() - headerEnd - 4);
    }
    return true;
}

// `count` connections from 127.0.0.2 and the next addresses, in turn, that each GET `path` over keep-alive, read
// the reply, and then stay silent until the server closes them.
class KeepAliveIdlers final
{
public:
    KeepAliveIdlers(quint16 port, const QByteArray &path, int count, int addresses)
    {
        runWithEventsBeside([&] {
            const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            for (int i = 0; i < count; ++i) {
                const int socket = connectFrom(std::size_t(i), addresses, port, 0);
                if (socket < 0)
                    continue;
                if (::send(socket, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()
                    && readReply(socket))
                    ++m_replied;
                m_sockets.push_back(socket);
            }
        });
    }
    ~KeepAliveIdlers()
    {
        for (const int socket : m_sockets)
            ::close(socket);
    }
    int replied() const { return m_replied; }

    // Waits until the server has closed every connection, running events meanwhile; the seconds that took.
    double secondsUntilClosed()
    {
        const Clock::time_point start = Clock::now();
        runWithEventsBeside([this] {
            std::vector<pollfd> open;
            for (const int socket : m_sockets)
                open.push_back({socket, POLLIN, 0});
            const Clock::time_point giveUp = Clock::now() + std::chrono::minutes(2);
            while (!open.empty() && Clock::now() < giveUp) {
                if (::poll(open.data(), open.size(), 1000) <= 0)
                    continue;
                std::erase_if(open, [](const pollfd &entry) {
                    char byte;
                    return entry.revents != 0 && ::recv(entry.fd, &byte, 1, MSG_DONTWAIT) <= 0;
                });
            }
            if (!open.empty())
                qFatal("%zu kept-alive connections still open after two minutes", open.size());
        });
        return secondsBetween(start, Clock::now());
    }

private:
    std::vector<int> m_sockets;
    int m_replied = 0;
};

// Connections from 127.0.0.2 and the next addresses, in turn, that each send one byte of a never-ending request
// head every 5 s, on a thread of their own; one that the server closes is opened again at once.
class TrickleFlood final
{
public:
    TrickleFlood(quint16 port, int count, int addresses)
        : m_port(port)
        , m_addresses(addresses)
        , m_sockets(std::size_t(count), -1)
        , m_thread([this] { run(); })
    {
    }
    ~TrickleFlood()
    {
        m_stop = true;
        m_thread.join();
        for (const int socket : m_sockets)
            if (socket >= 0)
                ::close(socket);
    }
    int reopened() const { return m_reopened; }

private:
    void run()
    {
        static const QByteArray head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Trickle: ";
        const Clock::time_point start = Clock::now();
        std::vector<qsizetype> sent(m_sockets.size(), 0);
        std::vector<Clock::time_point> due(m_sockets.size(), start);
        for (std::size_t i = 0; i < m_sockets.size(); ++i)
            due[i] = start + std::chrono::milliseconds(5000 * i / m_sockets.size()); // spread over 5 s
        while (!m_stop) {
            const Clock::time_point now = Clock::now();
            for (std::size_t i = 0; i < m_sockets.size() && !m_stop; ++i) {
                char byte;
                if (m_sockets[i] >= 0 && ::recv(m_sockets[i], &byte, 1, MSG_DONTWAIT) == 0) {
                    ::close(m_sockets[i]);
                    m_sockets[i] = -1;
                    ++m_reopened;
                }
                if (m_sockets[i] < 0) {
                    m_sockets[i] = connectFrom(i, m_addresses, m_port, SOCK_NONBLOCK);
                    sent[i] = 0;
                }
                if (m_sockets[i] >= 0 && now >= due[i]) {
                    const char next = sent[i] < head.size() ? head[sent[i]] : 'a';
                    if (::send(m_sockets[i], &next, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                        ++sent[i];
                    due[i] = now + std::chrono::seconds(5);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    const quint16 m_port;
    const int m_addresses;
    std::vector<int> m_sockets;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_reopened{0};
    std::thread m_thread;
};

void slowConnections(const KSTMoviePtr &movie)
{
    constexpr int kFetches = 20;
    constexpr int kFlood = 2000;
    // The server's total, from addresses under its per-address cap.
    constexpr int kKeptAlive = 512;
    constexpr int kKeptAliveAddresses = 16;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &limit);
    std::unique_ptr<KSTPlaybackSession> session = loopbackSession(movie);
    const quint16 port = quint16(session->serverPort());
    wholeBody(port, "/stream/0/0.ts"); // made once; served from the cache from now on
    // Seconds of each fetch that succeeded, and how many failed.
    struct Fetches
    {
        std::vector<double> seconds;
        int failed = 0;
    };
    const auto fetchInto = [&](Fetches &fetches, const QByteArray &path) {
        if (const std::optional<double> seconds = fetchSeconds(port, path))
            fetches.seconds.push_back(*seconds);
        else
            ++fetches.failed;
    };
    const auto fetchAll = [&] {
        Fetches playlist, segment;
        for (int i = 0; i < kFetches; ++i) {
            fetchInto(playlist, "/");
            fetchInto(segment, "/stream/0/0.ts");
        }
        return std::pair(playlist, segment);
    };
    const auto worst = [](const std::vector<double> &values) {
        return values.empty() ? std::nan("") : *std::max_element(values.begin(), values.end());
    };
    const auto middle = [](const std::vector<double> &values) {
        return values.empty() ? std::nan("") : median(values);
    };
    // Runs events for `milliseconds`.
    const auto waitWithEvents = [](int milliseconds) {
        QEventLoop wait;
        QTimer::singleShot(milliseconds, &wait, &QEventLoop::quit);
        wait.exec();
    };
    // The encoder runs several segments ahead of the first request, which takes long on a busy machine: idle is once
    // they are made and held, when resident memory has not grown for 10 s (at most two minutes).
    for (int stable = 0, waited = 0; stable < 10 && waited < 120; ++waited) {
        const long before = threadsAndMemory().second;
        waitWithEvents(1000);
        stable = threadsAndMemory().second > before ? 0 : stable + 1;
    }
    const auto idle = threadsAndMemory();
    // Threads and resident memory idle, with the load, and 60 s after it ended, against idle.
    const auto printMemory = [&idle](const char *load, std::pair<int, long> loaded, std::pair<int, long> after) {
        std::printf("%s; threads %d idle, %d loaded, %d 60 s after; resident %ld KiB idle, %ld loaded, %ld 60 s after "
                    "(%+.0f %%, target within 20 %%)\n",
                    load, idle.first, loaded.first, after.first, idle.second, loaded.second, after.second,
                    100.0 * double(after.second - idle.second) / double(idle.second));
        std::fflush(stdout);
    };
    const auto [quietPlaylist, quietSegment] = fetchAll();
    for (const int addresses : {1, 16}) {
        std::pair<int, long> flooded;
        Fetches floodPlaylist, floodSegment;
        int reopened = 0;
        {
            const TrickleFlood flood(port, kFlood, addresses);
            // Let the flood reach its size and the first head deadlines pass.
            waitWithEvents(15000);
            std::tie(floodPlaylist, floodSegment) = fetchAll();
            flooded = threadsAndMemory();
            reopened = flood.reopened();
        }
        waitWithEvents(60000);
        const auto after = threadsAndMemory();
        for (const auto &[name, quiet, flood] : {std::tuple("master playlist", quietPlaylist, floodPlaylist),
                                                 std::tuple("segment 0", quietSegment, floodSegment)}) {
            std::printf("slow connections from %2d address%s, %-15s median %7.4f s, worst %7.4f s, %d of %d failed; "
                        "no flood %7.4f s, worst %7.4f s; ratio %5.2f (target <= 2.00, worst < 1 s)\n",
                        addresses, addresses == 1 ? "  " : "es", name, middle(flood.seconds), worst(flood.seconds),
                        flood.failed, kFetches, middle(quiet.seconds), worst(quiet.seconds),
                        middle(flood.seconds) / middle(quiet.seconds));
        }
        printMemory(qPrintable(QStringLiteral("slow connections from %1 address%2, %3 closed by the server and opened "
                                              "again")
                                   .arg(addresses, 2)
                                   .arg(addresses == 1 ? "  " : "es")
                                   .arg(reopened)),
                    flooded, after);
    }
    // As many connections as the server takes, each with one reply, then silent until the server closes them.
    std::pair<int, long> held;
    double closedAfter = 0;
    int replied = 0;
    {
        KeepAliveIdlers idlers(port, "/stream/0/0.ts", kKeptAlive, kKeptAliveAddresses);
        held = threadsAndMemory();
        replied = idlers.replied();
        closedAfter = idlers.secondsUntilClosed();
    }
    waitWithEvents(60000);
    printMemory(qPrintable(QStringLiteral("kept-alive idle connections, %1 of %2 replied, closed by the server %3 s "
                                          "after")
                               .arg(replied)
                               .arg(kKeptAlive)
                               .arg(closedAfter, 0, 'f', 1)),
                held, threadsAndMemory());
}

// The server's own CPU time per MB of segment 0 served whole, from making the session (movie loaded beforehand) until
// the client has it, less the client's thread; the encoder's processes are not the server's.
double sessionCpuPerMB(const KSTMoviePtr &movie)
{
    const double before = processCpuSeconds();
    std::unique_ptr<KSTPlaybackSession> session = loopbackSession(movie);
    double fetching = 0;
    const std::optional<QByteArray> body =
        fetchWhole(quint16(session->serverPort()), "/stream/0/0.ts", true, &fetching);
    const double used = processCpuSeconds() - before - fetching;
    if (!body || body->isEmpty())
        qFatal("no segment 0");
    return used / (double(body->size()) / 1e6);
}

// Stock ffmpeg making the same 5 s into an MPEG-TS file with the session's codec settings: from spawn to exit
// (spawned as the session spawns its encoder, so that both pay the same for it), and its whole CPU time per MB as
// its own -benchmark tells.
struct StockSegment
{
    double seconds = 0;
    double cpuPerMB = 0;
};

StockSegment stockFirstSegment(const QString &clip, bool copy)
{
    QTemporaryDir folder;
    const QString output = folder.filePath(QStringLiteral("s0.ts"));
    const auto process = KSTProcess::create(QStringLiteral("/usr/bin/ffmpeg"),
                                            QStringList{"-nostdin", "-benchmark", "-i", clip, "-t", "5"}
                                                << stockCodecArguments(copy) << "-f"
                                                << "mpegts" << output);
    process->setStandardError(KSTProcess::Output::Collect);
    const Clock::time_point start = Clock::now();
    const int launchError = process->launch();
    const KSTProcessResult result = process->waitUntilFinished();
    const double seconds = secondsBetween(start, Clock::now());
    const QString log = QString::fromUtf8(result.standardError);
    const QRegularExpressionMatch times =
        QRegularExpression(QStringLiteral("bench: utime=([0-9.]+)s stime=([0-9.]+)s")).match(log);
    if (launchError != 0 || result.status != 0 || !times.hasMatch())
        qFatal("the reference ffmpeg failed: %s", qPrintable(log));
    return {seconds,
            (times.captured(1).toDouble() + times.captured(2).toDouble()) / (double(QFileInfo(output).size()) / 1e6)};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    KSTProcess::ignoreSigpipe();
    qputenv("KESTRO_TOOLS_DIR", KST_TOOLS_DIR);
    KSTUserDefaults &defaults = settings();
    if (!KSTShippedDefaults::registerIn(defaults))
        qFatal("the shipped defaults are missing");

    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const bool highRateRow = QStringLiteral("copy at 80 Mbit/s").contains(only);
    const QString clip = makeBenchClip(QStringLiteral(KST_BENCH_DATA_DIR));
    // Made before any movie of its folder is loaded: the watch on a loaded movie's folder would still be telling of
    // the new clip's arrival when the clip is loaded.
    const QString highRateClip = highRateRow ? makeHighRateClip(QStringLiteral(KST_BENCH_DATA_DIR)) : QString();
    const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(clip));
    KSTError error;
    if (!movie || !KSTMovieLoader(*movie).loadWithError(defaults, &error))
        qFatal("loading the clip failed: %s", qUtf8Printable(error.localizedDescription()));

    const auto stampedLines = std::make_shared<StampedLines>();
    KSTLogger::shared().addSink(stampedLines);
    if (KSTBenchDryRun::requested(argc, argv))
        return 0;

    for (const bool copy : {false, true}) {
        defaults.registerDefaults({{KSTCommandSettingsKeys::TranscodeAllowH264Passthrough, copy}});
        for (const unsigned segment : {0u, 8u}) {
            const QString name = QStringLiteral("start %1, segment %2").arg(copy ? "copy" : "transcode").arg(segment);
            if (!name.contains(only))
                continue;
            std::vector<double> ours;
            std::vector<double> reference;
            for (int round = 0; round < kRounds; ++round) {
                ours.push_back(sessionStart(movie, segment).seconds);
                reference.push_back(referenceStart(clip, copy, segment));
            }
            const double oursMedian = median(ours);
            const double referenceMedian = median(reference);
            std::printf("%-28s %8.3f s, ffmpeg %8.3f s, ratio %5.2f\n", qPrintable(name), oursMedian, referenceMedian,
                        oursMedian / referenceMedian);
            // Separate rounds with the debug log on (as the application runs), so that the figure above is not
            // measured with it.
            std::vector<double> steps[Breakdown::Steps];
            KSTLog::globalLevel = KSTLogLevelDebug;
            for (int round = 0; round < kRounds; ++round) {
                const StartTiming timing = sessionStart(movie, segment);
                const Breakdown breakdown =
                    breakdownFromLog(stampedLines->take(), segment, timing.startMs, timing.arrivedMs);
                for (int step = 0; step < Breakdown::Steps; ++step)
                    steps[step].push_back(breakdown.seconds[step]);
            }
            KSTLog::globalLevel = KSTLogLevelOff;
            std::printf("    breakdown, s:");
            for (int step = 0; step < Breakdown::Steps; ++step)
                std::printf(" %s %.3f%s", Breakdown::Names[step], median(steps[step]),
                            step + 1 < Breakdown::Steps ? "," : "\n");
            std::fflush(stdout);
        }
    }
    for (const bool copy : {false, true}) {
        const QString name = QStringLiteral("cpu per MB, %1").arg(copy ? "copy" : "transcode");
        if (!name.contains(only))
            continue;
        defaults.registerDefaults({{KSTCommandSettingsKeys::TranscodeAllowH264Passthrough, copy}});
        std::vector<double> ours, reference;
        for (int round = 0; round < kRounds; ++round) {
            ours.push_back(sessionCpuPerMB(movie));
            reference.push_back(stockFirstSegment(clip, copy).cpuPerMB);
        }
        std::printf("%-28s %8.2f ms/MB of segment 0 in the server, ffmpeg %8.2f ms/MB in all, ratio %5.2f (target <= "
                    "1.00)\n",
                    qPrintable(name), 1000 * median(ours), 1000 * median(reference), median(ours) / median(reference));
        std::fflush(stdout);
    }
    if (highRateRow) {
        const KSTMoviePtr highRate = KSTMovie::create(QUrl::fromLocalFile(highRateClip));
        if (!highRate || !KSTMovieLoader(*highRate).loadWithError(defaults, &error))
            qFatal("loading the 80 Mbit/s clip failed: %s", qUtf8Printable(error.localizedDescription()));
        defaults.registerDefaults({{KSTCommandSettingsKeys::TranscodeAllowH264Passthrough, true}});
        std::vector<double> ours, reference, oursCpu, referenceCpu;
        // More rounds than the others: a round is short, and its figures vary more with the machine's other work.
        for (int round = 0; round < 3 * kRounds; ++round) {
            // Separate sessions for the two figures: the CPU figure's client keeps the body, which takes time.
            ours.push_back(sessionWholeSegment(highRate));
            oursCpu.push_back(sessionCpuPerMB(highRate));
            const StockSegment stock = stockFirstSegment(highRateClip, true);
            reference.push_back(stock.seconds);
            referenceCpu.push_back(stock.cpuPerMB);
        }
        std::printf("%-28s %8.3f s to the last byte of segment 0, ffmpeg %8.3f s, ratio %5.2f (target <= 1.20)\n",
                    "copy at 80 Mbit/s", median(ours), median(reference), median(ours) / median(reference));
        std::printf("%-28s %8.2f ms/MB of segment 0 in the server, ffmpeg %8.2f ms/MB in all, ratio %5.2f (target <= "
                    "1.00)\n",
                    "cpu per MB, 80 Mbit/s", 1000 * median(oursCpu), 1000 * median(referenceCpu),
                    median(oursCpu) / median(referenceCpu));
        std::fflush(stdout);
    }
    defaults.registerDefaults({{KSTCommandSettingsKeys::TranscodeAllowH264Passthrough, false}});
    if (QStringLiteral("cached segment").contains(only))
        compareWithNginx(movie);
    if (QStringLiteral("slow connections").contains(only))
        slowConnections(movie);
    return 0;
}
