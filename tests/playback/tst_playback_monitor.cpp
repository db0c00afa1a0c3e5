// The playback statistics against a loopback HTTP server of the test: which activations send a report, what the
// report and its request line hold, how the server's answers are logged, and the date under locales with other
// digits and calendars.

#include "LogCapture.h"
#include "PlayerRig.h"
#include "PlayerTestSupport.h"
#include "RefusingPort.h"
#include "TestDevice.h"
#include "playback/KSTPlaybackMonitor.h"
#include "playback/KSTPlaybackSettingsKeys.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <cmath>
#include <limits>

using namespace PlayerTestSupport;

namespace {

// Each test builds a KSTPlaybackMonitor on the shared defaults, whose statistics URL init points
// at a fresh StatisticsServer, and then inspects the request lines that server records. reportOf
// undoes the percent-encoding of the data query and parses the JSON, so tests compare objects
// rather than bytes. requestFor and requestsBesideMarker turn the asynchronous submissions into
// waits on the recorded lines. init also removes the consent key, so only rows that set
// EnableUsageReporting see player-driven reports, while direct submitStatisticsForMovie calls are
// expected to send without it. cleanup restores the C locale and destroys the server, so no test
// sees another's state.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Infinity = std::numeric_limits<double>::infinity();
// Every report request starts with this path and query key; reportOf strips it before decoding,
// and requestTargetEncoding checks the bytes that follow it.
const QByteArray TargetPrefix = "/analytics/movie_playback?data=";
using TXT = QMap<QByteArray, QByteArray>;

// Records the request line of every request and answers each as told.
class StatisticsServer final : public QTcpServer
{
public:
    // OK and ServerError write a complete response with an empty body; Nothing writes no response,
    // so the client waits until its own timeout; Close drops the connection with no response at
    // all.
    enum class Answer { OK, ServerError, Nothing, Close };

    // Read when each request's headers are complete, not when the connection opens, so a change
    // affects every request finished afterwards, as answers() relies on between its two halves.
    Answer answer = Answer::OK;
    // First line of each request in arrival order; requests on separate connections may arrive in
    // any order, which is why requestsBesideMarker searches the list rather than taking its last
    // entry.
    QList<QByteArray> requestLines;

    StatisticsServer()
    {
        // Port 0 lets the system choose a free port; base() reads it back through serverPort, and
        // init checks isListening before using it.
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several queued sockets, so all pending ones
            // are drained here.
            while (QTcpSocket *socket = nextPendingConnection())
                serve(socket);
        });
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

private:
    void serve(QTcpSocket *socket)
    {
        // Parenting ties each socket's lifetime to the server, so resetting m_server in cleanup
        // also closes connections that are still open.
        socket->setParent(this);
        // Shared by the handler of this one socket across calls; partial reads accumulate here
        // until the headers are complete.
        auto received = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
            *received += socket->readAll();
            // Until the blank line that ends the headers has arrived, the request is incomplete
            // and nothing is recorded or answered.
            const qsizetype end = received->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // The request line is the text before the first CRLF, such as "GET
            // /analytics/movie_playback?data=%7B... HTTP/1.1".
            requestLines << received->left(received->indexOf("\r\n"));
            // Dropping the consumed headers lets a later request on the same kept-alive connection
            // be found from the start of the buffer.
            received->remove(0, end + 4);
            switch (answer) {
            case Answer::OK:
                // Content-Length 0 lets the client finish reading the reply without waiting for
                // the connection to close.
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                break;
            case Answer::ServerError:
                socket->write("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
                break;
            case Answer::Nothing:
                break;
            case Answer::Close:
                // Closing without writing makes the client see the connection end before any
                // answer; answers() expects a transport failure and allows Qt's HTTP layer to
                // resend the same request.
                socket->close();
                break;
            }
        });
    }
};

// The target of a request line ("GET <target> HTTP/1.1").
QByteArray targetOf(const QByteArray &requestLine)
{
    // Exactly three space-separated parts are required; any other shape yields an empty target,
    // which reportOf then treats as carrying no report.
    const QList<QByteArray> parts = requestLine.split(' ');
    return parts.size() == 3 ? parts.at(1) : QByteArray();
}

// The report a request carries; empty when it carries none.
QJsonObject reportOf(const QByteArray &requestLine)
{
    const QByteArray target = targetOf(requestLine);
    if (!target.startsWith(TargetPrefix))
        return {};
    // Anything that does not parse as a JSON object yields an empty QJsonObject, so later key
    // comparisons fail instead of crashing.
    return QJsonDocument::fromJson(QByteArray::fromPercentEncoding(target.mid(TargetPrefix.size()))).object();
}

KSTTrackFields trackFields(const QString &codec, quint64 bitRate, const QString &language)
{
    KSTTrackFields fields;
    fields.codec = codec;
    fields.bitRate = bitRate;
    fields.languageCode = language;
    return fields;
}

// An HTTPS movie with the given duration and one track of each kind.
KSTMoviePtr remoteMovie(double duration, double width = 1920)
{
    // The title in this URL lets reportContents check that no part of the movie's name reaches the
    // request line.
    const KSTMoviePtr movie = KSTMovie::create(QUrl(QStringLiteral("https://media.example/Secret%20Title.mp4")));
    movie->setContainerFormat(QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2"));
    movie->setDuration(duration);
    KSTVideoTrackFields video;
    // The width parameter lets nonFiniteNumbers make one nested field non-finite while the
    // duration stays finite.
    video.dimensions = QSizeF(width, 1080);
    movie->setVideoTracks(
        {KSTVideoTrack::create(trackFields(QStringLiteral("h264"), 2000000, QStringLiteral("en")), video)});
    movie->setAudioTracks({KSTAudioTrack::create(trackFields(QStringLiteral("aac"), 128000, QStringLiteral("de")), 6)});
    movie->setSubtitleTracks(
        {KSTSubtitleTrack::create(trackFields(QStringLiteral("mov_text"), 0, QString()), QSizeF(), 0)});
    return movie;
}

// The movie object expected for remoteMovie(12.5); the subtitle track has no language key because
// its language is empty, and, unlike the local clip in fileMovieReport, there is no fileSize. The
// comparison is exact object equality, so any extra key fails.
const char *const RemoteMovieJSON =
    R"({"containerFormat":"mov,mp4,m4a,3gp,3g2,mj2","duration":12.5,)"
    R"("videoTracks":[{"codec":"h264","language":"en","bitRate":2000000,"width":1920,"height":1080}],)"
    R"("audioTracks":[{"codec":"aac","language":"de","bitRate":128000,"channels":6}],)"
    R"("subtitleTracks":[{"codec":"mov_text","bitRate":0}]})";

// Malformed text yields an empty object, so a mistyped row would be compared against {}.
QJsonObject jsonObject(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

// Needed so these types can be columns of QTest data tables and read back with QFETCH.
Q_DECLARE_METATYPE(KSTMoviePtr)
Q_DECLARE_METATYPE(StatisticsServer::Answer)

class TestPlaybackMonitor : public QObject
{
    Q_OBJECT

public:
    // What activations() does to the player once playback has started; each value picks one branch
    // of its switch, and activations_data pairs it with the number of reports expected.
    enum class Activation { Start, PauseResume, TrackChange, NewDevice, StopThenStart, Unregistered, RegisteredTwice };
    Q_ENUM(Activation)

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void activations_data();
    void activations();
    void destroyedPlayerIsForgotten();

    void reportContents_data();
    void reportContents();
    void fileMovieReport();
    void requestTargetEncoding();
    void nothingWithoutMovie();
    void nonFiniteNumbers_data();
    void nonFiniteNumbers();

    void answers_data();
    void answers();

    void dateInEveryLocale_data();
    void dateInEveryLocale();

    void serviceAddresses_data();
    void serviceAddresses();

private:
    // Sends a marker report and waits for it and for `expected` other requests: requests made before the marker
    // travel on connections of their own and may arrive after it. The requests other than the marker.
    QList<QByteArray> requestsBesideMarker(KSTPlaybackMonitor &monitor, qsizetype expected);
    // Sends the movie's report and waits for its request line.
    QByteArray requestFor(KSTPlaybackMonitor &monitor, const KSTMoviePtr &movie,
                          const std::shared_ptr<KSTRemoteDevice> &device);

    QTemporaryDir m_folder;
    QTemporaryDir m_tools;
    QString m_clip;
    // Created once in initTestCase and shared by every test, so each test must set or remove the
    // keys it relies on.
    std::unique_ptr<KSTUserDefaults> m_defaults;
    // Recreated for every test in init, so requestLines starts empty each time.
    std::unique_ptr<StatisticsServer> m_server;
};

void TestPlaybackMonitor::initTestCase()
{
    QVERIFY(m_folder.isValid() && m_tools.isValid());
    // Isolation and tool substitution come before the clip and the defaults are created, so both
    // use them.
    isolateSettings(m_folder);
    QVERIFY(useProbeOnlyTools(m_tools));
    m_clip = m_folder.filePath(QStringLiteral("Secret Title.mkv"));
    QVERIFY(makeClip(m_clip, 2, 2));
    m_defaults = makeDefaults(m_folder.filePath(QStringLiteral("monitor.ini")));
}

void TestPlaybackMonitor::init()
{
    m_server = std::make_unique<StatisticsServer>();
    QVERIFY(m_server->isListening());
    // Each test reports to its own new server; answers() changes this key and restores it itself.
    m_defaults->setValue(KSTPlaybackSettingsKeys::StatisticsServiceURL, m_server->base());
    // Removing the key rather than writing false is what the "consent off (the default)" row
    // tests: an absent key must mean no reports.
    m_defaults->remove(KSTPlaybackSettingsKeys::EnableUsageReporting);
}

void TestPlaybackMonitor::cleanup()
{
    // Undoes the default locale set by dateInEveryLocale so later tests format in the C locale.
    QLocale::setDefault(QLocale::c());
    // Destroying the server closes its sockets, so a late or resent request from one test cannot
    // land in the next test's requestLines.
    m_server.reset();
}

QList<QByteArray> TestPlaybackMonitor::requestsBesideMarker(KSTPlaybackMonitor &monitor, qsizetype expected)
{
    monitor.submitDictionaryForStatistics(QJsonObject{{QStringLiteral("marker"), true}});
    QList<QByteArray> others;
    // others is rebuilt from scratch on each poll because requestLines only grows; with expected 1
    // the wait ends once the marker and one other request are recorded, in either order.
    const auto arrived = [&] {
        others.clear();
        bool marker = false;
        for (const QByteArray &request : std::as_const(m_server->requestLines)) {
            if (reportOf(request).contains(u"marker"))
                marker = true;
            else
                others << request;
        }
        // Using >= means extra requests still end the wait, and the caller's size comparison then
        // reports them.
        return marker && others.size() >= expected;
    };
    // A timeout only warns; the caller's checks on the returned list decide the outcome. With
    // expected 0 the wait ends as soon as the marker alone has arrived.
    if (!QTest::qWaitFor(arrived))
        qWarning("the marker report, or a request before it, never arrived");
    return others;
}

QByteArray TestPlaybackMonitor::requestFor(KSTPlaybackMonitor &monitor, const KSTMoviePtr &movie,
                                           const std::shared_ptr<KSTRemoteDevice> &device)
{
    // Counting lines before submitting means an earlier request is never taken for this one;
    // callers have nothing else in flight, so the newest line is this submission.
    const qsizetype before = m_server->requestLines.size();
    monitor.submitStatisticsForMovie(movie, device);
    // On timeout an empty line is returned; reportOf then gives an empty object and the caller's
    // key comparison fails.
    if (!QTest::qWaitFor([&] { return m_server->requestLines.size() > before; }))
        return {};
    return m_server->requestLines.last();
}

void TestPlaybackMonitor::activations_data()
{
    QTest::addColumn<bool>("consent");
    QTest::addColumn<Activation>("activation");
    QTest::addColumn<int>("reports");

    // reports counts player-driven reports: a new session after a track change, a new device or
    // stop and start adds a second one, while pause and resume keep the session and add none.
    QTest::newRow("consent off (the default)") << false << Activation::Start << 0;
    QTest::newRow("start") << true << Activation::Start << 1;
    QTest::newRow("pause and resume") << true << Activation::PauseResume << 1;
    QTest::newRow("subtitle track change") << true << Activation::TrackChange << 2;
    QTest::newRow("new device") << true << Activation::NewDevice << 2;
    QTest::newRow("start after stop") << true << Activation::StopThenStart << 2;
    // A track change without consent restarts the session but must still send nothing.
    QTest::newRow("consent off, restarts") << false << Activation::TrackChange << 0;
    QTest::newRow("unregistered player") << true << Activation::Unregistered << 0;
    // Registering the same player twice must not double its reports.
    QTest::newRow("registered twice") << true << Activation::RegisteredTwice << 1;
}

void TestPlaybackMonitor::activations()
{
    QFETCH(bool, consent);
    QFETCH(Activation, activation);
    QFETCH(int, reports);

    // Only consenting rows write the key; otherwise it stays removed by init.
    if (consent)
        m_defaults->setValue(KSTPlaybackSettingsKeys::EnableUsageReporting, true);
    KSTPlaybackMonitor monitor(*m_defaults);
    PlayerRig rig(*m_defaults);
    // The player is registered before the first session starts, so that start is observed.
    monitor.registerMoviePlayer(&rig.player);
    if (activation == Activation::RegisteredTwice)
        monitor.registerMoviePlayer(&rig.player);
    if (activation == Activation::Unregistered)
        monitor.unregisterMoviePlayer(&rig.player);

    const KSTMoviePtr movie = loadedMovie(m_clip);
    QVERIFY(movie);
    auto session = rig.start(movie);
    QVERIFY(session);
    QVERIFY(rig.player.hasActiveSession());
    session->moveTo(KSTRemoteSession::State::Playing);

    switch (activation) {
    case Activation::PauseResume:
        rig.player.setPlaying(false);
        session->moveTo(KSTRemoteSession::State::Paused);
        rig.player.setPlaying(true);
        session->moveTo(KSTRemoteSession::State::Playing);
        QVERIFY(rig.player.hasActiveSession());
        break;
    case Activation::TrackChange:
        // Index 1 selects another subtitle track; the player answers with a new session, checked
        // to differ from the old one, and connecting it counts as a second start.
        movie->setSelectedSubtitleTrackIndex(1);
        QVERIFY(rig.session() != session);
        rig.session()->reportConnected();
        break;
    case Activation::NewDevice: {
        auto kitchen = TestDevice::create(QStringLiteral("Kitchen"), QByteArray("BB:BB"));
        kitchen->resolveNow();
        // A different device replaces the remote as well as the session.
        rig.player.setRemoteDevice(kitchen);
        QVERIFY(rig.session() != session);
        rig.session()->reportConnected();
        break;
    }
    case Activation::StopThenStart:
        // stop ends the session; setPlaying(true) then starts a new one, which rig.session()
        // returns.
        rig.player.stop();
        QVERIFY(!rig.player.hasActiveSession());
        rig.player.setPlaying(true);
        rig.session()->reportConnected();
        break;
    default:
        break;
    }
    QVERIFY(rig.player.hasActiveSession());

    // Waiting for the marker as well catches reports that arrive late on other connections, so a
    // count of zero is not just a look taken too early.
    const QList<QByteArray> requests = requestsBesideMarker(monitor, reports);
    QCOMPARE(requests.size(), reports);
    for (const QByteArray &request : requests)
        QCOMPARE(reportOf(request).value(u"movie").toObject().value(u"duration").toDouble(), movie->duration());
}

// The monitor must drop a player that is destroyed without being unregistered (the count goes from
// 1 to 0 on reset), and unregistering null with no players left must be harmless.
void TestPlaybackMonitor::destroyedPlayerIsForgotten()
{
    KSTPlaybackMonitor monitor(*m_defaults);
    auto rig = std::make_unique<PlayerRig>(*m_defaults);
    monitor.registerMoviePlayer(&rig->player);
    QCOMPARE(monitor.registeredPlayerCount(), 1);
    rig.reset();
    QCOMPARE(monitor.registeredPlayerCount(), 0);
    monitor.unregisterMoviePlayer(nullptr);
}

void TestPlaybackMonitor::reportContents_data()
{
    QTest::addColumn<KSTMoviePtr>("movie");
    QTest::addColumn<TXT>("txt");
    QTest::addColumn<QJsonObject>("expectedMovie");
    QTest::addColumn<QJsonObject>("expectedDevice");

    const QJsonObject remote = jsonObject(RemoteMovieJSON);
    // The device version comes from "ve" when both keys are present, from "srcvers" alone
    // otherwise, and is "unknown" when neither exists; a missing model is also "unknown".
    QTest::newRow("HTTPS movie, device version before software version")
        << remoteMovie(12.5) << TXT{{"model", "Chromecast Ultra"}, {"ve", "12"}, {"srcvers", "220.68"}} << remote
        << jsonObject(R"({"model":"Chromecast Ultra","version":"12"})");
    QTest::newRow("software version only") << remoteMovie(12.5) << TXT{{"model", "AppleTV5,3"}, {"srcvers", "220.68"}}
                                           << remote << jsonObject(R"({"model":"AppleTV5,3","version":"220.68"})");
    QTest::newRow("no model, no version") << remoteMovie(12.5) << TXT{{"deviceid", "AA:AA"}} << remote
                                          << jsonObject(R"({"model":"unknown","version":"unknown"})");

    // An empty codec and language are left out of the track object while a zero bitRate stays; an
    // unset container format is reported as an empty string, and the absent video and subtitle
    // tracks give empty arrays.
    const KSTMoviePtr bare = KSTMovie::create(QUrl(QStringLiteral("http://media.example/bare.ts")));
    bare->setDuration(0);
    bare->setAudioTracks({KSTAudioTrack::create(trackFields(QString(), 0, QString()), 2)});
    QTest::newRow("track without codec, language or bit rate; no attributes")
        << bare << TXT()
        << jsonObject(R"({"containerFormat":"","duration":0,"videoTracks":[],)"
                      R"("audioTracks":[{"bitRate":0,"channels":2}],"subtitleTracks":[]})")
        << jsonObject(R"({"model":"unknown","version":"unknown"})");
}

void TestPlaybackMonitor::reportContents()
{
    QFETCH(KSTMoviePtr, movie);
    QFETCH(TXT, txt);
    QFETCH(QJsonObject, expectedMovie);
    QFETCH(QJsonObject, expectedDevice);

    KSTPlaybackMonitor monitor(*m_defaults);
    auto device = TestDevice::create();
    // An empty TXT row reports no record at all, which must give the same unknowns as a record
    // without a model or version.
    if (!txt.isEmpty())
        device->fakeService().reportTXTRecord(TestDevice::txtRecord(txt));
    const QByteArray request = requestFor(monitor, movie, device);
    const QJsonObject report = reportOf(request);
    // keys() is sorted, so this requires exactly these three keys and no others.
    QCOMPARE(report.keys(), (QStringList{"date", "device", "movie"}));
    QCOMPARE(report.value(u"movie").toObject(), expectedMovie);
    QCOMPARE(report.value(u"device").toObject(), expectedDevice);
    // Neither movie's title part may appear anywhere in the request line.
    QVERIFY(!request.contains("Secret") && !request.contains("bare"));
}

void TestPlaybackMonitor::fileMovieReport()
{
    KSTPlaybackMonitor monitor(*m_defaults);
    const KSTMoviePtr movie = loadedMovie(m_clip);
    QVERIFY(movie);
    const QByteArray request = requestFor(monitor, movie, nullptr);
    const QJsonObject report = reportOf(request).value(u"movie").toObject();
    // fileSize appears for the local clip and must equal its size on disk; the 160x120 video and
    // mono AAC audio checked below come from the clip made by makeClip.
    QCOMPARE(report.value(u"fileSize").toInteger(), QFileInfo(m_clip).size());
    QCOMPARE(report.value(u"containerFormat").toString(), movie->containerFormat());
    QCOMPARE(report.value(u"duration").toDouble(), movie->duration());
    const QJsonObject video = report.value(u"videoTracks").toArray().at(0).toObject();
    QCOMPARE(video.value(u"codec").toString(), QStringLiteral("h264"));
    QCOMPARE(video.value(u"width").toDouble(), 160.0);
    QCOMPARE(video.value(u"height").toDouble(), 120.0);
    const QJsonObject audio = report.value(u"audioTracks").toArray().at(0).toObject();
    QCOMPARE(audio.value(u"codec").toString(), QStringLiteral("aac"));
    QCOMPARE(audio.value(u"channels").toInteger(), 1);
    QCOMPARE(report.value(u"subtitleTracks").toArray().size(), movie->subtitleTracks().size());
    QVERIFY(movie->subtitleTracks().size() >= 2);
    QVERIFY(!request.contains("Secret"));
}

// The JSON is percent-encoded in the query: braces, quotes, colons and commas are escaped while
// square brackets and the decimal point stay literal, so ":12.5," appears as "%3A12.5%2C".
void TestPlaybackMonitor::requestTargetEncoding()
{
    KSTPlaybackMonitor monitor(*m_defaults);
    const QByteArray request = requestFor(monitor, remoteMovie(12.5), nullptr);
    QVERIFY(request.startsWith("GET "));
    const QByteArray target = targetOf(request);
    QVERIFY2(target.startsWith(TargetPrefix + "%7B%22"), target);
    QVERIFY(target.endsWith("%7D"));
    const QByteArray query = target.mid(TargetPrefix.size());
    for (const char *encoded : {"%3A", "%2C", "%22"})
        QVERIFY2(query.contains(encoded), encoded);
    for (const char plain : {'{', '}', '"', ':', ','})
        QVERIFY2(!query.contains(plain), QByteArray(1, plain));
    // QJsonObject writes keys in sorted order, so a track object inside an array starts with
    // bitRate, and the "[" before it stays unescaped.
    QVERIFY(query.contains("[%7B%22bitRate%22"));
    QVERIFY(query.contains("%3A12.5%2C"));
    QVERIFY(query.contains("]"));
}

void TestPlaybackMonitor::nothingWithoutMovie()
{
    LogCapture log;
    KSTPlaybackMonitor monitor(*m_defaults);
    monitor.submitStatisticsForMovie(nullptr, TestDevice::create());
    // A null movie must send nothing; the marker proves the monitor had a chance to send.
    QVERIFY(requestsBesideMarker(monitor, 0).isEmpty());
}

void TestPlaybackMonitor::nonFiniteNumbers_data()
{
    QTest::addColumn<KSTMoviePtr>("movie");
    QTest::addColumn<QString>("member");

    // NaN and infinity cannot be written as JSON numbers: the whole report is dropped and exactly
    // one warning names the dotted path of the offending member.
    QTest::newRow("NaN duration") << remoteMovie(NaN) << QStringLiteral("movie.duration");
    QTest::newRow("infinite duration") << remoteMovie(Infinity) << QStringLiteral("movie.duration");
    // The duration 3 is finite, so the width is the only non-finite value.
    QTest::newRow("NaN width") << remoteMovie(3, NaN) << QStringLiteral("movie.videoTracks[0].width");
}

void TestPlaybackMonitor::nonFiniteNumbers()
{
    QFETCH(KSTMoviePtr, movie);
    QFETCH(QString, member);

    LogCapture log;
    KSTPlaybackMonitor monitor(*m_defaults);
    monitor.submitStatisticsForMovie(movie, nullptr);
    QVERIFY(requestsBesideMarker(monitor, 0).isEmpty());
    const QStringList warnings = log.texts(KSTLogFlagWarning);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().endsWith(
                 QStringLiteral("Could not submit playback statistics because of JSON serialization error: %1 is not "
                                "a finite number")
                     .arg(member)),
             qPrintable(warnings.first()));
}

void TestPlaybackMonitor::answers_data()
{
    QTest::addColumn<StatisticsServer::Answer>("answer");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<unsigned>("flag");
    QTest::addColumn<QString>("logged");

    // Prefix of the line logged for network-level failures; the rest of the message depends on the
    // error, so only the prefix is compared.
    const QString transport = QStringLiteral("Failed to submit movie statistics to server: QNetworkReply (");
    QTest::newRow("200") << StatisticsServer::Answer::OK << false << unsigned(KSTLogFlagInfo)
                         << QStringLiteral("Successfully submitted movie statistics to server.");
    QTest::newRow("500") << StatisticsServer::Answer::ServerError << false << unsigned(KSTLogFlagWarning)
                         << QStringLiteral("Failed to submit movie statistics to server. Server responded 500");
    QTest::newRow("no answer (timed out)")
        << StatisticsServer::Answer::Nothing << false << unsigned(KSTLogFlagWarning) << transport;
    QTest::newRow("closed") << StatisticsServer::Answer::Close << false << unsigned(KSTLogFlagWarning) << transport;
    // The server would answer OK, but the URL points at a port that refuses connections, so no
    // request ever reaches it.
    QTest::newRow("refused") << StatisticsServer::Answer::OK << true << unsigned(KSTLogFlagWarning) << transport;
}

void TestPlaybackMonitor::answers()
{
    QFETCH(StatisticsServer::Answer, answer);
    QFETCH(bool, refused);
    QFETCH(unsigned, flag);
    QFETCH(QString, logged);

    m_server->answer = answer;
    const RefusingPort closed;
    if (refused) {
        m_defaults->setValue(KSTPlaybackSettingsKeys::StatisticsServiceURL,
                             QStringLiteral("http://127.0.0.1:%1").arg(closed.port()));
    }
    LogCapture log;
    // The second argument limits how long a request may wait; the Nothing row depends on it to end
    // as a failure within the test's wait.
    KSTPlaybackMonitor monitor(*m_defaults, std::chrono::milliseconds(300));
    monitor.submitStatisticsForMovie(remoteMovie(12.5), nullptr);
    // Each outcome line contains "submit", so this counts outcomes at any level; the later check
    // confirms the level.
    const auto outcomes = [&] { return log.allTexts().filter(QStringLiteral("submit")); };
    QTRY_COMPARE(outcomes().size(), 1);
    QVERIFY2(outcomes().first().contains(logged), qPrintable(outcomes().first()));
    QCOMPARE(log.texts(flag).filter(QStringLiteral("submit")).size(), 1);

    // Nothing is sent again. Only Qt's HTTP transport sends the same request once more when the connection
    // closes before any answer (as HTTP allows for a GET); the monitor itself makes no second request.
    m_defaults->setValue(KSTPlaybackSettingsKeys::StatisticsServiceURL, m_server->base());
    m_server->answer = StatisticsServer::Answer::OK;
    // The marker goes to the real server answering OK again; the earlier submission is expected
    // among the other requests once, or not at all when it was refused.
    const QList<QByteArray> requests = requestsBesideMarker(monitor, refused ? 0 : 1);
    if (answer == StatisticsServer::Answer::Close)
        QVERIFY(!requests.isEmpty() && requests.count(requests.first()) == requests.size());
    else
        QCOMPARE(requests.size(), refused ? 0 : 1);
}

void TestPlaybackMonitor::dateInEveryLocale_data()
{
    QTest::addColumn<QString>("locale");
    // These default locales differ in their digits or calendar; the report date must follow none
    // of them.
    for (const char *name : {"en_US", "th_TH", "ar_EG", "fa_IR"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestPlaybackMonitor::dateInEveryLocale()
{
    QFETCH(QString, locale);

    QLocale::setDefault(QLocale(locale));
    // A fixed moment makes the format exact: 67 ms prints as ".067", padded to three digits.
    const QDateTime moment(QDate(2024, 5, 1), QTime(13, 4, 5, 67));
    QCOMPARE(KSTPlaybackMonitor::reportDate(moment), QStringLiteral("2024-05-01T13:04:05.067"));

    KSTPlaybackMonitor monitor(*m_defaults);
    // The live date cannot be fixed, so only its shape, its characters and its year are checked; a
    // year from another calendar would fall far outside the one-year margin.
    const QString date = reportOf(requestFor(monitor, remoteMovie(1), nullptr)).value(u"date").toString();
    static const QRegularExpression pattern(QStringLiteral("^(\\d{4})-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"),
                                            QRegularExpression::NoPatternOption);
    const QRegularExpressionMatch match = pattern.match(date);
    QVERIFY2(match.hasMatch(), qPrintable(date));
    // \d in QRegularExpression also matches non-ASCII digits, so this check is what rules out
    // localized digits.
    QVERIFY2(std::all_of(date.begin(), date.end(), [](QChar c) { return c.unicode() < 0x80; }), qPrintable(date));
    QVERIFY(std::abs(match.captured(1).toInt() - QDate::currentDate().year()) <= 1);
}

void TestPlaybackMonitor::serviceAddresses_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected");

    // The expected encoding of {"a":[1.5]}, with brackets and the decimal point left literal.
    const QString path = QStringLiteral("/analytics/movie_playback?data=%7B%22a%22%3A[1.5]%7D");
    const auto row = [&](const char *name, const char *base, bool accepted) {
        // An accepted base becomes the base without its trailing slash plus the path; a rejected
        // base expects an empty string, which serviceAddresses reads as an invalid URL.
        QTest::newRow(name) << QString::fromLatin1(base)
                            << (accepted ? QUrl(QString::fromLatin1(base)).adjusted(QUrl::StripTrailingSlash).toString()
                                        + path
                                         : QString());
    };
    // https is accepted on any host; http only on IPv4 or IPv6 loopback or localhost; any other
    // scheme, a missing host or an empty base is rejected.
    row("https", "https://api.example.com", true);
    row("https, trailing slash", "https://api.example.com/", true);
    row("http on IPv4 loopback", "http://127.0.0.1:8080", true);
    row("http on IPv6 loopback", "http://[::1]:8080", true);
    row("http on localhost", "http://localhost:1", true);
    row("http elsewhere", "http://api.example.com", false);
    row("other scheme", "ftp://127.0.0.1", false);
    row("no host", "https://", false);
    QTest::newRow("empty") << QString() << QString();
}

void TestPlaybackMonitor::serviceAddresses()
{
    QFETCH(QString, base);
    QFETCH(QString, expected);

    // "[", "]" and "." stay literal in the query, as the service expects them.
    const QUrl url = KSTPlaybackMonitor::statisticsSubmissionURL(QUrl(base), {{"data", R"({"a":[1.5]})"}});
    // Validity alone signals whether the base was accepted.
    QCOMPARE(url.isValid(), !expected.isEmpty());
    if (url.isValid())
        QCOMPARE(QString::fromLatin1(url.toEncoded()), expected);
}

QTEST_GUILESS_MAIN(TestPlaybackMonitor)
#include "tst_playback_monitor.moc"
