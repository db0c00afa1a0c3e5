// Probes a generated 60-second, 18 MB faststart MP4 with KSTMediaProperties over HTTP from a loopback server that
// sends at 2 MB/s, once honouring byte ranges and once ignoring them (the whole file for every request, as some
// servers do); prints the medians of 3 runs each and their ratio. The server runs on the main thread, the probe on
// another.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <future>
#include <vector>

#include "../BenchDryRun.h"
#include "loading/KSTMediaProperties.h"
#include "util/KSTError.h"
#include "util/KSTProcess.h"

namespace {

constexpr int kRuns = 3;
// At 2 MiB per second in 20 ms ticks, each tick writes 2,097,152 × 20 / 1000 = 41,943 bytes, with
// integer division.
constexpr qsizetype kBytesPerSecond = 2 * 1024 * 1024;
constexpr int kTickMilliseconds = 20;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool makeMovie(const QString &path)
{
    // maxrate and bufsize hold the video near 2300 kbit/s, which keeps the file size steady.
    // +faststart places the MP4 index at the front, so a ranged probe can read it without fetching
    // the tail.
    const auto process =
        KSTProcess::create(QStringLiteral("/usr/bin/ffmpeg"),
                           {"-nostdin", "-v",      "error",     "-y",
                            "-f",       "lavfi",   "-i",        "testsrc2=size=1280x720:rate=25:duration=60",
                            "-f",       "lavfi",   "-i",        "sine=frequency=440:duration=60",
                            "-c:v",     "libx264", "-preset",   "ultrafast",
                            "-b:v",     "2300k",   "-maxrate",  "2300k",
                            "-bufsize", "4600k",   "-pix_fmt",  "yuv420p",
                            "-c:a",     "aac",     "-movflags", "+faststart",
                            path});
    process->setTimeout(std::chrono::minutes(5));
    process->launch();
    const KSTProcessResult result = process->waitUntilFinished();
    return result.ending == KSTProcessResult::Ending::Exited && result.status == 0;
}

// Serves one file at any path over HTTP/1.1, at most kBytesPerSecond per connection.
class ThrottledServer final : public QObject
{
public:
    ThrottledServer(QByteArray body, bool honoursRanges)
        : m_body(std::move(body))
        , m_honoursRanges(honoursRanges)
    {
        // Each accepted socket is parented to the server object and answered on every readyRead; a
        // disconnect schedules its deletion.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system pick a free port, which url() reads back. Any request path gets
        // the same body.
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/movie.mp4").arg(m_server.serverPort())); }

private:
    void answer(QTcpSocket *socket)
    {
        // Request bytes accumulate in a dynamic property across readyRead calls. Nothing is
        // answered until the blank line ending the headers arrives. Bytes after that line stay
        // stored as the start of the next request.
        QByteArray request = socket->property("request").toByteArray() + socket->readAll();
        const qsizetype headerEnd = request.indexOf("\r\n\r\n");
        socket->setProperty("request", request.mid(headerEnd < 0 ? 0 : headerEnd + 4));
        if (headerEnd < 0)
            return;
        // The defaults cover the whole body. With ranges honoured, "bytes=100-199" gives first
        // 100, last 199 and a Content-Length of 100, while "bytes=100-" keeps last at size-1. The
        // header name is matched case-insensitively, and 13 is the length of "range: bytes=".
        qsizetype first = 0, last = m_body.size() - 1;
        bool ranged = false;
        for (const QByteArray &line : request.left(headerEnd).split('\n')) {
            if (m_honoursRanges && line.toLower().startsWith("range: bytes=")) {
                const QList<QByteArray> bounds = line.trimmed().mid(13).split('-');
                first = std::min<qsizetype>(bounds.value(0).toLongLong(), m_body.size());
                if (!bounds.value(1).isEmpty())
                    last = std::min<qsizetype>(bounds.value(1).toLongLong(), m_body.size() - 1);
                ranged = true;
            }
        }
        // Only the range-honouring server sends 206 with Content-Range and advertises
        // Accept-Ranges. The other server answers 200 with the full body to every request.
        QByteArray head = ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
        if (m_honoursRanges)
            head += "Accept-Ranges: bytes\r\n";
        head += "Content-Type: video/mp4\r\nContent-Length: " + QByteArray::number(last - first + 1) + "\r\n";
        if (ranged)
            head += "Content-Range: bytes " + QByteArray::number(first) + "-" + QByteArray::number(last) + "/"
                + QByteArray::number(m_body.size()) + "\r\n";
        socket->write(head + "\r\n");
        // A new request on the same connection replaces what is left of the last one.
        delete socket->findChild<QTimer *>();
        auto *timer = new QTimer(socket);
        // The tick checks the guard before writing, in case the socket is gone. A spent range
        // yields a zero chunk, and the timer then deletes itself.
        QPointer<QTcpSocket> guarded(socket);
        connect(timer, &QTimer::timeout, socket, [this, guarded, timer, at = first, last]() mutable {
            // The last tick may send fewer than 41,943 bytes. At this rate, a body of about 18 MB
            // takes roughly nine seconds to send whole.
            const qsizetype chunk = std::min<qsizetype>(kBytesPerSecond * kTickMilliseconds / 1000, last + 1 - at);
            if (!guarded || chunk <= 0) {
                timer->deleteLater();
                return;
            }
            guarded->write(m_body.constData() + at, chunk);
            at += chunk;
        });
        timer->start(kTickMilliseconds);
    }

    QTcpServer m_server;
    QByteArray m_body;
    const bool m_honoursRanges;
};

// Milliseconds to probe `url`, the server answering on this thread meanwhile; negative when the probe failed.
double probeTime(const QUrl &url)
{
    QElapsedTimer timer;
    timer.start();
    // create returns only when probing is finished, and the server writes only while this thread
    // processes events. The probe therefore runs on an async thread.
    auto probed = std::async(std::launch::async, [url] {
        KSTError error;
        const auto properties = KSTMediaProperties::create(KSTURLReference::create(url), &error);
        return properties && !properties->videoTracks().isEmpty() && !properties->audioTracks().isEmpty();
    });
    // Polls the future without blocking and waits at most 10 ms per pass for socket events, so the
    // throttled writes keep flowing. The timer covers the whole probe.
    while (probed.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    // A result of -1 marks a failed probe, and main stops at the first negative time.
    return probed.get() ? timer.nsecsElapsed() / 1e6 : -1;
}

} // namespace

int main(int argc, char **argv)
{
    KSTProcess::ignoreSigpipe();
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("sixty.mp4"));
    QFile file(path);
    if (!makeMovie(path) || !file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "could not generate the movie\n");
        return 1;
    }
    const QByteArray body = file.readAll();
    // Both servers are listening before the dry-run check, so a dry run also exercises movie
    // generation and listening.
    ThrottledServer ranged(body, true), whole(body, false);
    if (KSTBenchDryRun::requested(argc, argv))
        return 0;

    std::vector<double> rangedTimes, wholeTimes;
    for (int run = 0; run < kRuns; ++run) {
        // Ranged and whole probes alternate within each run so drift over time affects both alike.
        rangedTimes.push_back(probeTime(ranged.url()));
        wholeTimes.push_back(probeTime(whole.url()));
        if (rangedTimes.back() < 0 || wholeTimes.back() < 0) {
            std::fprintf(stderr, "a probe failed\n");
            return 1;
        }
    }
    const double withRanges = median(rangedTimes);
    const double withoutRanges = median(wholeTimes);
    // Dividing by 1,048,576 reports sizes and rates in MiB, although the label prints MB.
    std::printf("movie: %.1f MB at %.1f MB/s\n", body.size() / 1048576.0, kBytesPerSecond / 1048576.0);
    std::printf("server honouring byte ranges: %.1f ms (median of %d)\n", withRanges, kRuns);
    std::printf("server ignoring byte ranges: %.1f ms\n", withoutRanges);
    std::printf("ratio ignoring/honouring: %.2f (target <= 1.5)\n", withoutRanges / withRanges);
    return 0;
}
