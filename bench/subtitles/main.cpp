// Subtitle loading against stock ffmpeg, both measured in this run:
// 1. whole track: a 2-h, 1,500-cue SRT file loaded into complete WebVTT, against ffmpeg converting the file to
//    WebVTT read to its end;
// 2. first window of an embedded track on slow storage: a 30-min Matroska file with an SRT stream served over
//    loopback HTTP at 20 MB/s, the time until a wait for the cues before 10 s is answered, against ffmpeg
//    extracting the whole stream from the same server.
// Prints the median of each and their ratio.

#include "../BenchDryRun.h"
#include "media/KSTSubtitleTrack.h"
#include "media/KSTURLReference.h"
#include "streaming/KSTWebVTTLoadOperation.h"
#include "util/KSTOperationQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <condition_variable>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kRuns = 5;
constexpr double kServedBytesPerSecond = 20e6;

QString srtTime(double seconds)
{
    // The value is truncated to whole milliseconds. For example, 3725.5 s gives 3725500 ms, which
    // prints as "01:02:05,500".
    const qint64 ms = qint64(seconds * 1000);
    return QString::asprintf("%02lld:%02lld:%02lld,%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

// Evenly spread cues of one or two lines over the duration.
QByteArray makeSRT(int cueCount, double duration)
{
    QByteArray srt;
    // For 1500 cues over 7200 s the step is 4.8 s, and each cue lasts 0.8 × 4.8 = 3.84 s, leaving
    // a gap before the next.
    const double step = duration / cueCount;
    for (int i = 0; i < cueCount; ++i) {
        const double start = i * step;
        srt += QString::number(i + 1).toUtf8() + '\n';
        srt += (srtTime(start) + " --> " + srtTime(start + step * 0.8) + '\n').toUtf8();
        srt += QStringLiteral("Line %1 of the subtitles, with some words <i>in italics</i>\n").arg(i).toUtf8();
        // Cues 0, 3, 6 and so on get a second line with a bare '&', so both cue sizes occur.
        if (i % 3 == 0)
            srt += "and a second line & more\n";
        srt += '\n';
    }
    return srt;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // With kRuns = 5, index 2 is the middle value.
    return values[values.size() / 2];
}

bool runFFmpeg(const QStringList &arguments)
{
    QProcess ffmpeg;
    // -y lets ffmpeg overwrite an existing output file.
    ffmpeg.start(QStringLiteral("/usr/bin/ffmpeg"), QStringList{"-v", "error", "-y"} + arguments);
    ffmpeg.waitForFinished(-1);
    if (ffmpeg.exitCode() != 0)
        std::fprintf(stderr, "ffmpeg failed: %s\n", ffmpeg.readAllStandardError().constData());
    return ffmpeg.exitCode() == 0;
}

// Seconds until stock ffmpeg has written all of its output.
double timeFFmpegToEnd(const QStringList &arguments)
{
    QElapsedTimer clock;
    clock.start();
    QProcess ffmpeg;
    // The clock starts before the launch, so the figure includes starting ffmpeg.
    ffmpeg.start(QStringLiteral("/usr/bin/ffmpeg"), QStringList{"-v", "error", "-nostdin"} + arguments);
    qint64 bytes = 0;
    // Reading as data arrives keeps the pipe from filling and stalling ffmpeg. waitForReadyRead
    // returns false once the process has ended.
    while (ffmpeg.waitForReadyRead(-1))
        bytes += ffmpeg.readAllStandardOutput().size();
    ffmpeg.waitForFinished(-1);
    // This picks up anything that arrived between the last ready-read and the exit.
    bytes += ffmpeg.readAllStandardOutput().size();
    if (bytes == 0)
        std::fprintf(stderr, "ffmpeg wrote nothing\n");
    return clock.nsecsElapsed() / 1e9;
}

// A loopback HTTP server for one file, with byte ranges, sending at a network share's pace. One thread per
// connection, closed after its reply.
class ThrottledFileServer
{
public:
    explicit ThrottledFileServer(QByteArray contents)
        : m_contents(std::move(contents))
    {
        // The port left at 0 after value-initialisation lets the kernel pick a free loopback port,
        // and getsockname reads it back.
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        listen(m_listener, 16);
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        // The acceptor starts last, after m_port and the listener are set.
        m_acceptor = std::thread([this] { acceptConnections(); });
    }

    ~ThrottledFileServer()
    {
        // Shutting down the listener makes the blocked accept4 fail, so the acceptor returns and
        // can be joined. Joining it first means no connection thread is added while m_connections
        // is walked.
        shutdown(m_listener, SHUT_RDWR);
        close(m_listener);
        m_acceptor.join();
        for (std::thread &connection : m_connections)
            connection.join();
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/movie.mkv").arg(m_port); }

private:
    void acceptConnections()
    {
        for (;;) {
            // A negative result, as after shutdown, ends the acceptor.
            const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return;
            // Each connection gets its own thread, and the threads are kept until the server is
            // destroyed.
            m_connections.emplace_back([this, connection] { serve(connection); });
        }
    }

    void serve(int connection)
    {
        QByteArray request;
        char buffer[4096];
        // Only the headers are read; any request body is ignored.
        while (!request.contains("\r\n\r\n")) {
            const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) {
                close(connection);
                return;
            }
            request.append(buffer, got);
        }
        qint64 first = 0;
        const qsizetype range = request.indexOf("Range: bytes=");
        if (range >= 0)
            first = request.mid(range + 13, request.indexOf('-', range + 13) - range - 13).toLongLong();
        // A start past the end is clamped, which gives an empty body.
        first = std::min<qint64>(first, m_contents.size());
        const qint64 size = m_contents.size();
        QByteArray header = range >= 0 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
        header += "Content-Type: video/x-matroska\r\nAccept-Ranges: bytes\r\nConnection: close\r\n";
        header += "Content-Length: " + QByteArray::number(size - first) + "\r\n";
        if (range >= 0)
            header += "Content-Range: bytes " + QByteArray::number(first) + '-' + QByteArray::number(size - 1) + '/'
                + QByteArray::number(size) + "\r\n";
        header += "\r\n";
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
        send(connection, header.constData(), header.size(), MSG_NOSIGNAL);

        QElapsedTimer clock;
        clock.start();
        constexpr qint64 kChunk = 64 * 1024;
        for (qint64 sent = 0; first + sent < size;) {
            // `due` is the byte count allowed so far; 0.25 s after the headers it is 5,000,000.
            const qint64 due = qint64(kServedBytesPerSecond * clock.nsecsElapsed() / 1e9);
            // Ahead of schedule, the thread sleeps 1 ms and checks again.
            if (sent >= due) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            // At most 64 KiB, or what remains, is sent at a time.
            const qint64 length = std::min({kChunk, size - first - sent, due - sent + kChunk});
            const ssize_t written = send(connection, m_contents.constData() + first + sent, length, MSG_NOSIGNAL);
            // An error or a vanished client ends the reply.
            if (written <= 0)
                break;
            sent += written;
        }
        close(connection);
    }

    QByteArray m_contents;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_acceptor;
    std::vector<std::thread> m_connections; // touched by the acceptor thread only, then by the destructor
};

// The whole track's file: 1,500 cues over 2 h.
QString writeWholeTrack(const QTemporaryDir &folder)
{
    // The returned path is valid only while `folder` exists.
    const QString path = folder.filePath("whole.srt");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(makeSRT(1500, 2 * 3600));
    return path;
}

void benchWholeTrack(const QString &path, KSTOperationQueue &queue)
{
    std::vector<double> ours, reference;
    qsizetype webVTTBytes = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer clock;
        clock.start();
        // A fresh operation each run, and the clock includes creating and queuing it.
        auto operation = std::make_shared<KSTWebVTTLoadOperation>(KSTURLReference::create(QUrl::fromLocalFile(path)));
        queue.addOperation(operation);
        operation->waitUntilFinished();
        // The size from the last run is kept for the printed line.
        webVTTBytes = operation->webVTT()->webVTTData().size();
        ours.push_back(clock.nsecsElapsed() / 1e9);
        // ffmpeg runs right after the load operation in each run.
        reference.push_back(timeFFmpegToEnd({"-i", path, "-f", "webvtt", "pipe:1"}));
    }
    std::printf("whole track (1500 cues, %lld bytes of WebVTT): load operation %.3f s, ffmpeg to WebVTT %.3f s, "
                "ratio %.2f (target <= 1.5)\n",
                static_cast<long long>(webVTTBytes), median(ours), median(reference), median(ours) / median(reference));
}

void benchFirstWindow(const QTemporaryDir &folder, KSTOperationQueue &queue)
{
    const QString srt = folder.filePath("movie.srt");
    QFile file(srt);
    file.open(QIODevice::WriteOnly);
    // 360 cues over 1800 s makes one cue every 5 s.
    file.write(makeSRT(360, 1800));
    file.close();
    const QString movie = folder.filePath("movie.mkv");
    std::printf("making a 30-min movie...\n");
    std::fflush(stdout);
    // A constant 270 kb/s over 1800 s is about 60.75 MB of video, so the whole file takes about 3
    // s to serve at 20 MB/s. If ffmpeg fails, this figure is skipped after its error is printed.
    if (!runFFmpeg({"-f",       "lavfi", "-i",       "testsrc2=s=320x240:r=5:d=1800",
                    "-i",       srt,     "-map",     "0:v",
                    "-map",     "1:s",   "-c:v",     "mpeg4",
                    "-b:v",     "270k",  "-minrate", "270k",
                    "-maxrate", "270k",  "-bufsize", "540k",
                    "-c:s",     "srt",   movie}))
        return;
    QFile movieFile(movie);
    movieFile.open(QIODevice::ReadOnly);
    // The whole file is held in memory and served from there.
    ThrottledFileServer server(movieFile.readAll());

    std::vector<double> ours, reference;
    for (int run = 0; run < kRuns; ++run) {
        KSTTrackFields fields;
        fields.container = KSTURLReference::create(QUrl(server.url()));
        // Stream 1 is the subtitle stream, since the video is mapped first.
        fields.streamIndex = 1;
        std::mutex mutex;
        std::condition_variable answered;
        // The handler may run on another thread. So `done` is set under the mutex and waited for
        // with a predicate, which also covers an answer that arrives before the wait starts.
        bool done = false;
        QElapsedTimer clock;
        clock.start();
        auto operation = std::make_shared<KSTWebVTTLoadOperation>(KSTSubtitleTrack::create(fields, QSizeF(), 0));
        operation->addCompletionHandlerForCuesBeforeTime(10, [&] {
            std::lock_guard lock(mutex);
            done = true;
            answered.notify_all();
        });
        queue.addOperation(operation);
        {
            std::unique_lock lock(mutex);
            answered.wait(lock, [&] { return done; });
        }
        // This times the answer for the first window, not the operation's end.
        ours.push_back(clock.nsecsElapsed() / 1e9);
        // The operation is cancelled and waited for before the locals its handler refers to go
        // away and before ffmpeg uses the server.
        operation->cancel();
        operation->waitUntilFinished();
        // ffmpeg reads the same throttled server.
        reference.push_back(timeFFmpegToEnd({"-i", server.url(), "-map", "0:s:0", "-f", "srt", "pipe:1"}));
    }
    std::printf("first window (%.0f MB at 20 MB/s): cues before 10 s %.3f s, ffmpeg whole stream %.3f s, "
                "ratio %.3f (target <= 0.2)\n",
                movieFile.size() / 1e6, median(ours), median(reference), median(ours) / median(reference));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // The temporary folder holds both subtitle files and the movie, and is removed when main
    // returns.
    QTemporaryDir folder;
    KSTOperationQueue queue;
    const QString wholeTrack = writeWholeTrack(folder);
    // A dry run returns after the whole-track file is written, before anything is timed.
    if (KSTBenchDryRun::requested(argc, argv))
        return 0;
    benchWholeTrack(wholeTrack, queue);
    benchFirstWindow(folder, queue);
    return 0;
}
