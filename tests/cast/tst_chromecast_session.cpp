// The Chromecast session against the in-process test receiver (real TLS, framing and JSON conversations) on
// 127.0.0.1 and ::1, with real playback sessions serving a generated 10 s movie over loopback.

#include "FakeLogindManager.h"
#include "PlayerTestSupport.h"
#include "cast/KSTCastSettingsKeys.h"
#include "cast/KSTChromecastDevice.h"
#include "cast/KSTChromecastSession.h"
#include "cast/halyard/HYCastNamespaces.h"
#include "media/KSTSystemSleepMonitor.h"
#include "playback/KSTRemoteSessionDelegate.h"
#include "playback/KSTRemoteSessionFailure.h"
#include "support/fake_net_service.h"
#include "support/test_cast_receiver.h"

#include <QDBusConnection>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <limits>

using namespace PlayerTestSupport;
using namespace std::chrono_literals;

namespace {

// Maximum qint64, passed as the subtitle index when no subtitle is chosen. It is the default for
// `Rig::play`.
constexpr qint64 kNoSubtitle = std::numeric_limits<qint64>::max();

// Shortens every session timer so that heartbeats, loss of liveness (800 ms, four heartbeat
// intervals), resolution deadlines and status polls all happen inside the tests' waits.
KSTChromecastSession::Options fastOptions()
{
    KSTChromecastSession::Options options;
    options.deviceManager.heartbeatInterval = 200ms;
    options.deviceManager.livenessTimeout = 800ms;
    options.deviceManager.resolveDeadline = 300ms;
    options.deviceManager.replyTimeout = 3000ms;
    options.statusPollInterval = 100ms;
    options.localAddressTimeout = 2000ms;
    return options;
}

// The movie player's side: every report as a short event name; positions apart, as the poll sends many.
class SessionRecorder final : public QObject, public KSTRemoteSessionDelegate
{
    Q_OBJECT

public:
    QStringList events;
    QList<KSTError> errors;
    QList<double> positions;
    // Run once when the named report ("connect", "position", "error", "stop", …) arrives, inside the call.
    QString actOn;
    // `std::exchange` clears the action before running it, so it runs at most once. This also
    // keeps it from running again if the action makes the session report further events.
    std::function<void()> action;

    void remoteSessionDidConnect(KSTRemoteSession &) override { record("connect"); }
    void remoteSessionDidFailToConnect(KSTRemoteSession &, const KSTRemoteSessionFailure &failure) override
    {
        errors << failure.error;
        record("fail");
    }
    void remoteSessionDidReceiveError(KSTRemoteSession &, const KSTRemoteSessionFailure &failure) override
    {
        errors << failure.error;
        record("error");
    }
    void remoteSessionDidMoveToPosition(KSTRemoteSession &, double seconds) override
    {
        positions << seconds;
        // Positions are not added to `events`, but they can still trigger the action, so a test
        // can release the session inside a position report.
        act("position");
    }
    // Reports that end at the end of the media and plain stops are recorded under different names,
    // which `endReports` compares.
    void remoteSessionDidStop(KSTRemoteSession &, bool atEnd) override { record(atEnd ? "stop at end" : "stop"); }

private:
    void record(const QString &event)
    {
        events << event;
        act(event);
    }
    void act(const QString &event)
    {
        if (action && event == actOn)
            std::exchange(action, nullptr)();
    }
};

// A receiver, a device for its service and a session on that device, the session's states recorded.
struct Rig
{
    // Members are destroyed in reverse order, so the session goes before the recorder it reports
    // to, and before the device and the receiver.
    TestCastReceiver receiver;
    FakeNetService *service = nullptr;
    std::shared_ptr<KSTChromecastDevice> device;
    SessionRecorder recorder;
    QList<int> states;
    std::shared_ptr<KSTChromecastSession> session;

    // With `withAddress` false the service starts unresolved, with no host, port or addresses, so
    // the session has to resolve it itself.
    Rig(const KSTUserDefaults &defaults, const QHostAddress &address = QHostAddress::LocalHost, bool withAddress = true,
        KSTChromecastSession::Options options = fastOptions())
        : receiver(TestCertificate::Kind::SelfSigned, address)
    {
        // The raw pointer stays usable after ownership moves into the device, for as long as
        // `device` lives.
        auto owned = std::make_unique<FakeNetService>();
        service = owned.get();
        service->serviceName = QStringLiteral("Test-Cast-1234");
        service->resolved = withAddress;
        if (withAddress) {
            service->resolvedHostName = QStringLiteral("receiver.local.");
            service->resolvedPort = receiver.port();
            service->resolvedAddresses = {address};
        }
        device = std::make_shared<KSTChromecastDevice>(std::move(owned));
        session = KSTRemoteSession::create<KSTChromecastSession>(
            device, KSTChromecastSessionSettings::fromDefaults(defaults), options);
        session->setDelegate(&recorder);
        // Each state change is stored as its integer value. The tests compare whole sequences such
        // as {-1, 0}.
        QObject::connect(session.get(), &KSTRemoteSession::stateChanged, &recorder,
                         [this](KSTRemoteSession::State state) { states << int(state); });
    }

    bool connect()
    {
        session->connect();
        // Waits up to 10 s both for the delegate's connect report and for the receiver to see the
        // connection.
        return QTest::qWaitFor([&] { return recorder.events.contains("connect") && receiver.isConnected(); }, 10000);
    }

    QList<ReceivedCastMessage> sent(const QString &protocolNamespace, const QString &type = {}) const
    {
        return receiver.messages(protocolNamespace, type);
    }

    // Connects, plays and waits for the LOAD; its JSON.
    std::optional<QJsonObject> play(const std::shared_ptr<KSTPlaybackSession> &playbackSession, double seconds = 12.5,
                                    qint64 subtitleIndex = kNoSubtitle)
    {
        // Connects first only when needed, so a test may connect beforehand and still play.
        if (!session->isConnected() && !connect())
            return std::nullopt;
        session->playStartIntervalSelectedSubtitleIndex(playbackSession, seconds, subtitleIndex);
        if (!QTest::qWaitFor([&] { return !sent(HYCastNamespace::media, "LOAD").isEmpty(); }, 10000))
            return std::nullopt;
        // Returns the latest LOAD, so a second play on the same rig returns its own message.
        return sent(HYCastNamespace::media, "LOAD").last().json;
    }

    bool playing(const std::shared_ptr<KSTPlaybackSession> &playbackSession)
    {
        return play(playbackSession)
            && QTest::qWaitFor([&] { return session->state() == KSTRemoteSession::State::Playing; }, 10000);
    }

    // Waits until everything sent before has reached the receiver and been handled: one receiver PING answered.
    bool roundTrip()
    {
        const qsizetype pongs = sent(HYCastNamespace::heartbeat, "PONG").size();
        receiver.sendPing();
        // Counting from the PONGs already received makes this usable several times in one test.
        return QTest::qWaitFor([&] { return sent(HYCastNamespace::heartbeat, "PONG").size() > pongs; }, 10000);
    }
};

// No proxy, so a proxy set in the environment cannot intercept the loopback request. The 30 s wait
// allows for the first playlist request.
QByteArray get(const QString &url)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(url))));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 30000))
        return {};
    return reply->readAll();
}

// The stream index doubles as the track's own index.
KSTSubtitleTrackPtr subtitleTrack(const QString &codec, const QString &language, quint64 index)
{
    KSTTrackFields fields;
    fields.codec = codec;
    fields.languageCode = language;
    fields.streamIndex = index;
    return KSTSubtitleTrack::create(fields, {}, index);
}

} // namespace

class TestChromecastSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void connectAndPlay_data();
    void connectAndPlay();
    void audioVariants_data();
    void audioVariants();
    void control();
    void stopping_data();
    void stopping();
    void endReports_data();
    void endReports();
    void subtitles_data();
    void subtitles();
    void resolutionFailureReachesThePlayer();
    void launchErrorSendsNoLoad();
    void loadFailure();
    void lostConnection_data();
    void lostConnection();
    void releasedInsideItsReports_data();
    void releasedInsideItsReports();

private:
    std::shared_ptr<KSTPlaybackSession> playbackSession(const QHostAddress &listen = QHostAddress::LocalHost,
                                                        const KSTMoviePtr &movie = nullptr);

    // `m_folder` holds the isolated settings, the generated clip and the defaults file. `m_tools`
    // holds the probe-only tools.
    QTemporaryDir m_folder;
    QTemporaryDir m_tools;
    // logind on a private system bus of this test.
    QProcess m_bus;
    FakeLogindManager m_logind;
    std::unique_ptr<KSTUserDefaults> m_defaults;
    QString m_clip;
    KSTMoviePtr m_movie;
};

void TestChromecastSession::initTestCase()
{
    QVERIFY(m_folder.isValid() && m_tools.isValid());
    isolateSettings(m_folder);
    QVERIFY(useProbeOnlyTools(m_tools));
    // A private bus stands in for the system bus the sleep monitor watches.
    m_bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    QVERIFY(m_bus.waitForStarted());
    QTRY_VERIFY(m_bus.canReadLine());
    const QString address = QString::fromUtf8(m_bus.readLine()).trimmed();
    // The sleep monitor is given the private bus under the connection name "system", so it watches
    // the fake logind instead of the real one.
    KSTSystemSleepMonitor::shared().listen(QDBusConnection::connectToBus(address, QStringLiteral("system")));
    QDBusConnection logind = QDBusConnection::connectToBus(address, QStringLiteral("fake-logind"));
    QVERIFY(logind.registerObject(QStringLiteral("/org/freedesktop/login1"), &m_logind,
                                  QDBusConnection::ExportScriptableSlots));
    QVERIFY(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    QVERIFY(KSTSystemSleepMonitor::shared().isListening());
    m_clip = m_folder.filePath(QStringLiteral("ten seconds.mkv"));
    QVERIFY(makeClip(m_clip, 10));
    m_movie = loadedMovie(m_clip);
    QVERIFY(m_movie);
    m_defaults = makeDefaults(m_folder.filePath(QStringLiteral("cast.ini")));
}

void TestChromecastSession::cleanupTestCase()
{
    // The connections are dropped before the bus daemon is terminated.
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
    m_bus.terminate();
    m_bus.waitForFinished();
}

void TestChromecastSession::init()
{
    // Removing the AAC setting before every test means the "shipped default" row of
    // `audioVariants` sees the shipped value, not one left by an earlier row.
    m_defaults->remove(KSTCastSettingsKeys::ServeChromecastAAC);
}

std::shared_ptr<KSTPlaybackSession> TestChromecastSession::playbackSession(const QHostAddress &listen,
                                                                           const KSTMoviePtr &movie)
{
    KSTError error;
    // Port 0 picks a free port on `listen`. A failure only logs a warning, and callers QVERIFY the
    // result.
    std::shared_ptr<KSTPlaybackSession> session(KSTPlaybackSession::initWithMovie(
        movie ? movie : m_movie, KSTPlaybackSessionSettings::fromUserDefaults(*m_defaults), &error, {listen, 0}));
    if (!session)
        qWarning("no playback session: %s", qPrintable(error.debugDescription()));
    return session;
}

void TestChromecastSession::connectAndPlay_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("host");
    // With `running` true the receiver already runs the default media application, so the session
    // joins it instead of launching it.
    QTest::newRow("IPv4, launched") << "127.0.0.1" << false << "127.0.0.1";
    QTest::newRow("IPv4, joined") << "127.0.0.1" << true << "127.0.0.1";
    QTest::newRow("IPv6 only") << "::1" << false << "[::1]";
}

void TestChromecastSession::connectAndPlay()
{
    QFETCH(QString, address);
    QFETCH(bool, running);
    QFETCH(QString, host);
    Rig rig(*m_defaults, QHostAddress(address));
    const QString transportID = running ? rig.receiver.addApplication(HYDefaultMediaReceiverApplicationID) : QString();
    QVERIFY(rig.connect());
    // The states recorded after connecting.
    QCOMPARE(rig.states, (QList<int>{-1, 0}));
    QCOMPARE(rig.recorder.events, QStringList{"connect"});
    QVERIFY(rig.session->isConnected());
    // The device makes sessions of this kind on itself.
    const std::shared_ptr<KSTRemoteSession> made = rig.device->newRemoteSession(*m_defaults);
    QVERIFY(dynamic_cast<KSTChromecastSession *>(made.get()));
    // The device makes its sessions on itself.
    QCOMPARE(made->device(), std::static_pointer_cast<KSTRemoteDevice>(rig.device));

    const std::shared_ptr<KSTPlaybackSession> playback = playbackSession(QHostAddress(address));
    QVERIFY(playback);
    const std::optional<QJsonObject> load = rig.play(playback, 12.5);
    QVERIFY(load);
    QStringList receiverRequests;
    for (const ReceivedCastMessage &message : rig.sent(HYCastNamespace::receiver))
        receiverRequests << message.type();
    // Joining needs only GET_STATUS. Launching also sends LAUNCH.
    QCOMPARE(receiverRequests, running ? QStringList{"GET_STATUS"} : (QStringList{"GET_STATUS", "LAUNCH"}));
    const QString application = rig.receiver.applications.first().toObject().value("transportId").toString();
    QVERIFY(!running || application == transportID);
    const QList<ReceivedCastMessage> connects = rig.sent(HYCastNamespace::connection, "CONNECT");
    // At least one CONNECT went to the application's transport id. That id is the one made
    // beforehand when the application was already running.
    QVERIFY(std::any_of(connects.begin(), connects.end(),
                        [&](const ReceivedCastMessage &message) { return message.destinationID == application; }));

    const QJsonObject media = load->value("media").toObject();
    // `host` carries the brackets needed for IPv6, and the port is the one the playback session's
    // server chose.
    const QString url = QStringLiteral("http://%1:%2/").arg(host).arg(playback->serverPort());
    QCOMPARE(media.value("contentId").toString(), url);
    QCOMPARE(media.value("streamType").toString(), QStringLiteral("LIVE"));
    QCOMPARE(media.value("contentType").toString(), QStringLiteral("application/vnd.apple.mpegurl"));
    QCOMPARE(media.value("metadata").toObject().value("title").toString(), m_movie->title());
    // With no subtitle chosen, the LOAD carries no tracks and no text style, and its active track
    // list is empty.
    QVERIFY(!media.contains("tracks") && !media.contains("textTrackStyle"));
    QCOMPARE(load->value("currentTime").toDouble(), 12.5);
    QCOMPARE(load->value("autoplay").toBool(), true);
    QCOMPARE(load->value("activeTrackIds").toArray(), QJsonArray());

    // The receiver reported PLAYING in its LOAD reply; then a position for every poll.
    QTRY_COMPARE(rig.session->state(), KSTRemoteSession::State::Playing);
    // The state sequence grows from {-1, 0} once LOAD is sent and answered.
    QCOMPARE(rig.states, (QList<int>{-1, 0, -1, 1, 2}));
    QTRY_VERIFY(rig.recorder.positions.size() >= 5);
    // Playback started at 12.5 s, so reported positions never fall below it.
    QVERIFY(rig.recorder.positions.last() >= 12.5);
    QVERIFY(rig.sent(HYCastNamespace::media, "GET_STATUS").size() >= 3);

    // What the receiver fetches first.
    QVERIFY(get(url).startsWith("#EXTM3U"));
}

void TestChromecastSession::audioVariants_data()
{
    QTest::addColumn<QVariant>("setting"); // none: the shipped default
    QTest::addColumn<bool>("serveAAC");
    QTest::newRow("AAC") << QVariant(true) << true;
    QTest::newRow("MP3") << QVariant(false) << false;
    QTest::newRow("shipped default: AAC") << QVariant() << true;
}

void TestChromecastSession::audioVariants()
{
    QFETCH(QVariant, setting);
    QFETCH(bool, serveAAC);
    if (setting.isValid())
        m_defaults->setValue(KSTCastSettingsKeys::ServeChromecastAAC, setting.toBool());
    Rig rig(*m_defaults);
    const std::shared_ptr<KSTPlaybackSession> playback = playbackSession();
    QVERIFY(playback);
    // EAC3 is set here before playing and is still on afterwards: the session changes only the
    // AAC, MP3 and AC3 variants.
    playback->setServesAudioVariant(KSTTranscoderAudioCodec::EAC3, true); // not the session's business
    QVERIFY(rig.play(playback));
    QCOMPARE(playback->servesAudioVariant(KSTTranscoderAudioCodec::AAC), serveAAC);
    QCOMPARE(playback->servesAudioVariant(KSTTranscoderAudioCodec::MP3), !serveAAC);
    // With AAC off, MP3 is served in AAC's place.
    QCOMPARE(playback->masqueradeMP3asAAC(), !serveAAC);
    QCOMPARE(playback->servesAudioVariant(KSTTranscoderAudioCodec::AC3), false);
    QCOMPARE(playback->servesAudioVariant(KSTTranscoderAudioCodec::EAC3), true);
}

void TestChromecastSession::control()
{
    Rig rig(*m_defaults);
    const std::shared_ptr<KSTPlaybackSession> playback = playbackSession();
    QVERIFY(rig.playing(playback));

    // A rate of 0.05 counts as paused and 0.1 as playing. The state changes at once, before the
    // receiver answers.
    rig.session->updateRate(0.05);
    QCOMPARE(rig.session->state(), KSTRemoteSession::State::Paused);
    QTRY_COMPARE(rig.sent(HYCastNamespace::media, "PAUSE").size(), 1);
    // The round trip makes sure any poll sent before the pause has arrived before the polls are
    // counted.
    QVERIFY(rig.roundTrip());
    const qsizetype polls = rig.sent(HYCastNamespace::media, "GET_STATUS").size();
    QTest::qWait(500); // five poll intervals: none may come while paused
    QCOMPARE(rig.sent(HYCastNamespace::media, "GET_STATUS").size(), polls);

    rig.session->updateRate(0.1);
    QCOMPARE(rig.session->state(), KSTRemoteSession::State::Playing);
    QTRY_COMPARE(rig.sent(HYCastNamespace::media, "PLAY").size(), 1);
    QTRY_VERIFY(rig.sent(HYCastNamespace::media, "GET_STATUS").size() > polls);

    rig.session->updatePosition(30);
    QTRY_COMPARE(rig.sent(HYCastNamespace::media, "SEEK").size(), 1);
    // The SEEK carries the position in seconds as `currentTime`.
    QCOMPARE(rig.sent(HYCastNamespace::media, "SEEK").first().json->value("currentTime").toDouble(), 30.0);

    // Buffering is loading: no seek then.
    rig.receiver.playerState = QStringLiteral("BUFFERING");
    rig.receiver.broadcastMediaStatus();
    QTRY_COMPARE(rig.session->state(), KSTRemoteSession::State::Loading);
    // While loading, a position change sends no SEEK; the round trip proves nothing was sent.
    rig.session->updatePosition(40);
    QVERIFY(rig.roundTrip());
    QCOMPARE(rig.sent(HYCastNamespace::media, "SEEK").size(), 1);
    // A pause reported while loading leaves it loading.
    rig.receiver.playerState = QStringLiteral("PAUSED");
    rig.receiver.broadcastMediaStatus();
    QTRY_COMPARE(rig.session->playerState(), HYMediaStatus::PlayerStatePaused);
    QCOMPARE(rig.session->state(), KSTRemoteSession::State::Loading);
}

void TestChromecastSession::stopping_data()
{
    QTest::addColumn<bool>("sleep");
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("sendsStop");
    // In the loading rows, LOAD is never answered, so the session stays Loading and no STOP is
    // sent when it stops.
    QTest::newRow("stop while playing") << false << "playing" << true;
    QTest::newRow("stop while paused") << false << "paused" << true;
    QTest::newRow("stop while loading") << false << "loading" << false;
    QTest::newRow("sleep while playing") << true << "playing" << true;
    QTest::newRow("sleep while paused") << true << "paused" << true;
    QTest::newRow("sleep while loading") << true << "loading" << false;
}

void TestChromecastSession::stopping()
{
    QFETCH(bool, sleep);
    QFETCH(QString, before);
    QFETCH(bool, sendsStop);
    Rig rig(*m_defaults);
    const std::shared_ptr<KSTPlaybackSession> playback = playbackSession();
    if (before == u"loading") {
        rig.receiver.unansweredTypes.insert("LOAD");
        QVERIFY(rig.play(playback));
        QCOMPARE(rig.session->state(), KSTRemoteSession::State::Loading);
    } else {
        QVERIFY(rig.playing(playback));
    }
    if (before == u"paused") {
        rig.session->updateRate(0.0);
        QTRY_COMPARE(rig.sent(HYCastNamespace::media, "PAUSE").size(), 1);
        QVERIFY(rig.roundTrip());
        QCOMPARE(rig.session->state(), KSTRemoteSession::State::Paused);
    }
    // An active session holds a sleep delay through the shared monitor, which is registered with
    // the fake logind.
    QVERIFY(rig.session->holdsSleepDelay());
    QTRY_VERIFY(KSTSystemSleepMonitor::shared().isDelayingSleep());
    QCOMPARE(m_logind.readEndState(), 0);

    // The sleep notice reaches the session as a stop. Either way the state is Stopped before the
    // call returns.
    if (sleep)
        emit KSTSystemSleepMonitor::shared().willSleep();
    else
        rig.session->stop();
    QCOMPARE(rig.session->state(), KSTRemoteSession::State::Stopped);
    if (sendsStop && sleep) {
        // The delay is held until the STOPs are out: the connection closes once they are written.
        QVERIFY(rig.session->holdsSleepDelay());
        QTRY_VERIFY(rig.receiver.peerClosed());
    }
    QTRY_VERIFY(!rig.session->holdsSleepDelay());
    QCOMPARE(m_logind.readEndState(), -1); // logind's inhibitor closed: the system may sleep
    // Without a delay held until the receiver's peer closes, a round trip makes sure every STOP
    // that was sent has arrived before they are counted.
    if (!sleep || !sendsStop)
        QVERIFY(rig.roundTrip());
    QCOMPARE(rig.sent(HYCastNamespace::media, "STOP").size(), sendsStop ? 1 : 0);
    QCOMPARE(rig.sent(HYCastNamespace::receiver, "STOP").size(), sendsStop ? 1 : 0);
    QCOMPARE(rig.recorder.errors.size(), 0);
}

void TestChromecastSession::endReports_data()
{
    QTest::addColumn<QString>("playerState");
    QTest::addColumn<QString>("idleReason");
    QTest::addColumn<double>("currentTime");
    QTest::addColumn<QString>("report");
    // BUFFERING at 5399.5 s of a 5400 s duration counts as reaching the end. CANCELLED and
    // INTERRUPTED are plain stops.
    QTest::newRow("finished") << "IDLE"
                              << "FINISHED" << 100.0 << "stop at end";
    QTest::newRow("buffering at the end") << "BUFFERING"
                                          << "" << 5399.5 << "stop at end";
    QTest::newRow("cancelled") << "IDLE"
                               << "CANCELLED" << 100.0 << "stop";
    QTest::newRow("interrupted") << "IDLE"
                                 << "INTERRUPTED" << 100.0 << "stop";
}

void TestChromecastSession::endReports()
{
    QFETCH(QString, playerState);
    QFETCH(QString, idleReason);
    QFETCH(double, currentTime);
    QFETCH(QString, report);
    Rig rig(*m_defaults);
    QVERIFY(rig.playing(playbackSession()));
    rig.receiver.playerState = playerState;
    rig.receiver.idleReason = idleReason;
    rig.receiver.currentTime = currentTime;
    rig.receiver.duration = 5400;
    rig.receiver.broadcastMediaStatus();
    // Waits for the connect report plus at least one end report.
    QTRY_VERIFY(rig.recorder.events.size() >= 2);
    QCOMPARE(rig.session->state(), KSTRemoteSession::State::Stopped);
    // A poll already on its way may bring another idle status: let it arrive (two round trips: the second PING
    // leaves after the receiver answered everything we sent before the first PONG).
    QVERIFY(rig.roundTrip() && rig.roundTrip());
    const qsizetype reports = rig.recorder.events.size();
    // Every event after the first "connect" is the expected end report.
    QCOMPARE(rig.recorder.events.count(report), reports - 1);
    // Every idle status is reported, not only the first.
    rig.receiver.broadcastMediaStatus();
    QTRY_COMPARE(rig.recorder.events.size(), reports + 1);
    QCOMPARE(rig.recorder.events.last(), report);
}

void TestChromecastSession::subtitles_data()
{
    QTest::addColumn<qint64>("index");
    QTest::addColumn<bool>("track");
    // The index picks from the movie's three tracks by position: 0 is the PGS bitmap track, 2 the
    // English SubRip track, and 9 lies past the end.
    QTest::newRow("text track") << qint64(2) << true;
    QTest::newRow("bitmap track") << qint64(0) << false;
    QTest::newRow("index past the tracks") << qint64(9) << false;
    QTest::newRow("subtitles off") << qint64(0xD15AB1ED) << false;
    QTest::newRow("none") << kNoSubtitle << false;
}

void TestChromecastSession::subtitles()
{
    QFETCH(qint64, index);
    QFETCH(bool, track);
    const KSTMoviePtr movie = loadedMovie(m_clip);
    QVERIFY(movie);
    movie->setSubtitleTracks({subtitleTrack("hdmv_pgs_subtitle", "en", 2), subtitleTrack("subrip", "fr", 3),
                              subtitleTrack("subrip", "en", 4)});
    Rig rig(*m_defaults);
    const std::shared_ptr<KSTPlaybackSession> playback = playbackSession(QHostAddress::LocalHost, movie);
    QVERIFY(playback);
    const std::optional<QJsonObject> load = rig.play(playback, 0, index);
    QVERIFY(load);
    const QJsonObject media = load->value("media").toObject();
    if (!track) {
        QVERIFY(!media.contains("tracks"));
        QVERIFY(!media.contains("textTrackStyle"));
        QCOMPARE(load->value("activeTrackIds").toArray(), QJsonArray());
        return;
    }
    const QJsonArray tracks = media.value("tracks").toArray();
    QCOMPARE(tracks.size(), 1);
    const QJsonObject text = tracks.first().toObject();
    QCOMPARE(text.value("trackId").toInt(), 2);
    QCOMPARE(text.value("trackContentId").toString(),
             QStringLiteral("http://127.0.0.1:%1/subtitles/2").arg(playback->serverPort()));
    QCOMPARE(text.value("trackContentType").toString(), QStringLiteral("text/vtt"));
    QCOMPARE(text.value("name").toString(), QStringLiteral("English"));
    QCOMPARE(text.value("language").toString(), QStringLiteral("en"));
    const QJsonObject style = media.value("textTrackStyle").toObject();
    QCOMPARE(style.value("backgroundColor").toString(), QStringLiteral("#00000000"));
    QCOMPARE(style.value("edgeColor").toString(), QStringLiteral("#000000FF"));
    QCOMPARE(style.value("foregroundColor").toString(), QStringLiteral("#FFFFFFFF"));
    QCOMPARE(style.value("edgeType").toString(), QStringLiteral("OUTLINE"));
    QCOMPARE(style.value("fontGenericFamily").toString(), QStringLiteral("SANS_SERIF"));
    QCOMPARE(load->value("activeTrackIds").toArray(), QJsonArray{2});
}

void TestChromecastSession::resolutionFailureReachesThePlayer()
{
    // The service is left unresolved, so `connect` must resolve it.
    Rig rig(*m_defaults, QHostAddress::LocalHost, false);
    rig.session->connect();
    QTRY_VERIFY(rig.service->resolveRequests >= 1);
    rig.service->fail(HYError{QStringLiteral("NSNetServicesErrorDomain"), -72003, {}, {}});
    QTRY_COMPARE(rig.recorder.events, QStringList{"fail"});
    // A failed resolution is reported once as "fail" while the state stays Connecting.
    QCOMPARE(rig.session->state(), KSTRemoteSession::State::Connecting);
    QCOMPARE(rig.recorder.errors.size(), 1);
}

void TestChromecastSession::launchErrorSendsNoLoad()
{
    Rig rig(*m_defaults);
    // The receiver answers LAUNCH with an error: the player gets an error report and the session
    // stops without sending LOAD.
    rig.receiver.launchReplyType = QStringLiteral("LAUNCH_ERROR");
    QVERIFY(rig.connect());
    const std::shared_ptr<KSTPlaybackSession> playback = playbackSession();
    rig.session->playStartInterval(playback, 0);
    QTRY_COMPARE(rig.session->state(), KSTRemoteSession::State::Stopped);
    QCOMPARE(rig.recorder.events, (QStringList{"connect", "error"}));
    QCOMPARE(rig.recorder.errors.first().domain(), QString::fromLatin1(HYErrorDomain));
    // The address lookup answers too; nothing more happens.
    QTest::qWait(300);
    QVERIFY(rig.roundTrip());
    QCOMPARE(rig.sent(HYCastNamespace::media).size(), 0);
    QCOMPARE(rig.recorder.events, (QStringList{"connect", "error"}));
}

void TestChromecastSession::loadFailure()
{
    Rig rig(*m_defaults);
    // The receiver answers LOAD with a failure, which reaches the player as an error with code 30.
    rig.receiver.loadReplyType = QStringLiteral("LOAD_FAILED");
    QVERIFY(rig.play(playbackSession()));
    QTRY_COMPARE(rig.session->state(), KSTRemoteSession::State::Stopped);
    QCOMPARE(rig.recorder.events, (QStringList{"connect", "error"}));
    QCOMPARE(rig.recorder.errors.first().domain(), QString::fromLatin1(HYErrorDomain));
    QCOMPARE(rig.recorder.errors.first().code(), 30);
}

void TestChromecastSession::lostConnection_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("receiver closes TCP") << "close";
    QTest::newRow("receiver closes the application") << "application";
    // Going silent leaves heartbeats unanswered, so the 800 ms liveness timeout ends the session,
    // well within the 10 s wait.
    QTest::newRow("receiver goes silent") << "silent";
}

void TestChromecastSession::lostConnection()
{
    QFETCH(QString, how);
    Rig rig(*m_defaults);
    QVERIFY(rig.playing(playbackSession()));
    if (how == u"close")
        rig.receiver.closeAbruptly();
    else if (how == u"application")
        rig.receiver.sendClose(rig.receiver.applications.first().toObject().value("transportId").toString());
    else
        rig.receiver.stopReading();
    QTRY_COMPARE_WITH_TIMEOUT(rig.session->state(), KSTRemoteSession::State::Stopped, 10000);
    // A lost connection stops the session without any delegate report after "connect", neither an
    // error nor a stop.
    QCOMPARE(rig.recorder.events, QStringList{"connect"});
    QCOMPARE(rig.recorder.errors.size(), 0);
}

void TestChromecastSession::releasedInsideItsReports_data()
{
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("receiverFault");
    // Each row drops the rig's reference to the session from inside a different delegate report.
    QTest::newRow("connect") << "connect"
                             << "";
    QTest::newRow("position") << "position"
                              << "";
    QTest::newRow("stop") << "stop"
                          << "";
    QTest::newRow("launch error") << "error"
                                  << "launch";
    QTest::newRow("load failure") << "error"
                                  << "load";
}

void TestChromecastSession::releasedInsideItsReports()
{
    QFETCH(QString, report);
    QFETCH(QString, receiverFault);
    Rig rig(*m_defaults);
    if (receiverFault == u"launch")
        rig.receiver.launchReplyType = QStringLiteral("LAUNCH_ERROR");
    else if (receiverFault == u"load")
        rig.receiver.loadReplyType = QStringLiteral("LOAD_FAILED");
    const std::shared_ptr<KSTPlaybackSession> playback = playbackSession();
    rig.recorder.actOn = report;
    // Runs inside the delegate call named by `report`, dropping the rig's shared pointer while the
    // session is still reporting.
    rig.recorder.action = [&] { rig.session.reset(); };
    rig.session->connect();
    // Either the session was released already, as in the connect row, or it is connected and can
    // play.
    QTRY_VERIFY(!rig.session || rig.session->isConnected());
    if (rig.session)
        rig.session->playStartInterval(playback, 0);
    // The stop row needs playing first. IDLE with CANCELLED then gives the plain "stop" report
    // that releases the session.
    if (rig.session && report == u"stop") {
        QTRY_VERIFY(rig.session->state() == KSTRemoteSession::State::Playing);
        rig.receiver.playerState = QStringLiteral("IDLE");
        rig.receiver.idleReason = QStringLiteral("CANCELLED");
        rig.receiver.broadcastMediaStatus();
    }
    QTRY_VERIFY(!rig.session);
    // Whatever was still on its way finds nothing.
    rig.receiver.broadcastMediaStatus();
    rig.receiver.sendPing();
    QTest::qWait(200);
}

QTEST_GUILESS_MAIN(TestChromecastSession)
#include "tst_chromecast_session.moc"
