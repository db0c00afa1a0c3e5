// Compares how soon a playback session serves a segment with how soon stock ffmpeg's HLS muxer makes its first
// one, on a 60-s 1280x720 H.264 + AAC clip. Each figure is the median of three alternating rounds.
//   1. start (transcode and copy mode): from making the session (movie loaded beforehand) to the first byte of
//      segment 0, and, on a fresh session, of segment 8 requested first; against `ffmpeg -f hls -hls_time 5` with
//      the same codec settings, from spawn until its first segment is complete (`-ss 40` before `-i` for the
//      seek). Target <= 1.2.
// Measure a build configured with -DKST_SANITIZE=OFF.

#include "../BenchClip.h"
#include "command/KSTFFMPEGTaskFactory.h"
#include "loading/KSTMovieLoader.h"
#include "streaming/KSTPlaybackSession.h"
#include "util/KSTError.h"
#include "util/KSTProcess.h"
#include "util/KSTUserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 3;

double secondsBetween(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double>(end - start).count();
}

// GETs `path` from 127.0.0.1:`port` on its own thread (the session answers on the main thread, which keeps
// running its events meanwhile); the moment the first body byte arrived.
Clock::time_point firstBodyByte(quint16 port, const QByteArray &path)
{
    std::atomic<bool> done{false};
    Clock::time_point arrived{};
    std::thread client([&] {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            qFatal("cannot connect to the session's server");
        const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(socket, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
            qFatal("cannot send the request");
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
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    client.join();
    return arrived;
}

double sessionStart(const KSTMoviePtr &movie, unsigned segment)
{
    const Clock::time_point start = Clock::now();
    KSTError error;
    std::unique_ptr<KSTPlaybackSession> session =
        KSTPlaybackSession::initWithMovie(movie, &error, {QHostAddress(QHostAddress::LocalHost), 0});
    if (!session)
        qFatal("no session: %s", qUtf8Printable(error.localizedDescription()));
    const Clock::time_point arrived =
        firstBodyByte(quint16(session->serverPort()), QByteArray("/stream/0/") + QByteArray::number(segment) + ".ts");
    session.reset();
    return secondsBetween(start, arrived);
}

// Stock ffmpeg's HLS muxer with the session's codec settings for this clip: spawn until the playlist names its
// first segment, which it writes once that segment is complete.
double referenceStart(const QString &clip, bool copy, unsigned segment)
{
    QTemporaryDir folder;
    QStringList arguments = {"-nostdin", "-v", "error"};
    if (segment > 0)
        arguments << "-ss" << QString::number(segment * 5);
    arguments << "-i" << clip;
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
              << "4"
              << "-f"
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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qputenv("KESTRO_TOOLS_DIR", KST_TOOLS_DIR);
    KSTUserDefaults &defaults = KSTUserDefaults::standard();
    defaults.registerDefaultsFromPropertyList(QStringLiteral(":/Defaults.plist"));

    const QString clip = makeBenchClip(QStringLiteral(KST_BENCH_DATA_DIR));
    const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(clip));
    KSTError error;
    if (!movie || !KSTMovieLoader(*movie).loadWithError(&error))
        qFatal("loading the clip failed: %s", qUtf8Printable(error.localizedDescription()));

    std::printf("%-28s %10s %10s %8s\n", "figure", "session s", "ffmpeg s", "ratio");
    for (const bool copy : {false, true}) {
        defaults.registerDefaults({{KSTFFMPEGTaskFactory::AllowH264PassthroughKey, copy}});
        for (const unsigned segment : {0u, 8u}) {
            std::vector<double> ours;
            std::vector<double> reference;
            for (int round = 0; round < kRounds; ++round) {
                ours.push_back(sessionStart(movie, segment));
                reference.push_back(referenceStart(clip, copy, segment));
            }
            const double oursMedian = median(ours);
            const double referenceMedian = median(reference);
            const QString name = QStringLiteral("start %1, segment %2").arg(copy ? "copy" : "transcode").arg(segment);
            std::printf("%-28s %10.3f %10.3f %8.2f\n", qPrintable(name), oursMedian, referenceMedian,
                        oursMedian / referenceMedian);
            std::fflush(stdout);
        }
    }
    return 0;
}
