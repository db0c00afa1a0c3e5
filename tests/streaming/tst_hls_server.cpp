/*
 * Exercises the HLS server end to end over real sockets. Before each test, init creates a
 * FakeHlsDataSource and a KSTHLSServer listening on localhost. Requests go out through the HTTP
 * client helpers (fetch, CurlRun), and each reply's status, headers and body are checked. The
 * fake's log shows which questions reached the data source and in what order. The tests cover the
 * URL space, playlist texts derived from durations, byte ranges, keep-alive, data-source failures,
 * a busy main thread, stopping mid-request, logging, socket options and slow-trickling clients.
 * cleanup destroys the server before its data source, under a Watchdog, so a stop that hangs
 * aborts with the name of the step.
 */
#include "../support/LogCapture.h"
#include "FakeHlsDataSource.h"
#include "HttpTestClient.h"

#include "streaming/KSTHLSServer.h"
#include "streaming/KSTMainThreadBridge.h"
#include "util/KSTInternalInconsistencyException.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <QTest>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// This is the master playlist the fake gives with its default setup: stream variants 0 and 1 plus
// an I-frame stream. Tests compare whole bodies against it.
const QByteArray MasterPlaylist =
    "#EXTM3U\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",LANGUAGE=\"und\",NAME=\"Original Audio\",DEFAULT=YES,AUTOSELECT=YES\n"
    "#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=20000000,CODECS=\"mp4a.69,avc1.640028\",AUDIO=\"audio\"\n"
    "/stream/0.m3u8\n"
    "#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=20000000,CODECS=\"ac-3,avc1.640028\",AUDIO=\"audio\"\n"
    "/stream/1.m3u8\n"
    "#EXT-X-I-FRAME-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=20000000,CODECS=\"avc1.640028\",URI=\"/iframes.m3u8\"\n";

// These lines follow the target duration line in every non-empty media playlist below.
const QByteArray MediaHead = "#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-ALLOW-CACHE:YES\n#EXT-X-MEDIA-SEQUENCE:0\n";

// Aborts the test program when a step that must end does not (a deadlock would otherwise only show as the
// test's time-out, without saying where).
class Watchdog final
{
public:
    // The thread waits up to 30 s for m_done; if the destructor has not set it by then, qFatal
    // ends the process and names the step.
    explicit Watchdog(const char *step)
        : m_thread([this, step] {
            std::unique_lock lock(m_mutex);
            if (!m_ended.wait_for(lock, std::chrono::seconds(30), [this] { return m_done; }))
                qFatal("Hung: %s", step);
        })
    {
    }
    // m_done is set under the lock and the wait uses a predicate, so a notify sent before the
    // thread starts waiting is not lost. The join keeps the thread from outliving the members it
    // uses.
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ended.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    // m_thread is declared last, so the mutex, condition variable and flag it uses are already
    // constructed when the thread starts.
    std::thread m_thread;
};

} // namespace

class HLSServerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void servesURLSpace_data();
    void servesURLSpace();
    void playlistTexts_data();
    void playlistTexts();
    void unusableDurationsAnswer404_data();
    void unusableDurationsAnswer404();
    void masterPlaylistFollowsTheDataSource();
    void iFramesOnlyWhenOffered();
    void byteRanges_data();
    void byteRanges();
    void keepsConnectionsAlive();
    void clampedRangeClosesTheConnection();
    void oneRequestAtATime();
    void failuresOfTheDataSource_data();
    void failuresOfTheDataSource();
    void playlistRequestsGiveUpOnABusyMainThread_data();
    void playlistRequestsGiveUpOnABusyMainThread();
    void dataSourceDestroyedMidRequest();
    void stopWhileRequestsAreInFlight();
    void logsRequestsEscaped();
    void startsOnEveryInterface();
    void startsWithoutLibraryWarnings();
    void failsToStartOnATakenPort();
    void typeOfServiceKeepsDSCPBits();
    void marksConnectionsAsVideo_data();
    void marksConnectionsAsVideo();
    void bridgeRefusesTheMainThread();
    void tricklingConnectionsCannotLockOthersOut_data();
    void tricklingConnectionsCannotLockOthersOut();
    void oneMainThreadTurnPerRequest_data();
    void oneMainThreadTurnPerRequest();

private:
    HttpReply get(const QByteArray &target, const QStringList &extra = {});
    // This is only valid after init has started m_server, because it reads the listening port.
    QString root() const { return QString("http://127.0.0.1:%1/").arg(m_server->listeningPort()); }

    // The temporary directory lives for the whole test case because XDG_CONFIG_HOME keeps pointing
    // at it.
    QTemporaryDir m_configHome;
    std::unique_ptr<FakeHlsDataSource> m_dataSource;
    std::unique_ptr<KSTHLSServer> m_server;
};

void HLSServerTest::initTestCase()
{
    // Keep the application's settings away from the user's.
    QVERIFY(m_configHome.isValid());
    // This runs before init creates any server, so the server's settings are read from the
    // temporary directory.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome.path()));
}

void HLSServerTest::init()
{
    m_dataSource = std::make_unique<FakeHlsDataSource>();
    m_server = std::make_unique<KSTHLSServer>();
    // The server gets a raw pointer; the test keeps ownership in m_dataSource and decides when the
    // source is destroyed.
    m_server->setDataSource(m_dataSource.get());
    KSTError error;
    // No port is given, and the next check relies on start choosing a nonzero one.
    QVERIFY2(m_server->start(&error, QHostAddress::LocalHost), qPrintable(error.debugDescription()));
    QVERIFY(m_server->listeningPort() != 0);
}

void HLSServerTest::cleanup()
{
    Watchdog watchdog("server stop in cleanup");
    // The server goes first, so any stop work it does still finds its data source alive.
    m_server.reset();
    m_dataSource.reset();
}

HttpReply HLSServerTest::get(const QByteArray &target, const QStringList &extra)
{
    // The target is passed as a separate client option so its bytes reach the request line as
    // written, without being normalized; root() only supplies host and port. Options in extra come
    // first.
    return fetch(extra + QStringList{"--request-target", QString::fromUtf8(target), root()});
}

void HLSServerTest::servesURLSpace_data()
{
    QTest::addColumn<QStringList>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    // Shortfall::None keeps the fake's normal data answers.
    QTest::addColumn<KSTHLSData::Shortfall>("answer"); // what the data source answers data requests with

    const QByteArray playlist = "application/vnd.apple.mpegurl";
    const auto row = [](const char *name, QStringList method, QByteArray target, int status, QByteArray type = {},
                        QByteArray body = {}, KSTHLSData::Shortfall answer = KSTHLSData::Shortfall::None) {
        QTest::newRow(name) << method << target << status << type << body << answer;
    };
    // A segment that cannot be made is never an empty 200: 503 when a new try may succeed (the encoder was killed,
    // or failed after segments of its own, and restarts), 500 when it cannot (the encoder fails from the segment
    // on, the movie is truncated), 404 when the movie is gone (deleted, or a folder in its place).
    using Shortfall = KSTHLSData::Shortfall;
    // With the fake's defaults, stream 0 has entries 0 to 2, subtitle track 1 has entries 0 and 1,
    // and i-frames run 0 to 4; the rows below rely on these bounds.
    row("ts, encoder killed", {}, "/stream/0/1.ts", 503, {}, {}, Shortfall::Unavailable);
    row("ts, encoder fails", {}, "/stream/0/1.ts", 500, {}, {}, Shortfall::Failed);
    row("ts, movie gone", {}, "/stream/0/1.ts", 404, {}, {}, Shortfall::Missing);
    row("iframe, encoder killed", {}, "/iframes/2.ts", 503, {}, {}, Shortfall::Unavailable);
    row("iframe, encoder fails", {}, "/iframes/2.ts", 500, {}, {}, Shortfall::Failed);
    row("iframe, movie gone", {}, "/iframes/2.ts", 404, {}, {}, Shortfall::Missing);
    row("webvtt, cues cannot be read", {}, "/subtitles/1/0.vtt", 500, {}, {}, Shortfall::Failed);
    row("master", {}, "/", 200, playlist, MasterPlaylist);
    row("query appended", {}, "/stream/0.m3u8?x=1", 404);
    // The target has no dot, yet it still routes to the i-frame playlist, matching the route table
    // test.
    row("dot is any character", {}, "/iframesXm3u8", 200, playlist);
    row("whole track", {}, "/subtitles/3", 200, "text/vtt", "track 3");
    row("whole track, slash", {}, "/subtitles/3/", 200, "text/vtt", "track 3");
    row("subtitle playlist", {}, "/subtitles/3.m3u8", 200, playlist);
    row("webvtt segment", {}, "/subtitles/1/0.vtt", 200, "text/vtt", "vtt 1 0");
    row("ts segment", {}, "/stream/1/2.ts", 200, "video/MP2T", "ts 1 2");
    row("ts past the end", {}, "/stream/0/3.ts", 404);
    row("playlist of a variant not offered", {}, "/stream/9.m3u8", 404);
    row("ts of a variant not offered", {}, "/stream/9/1.ts", 404);
    row("webvtt last entry", {}, "/subtitles/1/1.vtt", 200, "text/vtt", "vtt 1 1");
    row("webvtt past the end", {}, "/subtitles/1/2.vtt", 404);
    row("webvtt far past the end", {}, "/subtitles/0/99999999999.vtt", 404);
    row("iframe segment", {}, "/iframes/4.ts", 200, "video/MP2T", "iframe 4");
    row("iframe past the end", {}, "/iframes/5.ts", 404);
    row("iframe far past the end", {}, "/iframes/1000000.ts", 404);
    row("slash for dot, segment", {}, "/stream/5/3/ts", 404);
    row("slash for dot, playlist", {}, "/stream/7/m3u8", 404);
    row("overflowing number", {}, "/stream/99999999999999999999/0.ts", 404);
    row("arabic-indic digit", {}, "/stream/\xd9\xa0/0.ts", 404);
    row("8 KB target", {}, "/stream/0/" + QByteArray(8192, '0') + "x.ts", 404);
    // A known target with a method other than GET gets 405, while an unknown target gets 404
    // whatever the method, so the route is checked before the method.
    row("HEAD known", {"-I"}, "/", 405);
    row("POST known", {"--data", "x"}, "/", 405);
    row("HEAD unknown", {"-I"}, "/nope", 404);
    row("GET unknown", {}, "/nope", 404);
}

void HLSServerTest::servesURLSpace()
{
    QFETCH(QStringList, method);
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(KSTHLSData::Shortfall, answer);
    if (answer != KSTHLSData::Shortfall::None)
        m_dataSource->data = [answer](const QString &) { return KSTHLSData::failure(answer); };

    const HttpReply reply = get(target, method);
    QCOMPARE(reply.status, status);
    // Retry-After must be exactly "1" on a 503 and absent on every other status.
    QCOMPARE(reply.headers.value("retry-after"), status == 503 ? QByteArray("1") : QByteArray());
    if (answer != KSTHLSData::Shortfall::None) {
        QVERIFY(reply.body.isEmpty());
        return;
    }
    if (status == 200) {
        QCOMPARE(reply.headers.value("content-type"), contentType);
        QCOMPARE(reply.headers.value("access-control-allow-origin"), "*");
        // An empty expected body means only status and headers are checked, as for playlists whose
        // text depends on the duration.
        if (!body.isEmpty())
            QCOMPARE(reply.body, body);
    } else {
        QVERIFY(!reply.headers.contains("content-type"));
        QVERIFY(!reply.headers.contains("access-control-allow-origin"));
        QCOMPARE(reply.headers.value("allow"), status == 405 ? QByteArray("GET") : QByteArray());
        // A refused target never reaches the encoder or the cue reader.
        const QStringList dataRequests = m_dataSource->log.filter(
            QRegularExpression(QStringLiteral("^(ts \\d+ \\d+|vtt \\d+ \\d+|track \\d+|iframe \\d+)$")));
        QVERIFY2(dataRequests.isEmpty(), qPrintable(dataRequests.join(", ")));
    }
}

void HLSServerTest::playlistTexts_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("text");

    // Target duration 5 over 12.5 s gives entries of 5, 5 and 2.5. Stream 0 lists whole seconds,
    // so 2.5 rounds up to 3. Stream 1 adds a version line and lists fractions.
    QTest::newRow("12.5 s, stream 0") << 12.5 << QByteArray("/stream/0.m3u8")
                                      << "#EXTM3U\n#EXT-X-TARGETDURATION:5\n" + MediaHead
            + "#EXTINF:5,\n/stream/0/0.ts\n#EXTINF:5,\n/stream/0/1.ts\n#EXTINF:3,\n/stream/0/2.ts\n#EXT-X-ENDLIST\n";
    QTest::newRow("12.5 s, stream 1") << 12.5 << QByteArray("/stream/1.m3u8")
                                      << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:5\n" + MediaHead
            + "#EXTINF:4.999999999999999,\n/stream/1/0.ts\n#EXTINF:4.999999999999999,\n/stream/1/1.ts\n"
              "#EXTINF:2.500000000000000,\n/stream/1/2.ts\n#EXT-X-ENDLIST\n";
    QTest::newRow("12.5 s, subtitles") << 12.5 << QByteArray("/subtitles/0.m3u8")
                                       << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n" + MediaHead
            + "#EXTINF:10,\n/subtitles/0/0.vtt\n#EXTINF:3,\n/subtitles/0/1.vtt\n#EXT-X-ENDLIST\n";
    QTest::newRow("10 s, stream 0") << 10.0 << QByteArray("/stream/0.m3u8")
                                    << "#EXTM3U\n#EXT-X-TARGETDURATION:5\n" + MediaHead
            + "#EXTINF:5,\n/stream/0/0.ts\n#EXTINF:5,\n/stream/0/1.ts\n#EXT-X-ENDLIST\n";
    // Each picture entry carries the same byte range. 10 s over a target of 3 gives four entries,
    // because the 1 s tail is half a second or more and so stays as an entry of its own.
    QByteArray iFrames = "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:3\n#EXT-X-I-FRAMES-ONLY\n" + MediaHead;
    for (int i = 0; i < 4; ++i)
        iFrames +=
            "#EXTINF:3.000000000000000,\n#EXT-X-BYTERANGE:57344@564\n/iframes/" + QByteArray::number(i) + ".ts\n";
    QTest::newRow("10 s, i-frames") << 10.0 << QByteArray("/iframes.m3u8") << iFrames + "#EXT-X-ENDLIST\n";
    // A tail past the grid shorter than half a second is folded into the entry before it, in every playlist alike:
    // 30.021 s lists six TS segments, three subtitle segments and ten pictures.
    QTest::newRow("30.021 s, stream 0") << 30.021 << QByteArray("/stream/0.m3u8")
                                        << "#EXTM3U\n#EXT-X-TARGETDURATION:5\n" + MediaHead
            + QByteArray("#EXTINF:5,\n/stream/0/%.ts\n").repeated(5) + "#EXTINF:5,\n/stream/0/5.ts\n#EXT-X-ENDLIST\n";
    QTest::newRow("30.021 s, stream 1") << 30.021 << QByteArray("/stream/1.m3u8")
                                        << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:5\n" + MediaHead
            + QByteArray("#EXTINF:4.999999999999999,\n/stream/1/%.ts\n").repeated(5)
            + "#EXTINF:5.021000000000001,\n/stream/1/5.ts\n#EXT-X-ENDLIST\n";
    QTest::newRow("30.021 s, subtitles") << 30.021 << QByteArray("/subtitles/0.m3u8")
                                         << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n" + MediaHead
            + "#EXTINF:10,\n/subtitles/0/0.vtt\n#EXTINF:10,\n/subtitles/0/1.vtt\n#EXTINF:10,\n/subtitles/0/2.vtt\n"
              "#EXT-X-ENDLIST\n";
    QByteArray folded = "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:3\n#EXT-X-I-FRAMES-ONLY\n" + MediaHead;
    for (int i = 0; i < 10; ++i)
        folded += "#EXTINF:3.000000000000000,\n#EXT-X-BYTERANGE:57344@564\n/iframes/" + QByteArray::number(i) + ".ts\n";
    QTest::newRow("30.021 s, i-frames") << 30.021 << QByteArray("/iframes.m3u8") << folded + "#EXT-X-ENDLIST\n";
    // No entry is listed as 0 s: a tail up to half a second is folded, one of half a second or more rounds to 1 s, and
    // a movie shorter than that lists its one entry as 1 s.
    QTest::newRow("30.25 s, stream 0") << 30.25 << QByteArray("/stream/0.m3u8")
                                       << "#EXTM3U\n#EXT-X-TARGETDURATION:5\n" + MediaHead
            + QByteArray("#EXTINF:5,\n/stream/0/%.ts\n").repeated(6) + "#EXT-X-ENDLIST\n";
    QTest::newRow("5.3 s, stream 0") << 5.3 << QByteArray("/stream/0.m3u8")
                                     << "#EXTM3U\n#EXT-X-TARGETDURATION:5\n" + MediaHead
            + "#EXTINF:5,\n/stream/0/0.ts\n#EXT-X-ENDLIST\n";
    QTest::newRow("10.49 s, stream 1") << 10.49 << QByteArray("/stream/1.m3u8")
                                       << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:5\n" + MediaHead
            + "#EXTINF:4.999999999999999,\n/stream/1/0.ts\n#EXTINF:5.490000000000000,\n/stream/1/1.ts\n"
              "#EXT-X-ENDLIST\n";
    // 10.5 s leaves a tail of exactly 0.5 s, so it becomes a third entry listed as 1.
    QTest::newRow("10.5 s, stream 0") << 10.5 << QByteArray("/stream/0.m3u8")
                                      << "#EXTM3U\n#EXT-X-TARGETDURATION:5\n" + MediaHead
            + QByteArray("#EXTINF:5,\n/stream/0/%.ts\n").repeated(2) + "#EXTINF:1,\n/stream/0/2.ts\n#EXT-X-ENDLIST\n";
    // 6.49 s leaves 1.49 s after the first entry; that is not under half a second, so it becomes
    // an entry listed as 1.
    QTest::newRow("6.49 s, stream 0") << 6.49 << QByteArray("/stream/0.m3u8")
                                      << "#EXTM3U\n#EXT-X-TARGETDURATION:5\n" + MediaHead
            + "#EXTINF:5,\n/stream/0/0.ts\n#EXTINF:1,\n/stream/0/1.ts\n#EXT-X-ENDLIST\n";
    QTest::newRow("20.4 s, subtitles") << 20.4 << QByteArray("/subtitles/0.m3u8")
                                       << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n" + MediaHead
            + "#EXTINF:10,\n/subtitles/0/0.vtt\n#EXTINF:10,\n/subtitles/0/1.vtt\n#EXT-X-ENDLIST\n";
    QByteArray foldedPictures =
        "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:3\n#EXT-X-I-FRAMES-ONLY\n" + MediaHead;
    for (int i = 0; i < 3; ++i)
        foldedPictures +=
            "#EXTINF:3.000000000000000,\n#EXT-X-BYTERANGE:57344@564\n/iframes/" + QByteArray::number(i) + ".ts\n";
    QTest::newRow("9.4 s, i-frames") << 9.4 << QByteArray("/iframes.m3u8") << foldedPictures + "#EXT-X-ENDLIST\n";
    // 0.1 s is shorter than one target but still lists one entry, listed as 1 s.
    QTest::newRow("0.1 s, stream 0") << 0.1 << QByteArray("/stream/0.m3u8")
                                     << "#EXTM3U\n#EXT-X-TARGETDURATION:5\n" + MediaHead
            + "#EXTINF:1,\n/stream/0/0.ts\n#EXT-X-ENDLIST\n";
    // A zero duration gives no target duration, no head and no entries; only the version line
    // differs between playlist kinds.
    QTest::newRow("0 s, stream 0") << 0.0 << QByteArray("/stream/0.m3u8") << QByteArray("#EXTM3U\n#EXT-X-ENDLIST\n");
    QTest::newRow("0 s, stream 1") << 0.0 << QByteArray("/stream/1.m3u8")
                                   << QByteArray("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-ENDLIST\n");
    QTest::newRow("0 s, subtitles") << 0.0 << QByteArray("/subtitles/0.m3u8")
                                    << QByteArray("#EXTM3U\n#EXT-X-ENDLIST\n");
    QTest::newRow("0 s, i-frames") << 0.0 << QByteArray("/iframes.m3u8")
                                   << QByteArray("#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-ENDLIST\n");
}

void HLSServerTest::playlistTexts()
{
    QFETCH(double, duration);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, text);
    // "%" stands for the entry's number, counted from 0 in order.
    for (int entry = 0; text.contains('%'); ++entry)
        text.replace(text.indexOf('%'), 1, QByteArray::number(entry));
    m_dataSource->duration = duration;
    const HttpReply reply = get(target);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, text);
    // Every listed entry is served, and the next one is not.
    const QByteArrayList lines = reply.body.split('\n');
    qsizetype entries = 0;
    for (const QByteArray &line : lines)
        entries += line.startsWith('/');
    if (entries == 0)
        return;
    // The body ends with the last path, then "#EXT-X-ENDLIST", then an empty piece after the final
    // newline, so the last path is the third piece from the end.
    const QByteArray last = lines.at(lines.size() - 3);
    QCOMPARE(get(last).status, 200);
    const qsizetype number = last.lastIndexOf('/') + 1;
    // Entries are numbered from 0, so the count is the first number past the end. For example,
    // three entries make "/stream/0/3.ts" the one that must get 404; the extension is kept from
    // the last path.
    QCOMPARE(get(last.left(number) + QByteArray::number(entries) + last.mid(last.lastIndexOf('.'))).status, 404);
}

void HLSServerTest::unusableDurationsAnswer404_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<quint64>("target");
    QTest::newRow("NaN") << std::nan("") << quint64(5);
    QTest::newRow("infinite") << HUGE_VAL << quint64(5);
    QTest::newRow("minus infinite") << -HUGE_VAL << quint64(5);
    QTest::newRow("negative") << -1.0 << quint64(5);
    QTest::newRow("target 0") << 12.5 << quint64(0);
    // 5e6 s over a target of 5 is 1,000,000 entries, and the extra 0.5 s tail becomes one more
    // entry, which passes the limit.
    QTest::newRow("over a million entries") << 5e6 + 0.5 << quint64(5);
    QTest::newRow("huge") << 1e300 << quint64(5);
}

void HLSServerTest::unusableDurationsAnswer404()
{
    QFETCH(double, duration);
    QFETCH(quint64, target);
    m_dataSource->duration = duration;
    m_dataSource->targetDuration = target;
    m_dataSource->subtitleTargetDuration = target;
    m_dataSource->iFrameTargetDuration = target;
    // Each target, segments included, must be refused for these durations.
    for (const QByteArray path :
         {"/stream/0.m3u8", "/stream/1.m3u8", "/subtitles/0.m3u8", "/iframes.m3u8", "/stream/0/0.ts", "/iframes/0.ts"})
        QCOMPARE(get(path).status, 404);
    // Exactly the limit is still listed.
    m_dataSource->duration = 5e6;
    m_dataSource->targetDuration = 5;
    // 5e6 s gives entries 0 to 999999, so the last one must still be served.
    if (target == 5)
        QCOMPARE(get("/stream/0/999999.ts").status, 200);
    // None of the refused requests reached the data source for segment 0.
    QVERIFY(!m_dataSource->log.contains("ts 0 0"));
}

void HLSServerTest::masterPlaylistFollowsTheDataSource()
{
    m_dataSource->streams = {KSTTranscoderAudioCodec::AAC};
    m_dataSource->offerIFrames = false;
    // The second language contains a quote and is listed as "und". The nullopt language gets no
    // LANGUAGE attribute at all.
    m_dataSource->subtitles = {{QString("en"), "English", {KSTHLSOptionAutoselect}},
                               {QString("en\",URI=\"x"), "Bad", {KSTHLSOptionAutoselect}},
                               {std::nullopt, "Undefined", {KSTHLSOptionDefault, KSTHLSOptionAutoselect}}};
    const HttpReply reply = get("/");
    QCOMPARE(reply.status, 200);
    // With offerIFrames off, the I-frame line is gone. With subtitles present, the variant gains
    // SUBTITLES="subs". AAC is listed as stream 3 with codec mp4a.69.
    QCOMPARE(reply.body,
             "#EXTM3U\n"
             "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",LANGUAGE=\"und\",NAME=\"Original Audio\",DEFAULT=YES,"
             "AUTOSELECT=YES\n"
             "#EXT-X-MEDIA:TYPE=SUBTITLES,URI=\"/subtitles/0.m3u8\",GROUP-ID=\"subs\",LANGUAGE=\"en\",NAME=\"English\","
             "AUTOSELECT=YES\n"
             "#EXT-X-MEDIA:TYPE=SUBTITLES,URI=\"/subtitles/1.m3u8\",GROUP-ID=\"subs\",LANGUAGE=\"und\",NAME=\"Bad\","
             "AUTOSELECT=YES\n"
             "#EXT-X-MEDIA:TYPE=SUBTITLES,URI=\"/subtitles/2.m3u8\",GROUP-ID=\"subs\",NAME=\"Undefined\",DEFAULT=YES,"
             "AUTOSELECT=YES\n"
             "#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=20000000,CODECS=\"mp4a.69,avc1.640028\",AUDIO=\"audio\","
             "SUBTITLES=\"subs\"\n/stream/3.m3u8\n");
}

void HLSServerTest::iFramesOnlyWhenOffered()
{
    m_dataSource->offerIFrames = false;
    QVERIFY(!get("/").body.contains("I-FRAME"));
    QCOMPARE(get("/iframes.m3u8").status, 404);
    QCOMPARE(get("/iframes/0.ts").status, 404);
    // The fake's log must show the data source was never asked for picture 0.
    QVERIFY(!m_dataSource->log.contains("iframe 0")); // no encoder was asked
}

void HLSServerTest::byteRanges_data()
{
    QTest::addColumn<int>("bodyLength");
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<int>("first"); // of the body served; -1: none
    QTest::addColumn<int>("length");

    // The clamped row asks for 564-57907 of 3572 bytes and is served 564-3571, which is 3008
    // bytes. The suffix row asks for the last 72 bytes and gets 3500-3571.
    QTest::newRow("open end") << 3572 << QByteArray("bytes=0-") << 206 << QByteArray("bytes 0-3571/3572") << 0 << 3572;
    QTest::newRow("clamped") << 3572 << QByteArray("bytes=564-57907") << 206 << QByteArray("bytes 564-3571/3572") << 564
                             << 3008;
    QTest::newRow("suffix") << 3572 << QByteArray("bytes=-72") << 206 << QByteArray("bytes 3500-3571/3572") << 3500
                            << 72;
    // An empty body cannot satisfy a range, yet it is answered as a plain 200 with no
    // Content-Range.
    QTest::newRow("empty body") << 0 << QByteArray("bytes=0-") << 200 << QByteArray() << 0 << 0;
    // A start at the body's length gets 416, with the total length in Content-Range and no body.
    QTest::newRow("start at end") << 3572 << QByteArray("bytes=3572-") << 416 << QByteArray("bytes */3572") << -1 << 0;
    // A range that cannot be parsed, and a request for several ranges, are both ignored, and the
    // whole body is served with 200.
    QTest::newRow("malformed") << 3572 << QByteArray("bytes=x-1") << 200 << QByteArray() << 0 << 3572;
    QTest::newRow("several") << 3572 << QByteArray("bytes=0-1,4-5") << 200 << QByteArray() << 0 << 3572;
}

void HLSServerTest::byteRanges()
{
    QFETCH(int, bodyLength);
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(int, first);
    QFETCH(int, length);
    QByteArray body(bodyLength, Qt::Uninitialized);
    // The repeating letter pattern makes a body taken from the wrong offset fail the comparison.
    for (int i = 0; i < bodyLength; ++i)
        body[i] = char('a' + i % 26);
    m_dataSource->data = [body](const QString &) { return std::optional<QByteArray>(body); };

    const HttpReply reply = get("/stream/0/0.ts", {"-H", "Range: " + QString::fromLatin1(range)});
    QCOMPARE(reply.status, status);
    QTEST(reply.headers.value("content-range"), "contentRange");
    if (first >= 0) {
        QCOMPARE(reply.headers.value("content-type"), "video/MP2T");
        QCOMPARE(reply.body, body.mid(first, length));
    } else {
        QVERIFY(!reply.headers.contains("content-type"));
        QVERIFY(reply.body.isEmpty());
    }
}

void HLSServerTest::keepsConnectionsAlive()
{
    const QString first = root() + "stream/0/0.ts";
    // Both URLs go through one client run, so the second request can reuse the first one's
    // connection after its 206.
    const HttpReply reply = fetch({"-H", "Range: bytes=0-", first, root() + "stream/0.m3u8"});
    QCOMPARE(reply.curlExitCode, 0);
    QVERIFY2(reply.trace.contains("Re-using existing connection"), reply.trace.constData());
}

void HLSServerTest::clampedRangeClosesTheConnection()
{
    m_dataSource->data = [](const QString &) { return std::optional<QByteArray>(QByteArray(3572, 'x')); };
    // The clamped range from byteRanges must end in Connection: close, so the second URL has to
    // open a new connection.
    const HttpReply reply = fetch({"-H", "Range: bytes=564-57907", root() + "iframes/0.ts", root() + "iframes/1.ts"});
    QCOMPARE(reply.curlExitCode, 0);
    QVERIFY(reply.trace.contains("< Connection: close"));
    QVERIFY2(!reply.trace.contains("Re-using existing connection"), reply.trace.constData());
}

void HLSServerTest::oneRequestAtATime()
{
    m_dataSource->dataMode = FakeHlsDataSource::DataMode::Held;
    CurlRun segment({root() + "stream/0/1.ts"});
    // Held mode keeps the completion, so the segment request stays in progress until releaseHeld.
    QTRY_VERIFY_WITH_TIMEOUT(m_dataSource->held.size() == 1, 30000);

    const qsizetype questionsBefore = m_dataSource->log.size();
    CurlRun master({root()});
    // Give the second request every chance to overtake; it must not.
    QTest::qWait(300);
    // While the segment is unanswered, the master request has not reached the data source at all.
    QCOMPARE(m_dataSource->log.size(), questionsBefore);
    QVERIFY(!master.isFinished());

    m_dataSource->releaseHeld();
    const HttpReply segmentReply = segment.reply();
    const HttpReply masterReply = master.reply();
    QCOMPARE(segmentReply.status, 200);
    QCOMPARE(segmentReply.body, "ts 0 1");
    QCOMPARE(masterReply.status, 200);
    // The master's presentation question is asked only after the held data was released.
    QVERIFY(m_dataSource->log.lastIndexOf("presentation") > m_dataSource->log.indexOf("release"));
}

void HLSServerTest::failuresOfTheDataSource_data()
{
    // The mode is stored as an int, so the enum needs no metatype registration to be a column.
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("presentationThrows");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    using Mode = FakeHlsDataSource::DataMode;
    // The statuses by mode are: data that throws, or a presentation that throws, gives 500; a
    // dropped completion gives 404; and one still held past the wait timeout gives 503.
    QTest::newRow("data throws") << int(Mode::Throwing) << false << QByteArray("/stream/0/0.ts") << 500;
    QTest::newRow("presentation throws") << int(Mode::Immediate) << true << QByteArray("/") << 500;
    QTest::newRow("completion dropped, ts") << int(Mode::Dropped) << false << QByteArray("/stream/0/0.ts") << 404;
    QTest::newRow("completion dropped, webvtt")
        << int(Mode::Dropped) << false << QByteArray("/subtitles/0/0.vtt") << 404;
    QTest::newRow("completion dropped, track") << int(Mode::Dropped) << false << QByteArray("/subtitles/0") << 404;
    QTest::newRow("never completes") << int(Mode::Held) << false << QByteArray("/stream/0/0.ts") << 503;
}

void HLSServerTest::failuresOfTheDataSource()
{
    QFETCH(int, mode);
    QFETCH(bool, presentationThrows);
    QFETCH(QByteArray, target);
    m_dataSource->dataMode = FakeHlsDataSource::DataMode(mode);
    m_dataSource->throwOnPresentation = presentationThrows;
    // Shortening the wait to 200 ms lets the Held row reach its 503 quickly.
    m_server->setDataWaitTimeout(std::chrono::milliseconds(200));

    const HttpReply reply = get(target);
    QTEST(reply.status, "status");
    QVERIFY(reply.body.isEmpty());

    // The server goes on serving.
    m_dataSource->dataMode = FakeHlsDataSource::DataMode::Immediate;
    m_dataSource->throwOnPresentation = false;
    QCOMPARE(get("/").body, MasterPlaylist);
    // The held completion fires after its request was already answered, and it must change
    // nothing.
    m_dataSource->releaseHeld(); // a completion after its request gave up finds nobody waiting
}

void HLSServerTest::playlistRequestsGiveUpOnABusyMainThread_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("master playlist") << QByteArray("/");
    QTest::newRow("stream playlist") << QByteArray("/stream/0.m3u8");
    QTest::newRow("subtitle playlist") << QByteArray("/subtitles/0.m3u8");
    QTest::newRow("i-frame playlist") << QByteArray("/iframes.m3u8");
}

// A playlist waits for the main thread as long as data does: a main thread that stays busy gets the request
// answered 503, and the question the request gave up on is never asked.
void HLSServerTest::playlistRequestsGiveUpOnABusyMainThread()
{
    QFETCH(QByteArray, target);
    m_server->setDataWaitTimeout(std::chrono::milliseconds(200));

    CurlRun busy({"--request-target", QString::fromUtf8(target), root()});
    // The event loop stays busy until the run ends, so the server cannot get a main-thread turn
    // within its 200 ms wait.
    QVERIFY(busy.waitKeepingTheEventLoopBusy());
    const HttpReply reply = busy.reply();
    QCOMPARE(reply.status, 503);
    QCOMPARE(reply.headers.value("retry-after"), QByteArray("1"));
    QVERIFY(reply.body.isEmpty());

    // This runs any call that was queued for the main thread; that call must not reach the data
    // source, so the log stays empty.
    QCoreApplication::processEvents();
    QVERIFY2(m_dataSource->log.isEmpty(), qPrintable(m_dataSource->log.join(QLatin1Char(' '))));
    // Once the main thread is free again, the same request is answered.
    const HttpReply answered = get(target);
    QCOMPARE(answered.status, 200);
    QVERIFY(answered.body.startsWith("#EXTM3U\n"));
}

void HLSServerTest::dataSourceDestroyedMidRequest()
{
    m_dataSource->dataMode = FakeHlsDataSource::DataMode::Held;
    CurlRun segment({root() + "stream/0/1.ts"});
    QTRY_VERIFY_WITH_TIMEOUT(m_dataSource->held.size() == 1, 30000);
    // The request is still waiting for data when its source is destroyed.
    m_dataSource.reset(); // drops the held completion

    const HttpReply reply = segment.reply();
    QCOMPARE(reply.status, 404);
    QVERIFY(reply.body.isEmpty());
    // The server notices the deletion itself and drops its pointer.
    QCOMPARE(m_server->dataSource(), nullptr);
    // Every question is now answered with zero or nothing.
    QCOMPARE(get("/").body, "#EXTM3U\n#EXT-X-ENDLIST\n");
    QCOMPARE(get("/stream/0.m3u8").status, 404);
    QCOMPARE(get("/stream/0/0.ts").status, 404);
    QCOMPARE(get("/subtitles/0").status, 404);
}

void HLSServerTest::stopWhileRequestsAreInFlight()
{
    // An idle kept-alive connection: its request answered, the socket left open.
    QTcpSocket idle;
    // peek is used instead of read, so the reply stays buffered and the socket stays open as an
    // idle kept-alive connection.
    idle.connectToHost(QHostAddress::LocalHost, m_server->listeningPort());
    idle.write("GET /stream/0.m3u8 HTTP/1.1\r\nHost: x\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(idle.peek(1 << 16).contains("#EXT-X-ENDLIST"), 30000);
    QVERIFY(idle.peek(64).startsWith("HTTP/1.1 200"));
    QCOMPARE(idle.state(), QAbstractSocket::ConnectedState);

    m_dataSource->dataMode = FakeHlsDataSource::DataMode::Held;
    CurlRun segment({root() + "stream/0/1.ts"});
    QTRY_VERIFY_WITH_TIMEOUT(m_dataSource->held.size() == 1, 30000);
    // Once the segment is held, both this request and the master request are in flight and
    // unanswered when stop is called.
    CurlRun subtitles({root() + "subtitles/0"}); // waits behind the segment
    CurlRun master({root()});
    // The pause lets the queued requests reach the server before the stop.
    QTest::qWait(100);

    {
        // The watchdog's scope covers only stop, so only a hanging stop is reported by name.
        Watchdog watchdog("stopping with requests in flight");
        m_server->stop();
    }
    QVERIFY(!m_server->isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(idle.state(), QAbstractSocket::UnconnectedState, 30000);
    for (CurlRun *run : {&segment, &subtitles, &master}) {
        const HttpReply reply = run->reply();
        // A status of 0 means the connection closed without any reply.
        QVERIFY2(reply.status == 0 && reply.body.isEmpty(), reply.trace.constData()); // closed, no reply
    }
    // A completion arriving after the stop reaches nothing.
    m_dataSource->releaseHeld();
    // This delivers whatever the late completion queued, so a crash or a reply would show here.
    QCoreApplication::processEvents();
}

void HLSServerTest::logsRequestsEscaped()
{
    LogCapture capture;
    // The first target carries a query, so it gets 404, yet it is still logged. The tab in the
    // Range header has to be escaped in the log.
    QCOMPARE(get("/stream/0/0.ts?token=1", {"-H", "Range: bytes=0-\tx"}).status, 404);
    QCOMPARE(get("/stream/0/0.ts", {"-H", "Range: bytes=0-\tx"}).status, 200);
    // The reply line is logged after the client has its answer, so the test polls for it.
    QTRY_VERIFY_WITH_TIMEOUT(capture.texts(KSTLogFlagDebug).filter("Replied to request").size() == 2, 30000);
    const QStringList received = capture.texts(KSTLogFlagDebug).filter("Received request: ");
    QCOMPARE(received.size(), 2);
    // The logged target of the query request has no query part, and the tab appears as \x09.
    QVERIFY2(received.at(0).endsWith("Received request: GET /stream/0/0.ts (Range: bytes=0-\\x09x)"),
             qPrintable(received.at(0)));
    // Entry 1 belongs to the request that got 200; its line ends with the time taken in seconds,
    // with three decimals.
    const QString replied = capture.texts(KSTLogFlagDebug).filter("Replied to request").at(1);
    QVERIFY2(replied.contains(QRegularExpression(
                 R"(Replied to request: GET /stream/0/0\.ts \(Range: bytes=0-\\x09x\) in [0-9]+\.[0-9]{3}s$)")),
             qPrintable(replied));
}

void HLSServerTest::startsOnEveryInterface()
{
    KSTHLSServer server;
    FakeHlsDataSource dataSource;
    server.setDataSource(&dataSource);
    // start is called with no arguments, and the server is still reachable through the loopback
    // address.
    QVERIFY(server.start());
    const HttpReply reply = fetch({QString("http://127.0.0.1:%1/").arg(server.listeningPort())});
    QCOMPARE(reply.body, MasterPlaylist);
}

void HLSServerTest::startsWithoutLibraryWarnings()
{
    LogCapture capture;
    {
        // The server and source are scoped so that their teardown also happens while the capture
        // is active.
        KSTHLSServer server;
        FakeHlsDataSource dataSource;
        server.setDataSource(&dataSource);
        QVERIFY(server.start(nullptr, QHostAddress::LocalHost));
        QCOMPARE(fetch({QString("http://127.0.0.1:%1/").arg(server.listeningPort())}).body, MasterPlaylist);
    }
    QCOMPARE(capture.texts(KSTLogFlagWarning), QStringList());
}

void HLSServerTest::failsToStartOnATakenPort()
{
    KSTHLSServer second;
    KSTError error;
    // The port is the one m_server holds, so binding must fail with a POSIX error, and the port
    // stays 0.
    QVERIFY(!second.start(&error, QHostAddress::LocalHost, m_server->listeningPort()));
    QCOMPARE(error.domain(), KSTPOSIXErrorDomain);
    QCOMPARE(second.listeningPort(), quint16(0));
}

void HLSServerTest::typeOfServiceKeepsDSCPBits()
{
    const int socketDescriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(socketDescriptor >= 0);
    // 0x16 masked with 0xfc reads back as 0x14.
    QVERIFY(KSTHLSServer::setIPTypeOfService(socketDescriptor, 0x16));
    int tos = 0;
    socklen_t size = sizeof tos;
    QCOMPARE(getsockopt(socketDescriptor, IPPROTO_IP, IP_TOS, &tos, &size), 0);
    QCOMPARE(tos & 0xfc, 0x14); // Linux keeps the two ECN bits to itself
    ::close(socketDescriptor);
    // An invalid descriptor makes the call report failure instead of succeeding.
    QVERIFY(!KSTHLSServer::setIPTypeOfService(-1, 0x16));
}

void HLSServerTest::marksConnectionsAsVideo_data()
{
    QTest::addColumn<bool>("video");
    QTest::addColumn<int>("dscp");
    QTest::newRow("set") << true << 0x14;
    QTest::newRow("not set") << false << 0;
}

void HLSServerTest::marksConnectionsAsVideo()
{
    QFETCH(bool, video);
    m_server->setUsesNetworkServiceTypeVideo(video);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_server->listeningPort());
    client.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    // The reply is waited for first, so the server's side of the connection exists before the
    // descriptor scan.
    QTRY_VERIFY_WITH_TIMEOUT(client.peek(1 << 16).contains("URI=\"/iframes.m3u8\""), 30000);

    // The server runs in this process: find its end of the connection among our descriptors.
    int tos = -1;
    for (int fd = 0; fd < 4096 && tos < 0; ++fd) {
        sockaddr_in local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        // The server's descriptor is the one whose local port is the listening port and whose peer
        // port is this client's port; every other descriptor is skipped.
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) != 0
            || getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0 || local.sin_family != AF_INET
            || ntohs(local.sin_port) != m_server->listeningPort() || ntohs(peer.sin_port) != client.localPort())
            continue;
        socklen_t size = sizeof tos;
        QCOMPARE(getsockopt(fd, IPPROTO_IP, IP_TOS, &tos, &size), 0);
    }
    QVERIFY(tos >= 0);
    // 0x14 is expected when video marking is on, and 0 when it is off.
    QTEST(tos & 0xfc, "dscp");
    m_server->setUsesNetworkServiceTypeVideo(false);
}

void HLSServerTest::bridgeRefusesTheMainThread()
{
    KSTMainThreadBridge bridge;
    // Both calls are made from the test's main thread, and both must throw instead of running or
    // waiting.
    QVERIFY_THROWS_EXCEPTION(KSTInternalInconsistencyException,
                             bridge.callSync<int>([] { return 1; }, std::chrono::seconds(1)));
    QVERIFY_THROWS_EXCEPTION(KSTInternalInconsistencyException,
                             bridge.callAsync([](KSTHLSDataCompletion) {}, std::chrono::seconds(1)));
}

void HLSServerTest::oneMainThreadTurnPerRequest_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::newRow("master playlist") << QByteArray("/") << 200;
    QTest::newRow("stream playlist") << QByteArray("/stream/1.m3u8") << 200;
    QTest::newRow("subtitle playlist") << QByteArray("/subtitles/3.m3u8") << 200;
    QTest::newRow("i-frame playlist") << QByteArray("/iframes.m3u8") << 200;
    QTest::newRow("segment") << QByteArray("/stream/0/2.ts") << 200;
    QTest::newRow("segment past the end") << QByteArray("/stream/0/3.ts") << 404;
    QTest::newRow("subtitle segment") << QByteArray("/subtitles/3/1.vtt") << 200;
    QTest::newRow("i-frame") << QByteArray("/iframes/4.ts") << 200;
    QTest::newRow("i-frame past the end") << QByteArray("/iframes/5.ts") << 404;
    QTest::newRow("subtitle track") << QByteArray("/subtitles/2") << 200;
}

void HLSServerTest::oneMainThreadTurnPerRequest()
{
    // As many renditions as the forced subtitle mode offers: every question of the master playlist in one turn.
    QFETCH(QByteArray, target);
    // The loop starts at 1, and with the one audio the master already lists, there are 35 audio
    // and 35 subtitle renditions, so the master has 70 media lines.
    for (int i = 1; i < 35; ++i)
        m_dataSource->audio.append({QString("en"), QString("Audio %1").arg(i), {KSTHLSOptionAutoselect}});
    for (int i = 0; i < 35; ++i)
        m_dataSource->subtitles.append({QString("en"), QString("Subtitles %1").arg(i), {KSTHLSOptionAutoselect}});
    const HttpReply reply = get(target);
    QTEST(reply.status, "status");
    // Exactly one main-thread turn per request is expected, for a 404 past the end as well as for
    // the large master playlist.
    QCOMPARE(m_dataSource->turns, 1);
    if (target == "/")
        QCOMPARE(reply.body.count("#EXT-X-MEDIA:"), 70);
}

void HLSServerTest::tricklingConnectionsCannotLockOthersOut_data()
{
    QTest::addColumn<int>("addresses");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("closingLine"); // logged for the trickles the server lets go of early
    // Past the cap of one address: the library refuses the rest.
    QTest::newRow("one address") << 1 << 300 << QStringLiteral("connection limit");
    // Within each address's cap, past the cap of all: the trickles past it are refused, and the longest waiting make
    // room for another host.
    QTest::newRow("16 addresses") << 16 << 640 << QStringLiteral("to make room for new ones");
}

// Hundreds of connections from other hosts, each sending a request head one byte at a time, while this process's
// descriptors are past FD_SETSIZE: another host is still served, the trickle is closed in spite of its bytes, and
// what the server does about it is logged about once a second, not once each.
void HLSServerTest::tricklingConnectionsCannotLockOthersOut()
{
    QFETCH(int, addresses);
    QFETCH(int, count);
    QFETCH(QString, closingLine);
    const int Trickles = count;
    rlimit limit{};
    QVERIFY(getrlimit(RLIMIT_NOFILE, &limit) == 0);
    // The soft limit is raised to at most 4096 and never past the hard limit.
    if (limit.rlim_cur < 4096 && limit.rlim_max > limit.rlim_cur) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &limit) == 0);
    }
    // Each trickle uses two descriptors in this process, one on the client side and one on the
    // server side, on top of the 1100 taken by filler.
    if (limit.rlim_cur < rlim_t(1100 + 2 * Trickles))
        QSKIP("too few descriptors allowed");
    std::vector<int> filler;
    // Opening /dev/null until a descriptor reaches 1100 pushes every later socket past FD_SETSIZE.
    for (int fd = open("/dev/null", O_RDONLY); fd >= 0 && fd < 1100; fd = open("/dev/null", O_RDONLY))
        filler.push_back(fd);
    const auto closeFiller = qScopeGuard([&] {
        for (const int fd : filler)
            close(fd);
    });

    LogCapture capture;
    QElapsedTimer elapsed;
    elapsed.start();
    std::vector<std::unique_ptr<QTcpSocket>> trickles;
    // answered counts each connection attempt once it has an outcome, so the next wait knows every
    // connect has settled.
    int answered = 0; // connected or refused
    for (int i = 0; i < Trickles; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QVERIFY(socket->bind(QHostAddress(quint32(0x7f000002 + i % addresses))));
        connect(socket.get(), &QTcpSocket::connected, this, [&answered] { ++answered; });
        connect(socket.get(), &QTcpSocket::errorOccurred, this, [&answered, s = socket.get()] {
            // An error on a connection that is still connected was already counted when it
            // connected, so it is not counted again.
            if (s->state() != QAbstractSocket::ConnectedState)
                ++answered;
        });
        socket->connectToHost(QHostAddress::LocalHost, m_server->listeningPort());
        trickles.push_back(std::move(socket));
    }
    QTRY_VERIFY_WITH_TIMEOUT(answered >= Trickles, 60000);
    // The head is never finished: at one byte every 500 ms, 100000 bytes would take far longer
    // than the test.
    const QByteArray head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Trickle: " + QByteArray(100000, 'a');
    qsizetype sent = 0;
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, this, [&] {
        for (const auto &socket : trickles) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->write(head.mid(sent, 1));
        }
        ++sent;
    });
    trickle.start(500);

    for (int attempt = 0; attempt < 3; ++attempt) {
        // Another host must still get the master playlist and segment data while the trickles hold
        // their connections.
        QCOMPARE(get("/").body, MasterPlaylist);
        QCOMPARE(get("/stream/0/0.ts").body, "ts 0 0");
    }
    // The head deadline closes every trickle, however steadily it sends.
    const auto open = [&] {
        return std::count_if(trickles.begin(), trickles.end(),
                             [](const auto &socket) { return socket->state() == QAbstractSocket::ConnectedState; });
    };
    QTRY_COMPARE_WITH_TIMEOUT(open(), 0, 60000);
    // The timer is still sending, so the closures came from the server and not from the trickles
    // going quiet.
    QVERIFY(trickle.isActive());
    const QStringList all = capture.allTexts();
    QVERIFY(!all.filter(closingLine).isEmpty());
    // Adding 1 rounds the elapsed time up, so that each kind of line may appear at most once per
    // started second.
    const qint64 seconds = elapsed.elapsed() / 1000 + 1;
    for (const char *kind : {"connection limit", "to make room for new ones", "holding the most waiting for a request",
                             "request did not arrive in time"}) {
        const QStringList lines = all.filter(kind);
        QVERIFY2(lines.size() <= seconds, qPrintable(lines.join('\n')));
    }
    // At least one trickle must have been closed because its head ran out of time.
    QVERIFY(!all.filter("request did not arrive in time").isEmpty());
}

QTEST_GUILESS_MAIN(HLSServerTest)
#include "tst_hls_server.moc"
