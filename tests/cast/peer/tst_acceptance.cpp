/*
 * Runs the cast stack end to end against a node receiver process built on the castv2 package,
 * started from KST_CAST_PEER_DIR with a freshly made self-signed certificate. The peer answers on
 * standard output in lines: "LISTENING" with its port, "DONE" after each JSON command written to
 * its input, and "RECV" for each message it got. PeerReceiver collects these lines and filters
 * them. fullRoundTrip drives a device manager and a media channel directly, while sessionRoundTrip
 * drives the player's Chromecast session against the same kind of peer. main returns a skip code
 * without running either test when node or the package is missing.
 */
#include "PlayerTestSupport.h"
#include "cast/KSTChromecastDevice.h"
#include "cast/KSTChromecastSession.h"
#include "cast/halyard/HYDevice.h"
#include "cast/halyard/HYDeviceManager.h"
#include "cast/halyard/HYMediaControlChannel.h"

#include "../support/cast_recorders.h"
#include "../support/fake_net_service.h"
#include "../support/test_certificate.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

// Returned by main instead of running the tests when the peer cannot be started.
constexpr int kSkipReturnCode = 77;

// Tries "node" and then "nodejs" on the search path and returns the first one found. It returns an
// empty string when neither exists, which main treats as a reason to skip.
QString nodeExecutable()
{
    for (const char *name : {"node", "nodejs"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return {};
}

bool peerInstalled()
{
    // The castv2 server module is taken as a sign that the packages in the peer folder have been
    // installed.
    return QFile::exists(QStringLiteral(KST_CAST_PEER_DIR "/node_modules/castv2/lib/server.js"));
}

// The node receiver: started with PEM files of a certificate made here, commanded by JSON lines.
class PeerReceiver
{
public:
    // Writes the key and the certificate into the temporary folder first, since the peer receives
    // their paths as arguments; a failed or short write returns false.
    bool start()
    {
        const TestCertificate certificate = TestCertificate::make(TestCertificate::Kind::SelfSigned);
        const QString keyPath = m_folder.filePath("key.pem");
        const QString certificatePath = m_folder.filePath("cert.pem");
        if (!write(keyPath, certificate.keyPem) || !write(certificatePath, certificate.certificatePem))
            return false;
        // The peer's error output is passed straight through so its failures show in the test log,
        // which leaves only standard output to parse.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setWorkingDirectory(QStringLiteral(KST_CAST_PEER_DIR));
        m_process.start(nodeExecutable(), {QStringLiteral("receiver.js"), keyPath, certificatePath});
        // Only complete lines are taken, trimmed of their newline; a partial line waits for the
        // next readyRead.
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] {
            while (m_process.canReadLine())
                m_lines.append(QString::fromUtf8(m_process.readLine()).trimmed());
        });
        // Succeeds once a LISTENING line has been seen, waiting up to 20 s; a peer that fails to
        // start makes this return false instead of hanging.
        return QTest::qWaitFor([this] { return port() != 0; }, 20000);
    }

    // Closes the peer's input first. If the peer has not ended within 5 s it is killed and given 2
    // s more.
    ~PeerReceiver()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }

    // Reads the first LISTENING line, where 10 is the length of "LISTENING ". For example,
    // "LISTENING 41234" gives 41234. A result of 0 means no such line has arrived yet, or its
    // number did not parse.
    quint16 port() const
    {
        for (const QString &line : m_lines) {
            if (line.startsWith("LISTENING "))
                return quint16(line.mid(10).toUInt());
        }
        return 0;
    }

    // Sends the command and waits until the peer has taken it.
    bool command(const char *event)
    {
        m_process.write(QByteArray("{\"event\":\"") + event + "\"}\n");
        const QString done = QStringLiteral("DONE ") + QLatin1String(event);
        return QTest::qWaitFor([&] { return m_lines.contains(done); }, 10000);
    }

    // The JSON of every message the peer received on a namespace with the given type.
    QList<QJsonObject> received(const QString &protocolNamespace, const QString &type) const
    {
        QList<QJsonObject> matching;
        for (const QString &line : m_lines) {
            // A line holds "RECV", the namespace, two further words not used here, then the JSON.
            // The JSON may itself contain spaces, so everything from the fifth word on is joined
            // back; lines with fewer than five words are skipped.
            const QStringList parts = line.split(' ');
            if (parts.size() < 5 || parts[0] != u"RECV" || parts[1] != protocolNamespace)
                continue;
            const QJsonObject json = QJsonDocument::fromJson(parts.mid(4).join(' ').toUtf8()).object();
            // A line whose JSON does not parse gives an empty object, whose missing type never
            // matches.
            if (json.value("type").toString() == type)
                matching.append(json);
        }
        return matching;
    }

    bool isRunning() const { return m_process.state() == QProcess::Running; }

private:
    static bool write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        // Returns true only if the file opened and every byte was written.
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // Holds the PEM files, which are removed together with the object.
    QTemporaryDir m_folder;
    QProcess m_process;
    QStringList m_lines;
};

} // namespace

class TestAcceptance : public QObject
{
    Q_OBJECT

private slots:
    void fullRoundTrip();
    void sessionRoundTrip();
};

void TestAcceptance::fullRoundTrip()
{
    PeerReceiver peer;
    QVERIFY(peer.start());
    CastRecorder recorder;
    // The device points at the peer's loopback port, and the recorder receives both the manager's
    // and the channel's reports.
    HYDeviceManager manager(std::make_shared<HYDevice>("127.0.0.1", peer.port()));
    manager.setDelegate(&recorder);
    manager.connect();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("connect"), 1, 10000);

    std::optional<HYApplication> application;
    manager.launchApplication(
        HYDefaultMediaReceiverApplicationID,
        [&](const std::optional<HYApplication> &launched, const HYOptionalError &) { application = launched; });
    // The launch is awaited through its completion callback. By then the peer must have logged
    // exactly one LAUNCH, returned its fixed transport ID, and one volume report must have
    // arrived.
    QTRY_VERIFY_WITH_TIMEOUT(application.has_value(), 10000);
    QCOMPARE(peer.received(HYCastNamespace::receiver, "LAUNCH").size(), 1);
    QCOMPARE(application->transportID(), std::optional<QString>("acc-transport-1"));
    QCOMPARE(recorder.count("volume"), 1);

    // The channel is built from the launched application and added to the manager before any load.
    HYMediaControlChannel channel(*application);
    channel.setDelegate(&recorder);
    manager.addChannel(&channel);
    const HYMediaItem item(QStringLiteral("http://127.0.0.1:9/"), HYMediaItem::StreamLive,
                           QStringLiteral("application/x-mpegURL"), HYMediaItemMetadata(QStringLiteral("Movie")), {},
                           std::nullopt);
    // 30.0 is the start position in seconds. The peer answers with a playing status and a stream
    // duration of 5400.
    channel.loadMediaItem(item, true, 30.0);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("load"), 1, 10000);
    QCOMPARE(channel.mediaStatus()->playerState(), HYMediaStatus::PlayerStatePlaying);
    QCOMPARE(channel.mediaStatus()->mediaItem().streamDuration(), 5400.0);

    // Notes the recorder's event count, runs the command, waits for any new event, then checks the
    // player state, so each step is judged on the first report after it and not on the state left
    // by the previous step.
    const auto stateAfter = [&](auto command, HYMediaStatus::PlayerState state) {
        const int statuses = int(recorder.events.size());
        command();
        return QTest::qWaitFor([&] { return recorder.events.size() > statuses; }, 10000)
            && channel.mediaStatus()->playerState() == state;
    };
    QVERIFY(stateAfter([&] { channel.pause(); }, HYMediaStatus::PlayerStatePaused));
    QVERIFY(stateAfter([&] { channel.seekToTimeInterval(1200.5); }, HYMediaStatus::PlayerStatePaused));
    QCOMPARE(channel.mediaStatus()->currentTime(), 1200.5);
    QVERIFY(stateAfter([&] { channel.play(); }, HYMediaStatus::PlayerStatePlaying));
    QVERIFY(stateAfter([&] { channel.requestMediaStatus(); }, HYMediaStatus::PlayerStatePlaying));
    QVERIFY(stateAfter([&] { channel.stop(); }, HYMediaStatus::PlayerStateIdle));
    QCOMPARE(channel.mediaStatus()->playerIdleReason(), HYMediaStatus::IdleReasonCancelled);
    // value(0) takes the first message of each type, and each one must carry media session ID 1.
    for (const char *type : {"PAUSE", "SEEK", "PLAY", "GET_STATUS", "STOP"})
        QCOMPARE(peer.received(HYCastNamespace::media, type).value(0).value("mediaSessionId").toInt(), 1);
    QCOMPARE(recorder.events.filter("status:INVALID").size(), 0);

    // The peer is told to fail the next load, which must be reported as a load failure with
    // HYErrorCodeLoadFailed.
    QVERIFY(peer.command("LOAD_FAILED"));
    channel.loadMediaItem(item, true);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("load failed"), 1, 10000);
    QCOMPARE(recorder.lastError->code, int(HYErrorCodeLoadFailed));

    // The peer closing the application must be reported and must clear the manager's current
    // application.
    QVERIFY(peer.command("CLOSE"));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("application closed"), 1, 10000);
    QVERIFY(!manager.currentApplication());

    // Join again, then stop the application on the way out: STOP arrives before the connection ends.
    application.reset();
    manager.launchApplication(
        HYDefaultMediaReceiverApplicationID,
        [&](const std::optional<HYApplication> &launched, const HYOptionalError &) { application = launched; });
    QTRY_VERIFY_WITH_TIMEOUT(application.has_value(), 10000);
    QCOMPARE(peer.received(HYCastNamespace::receiver, "LAUNCH").size(), 1); // joined, not launched
    // Passing true also stops the application. The peer must log one receiver STOP for session
    // acc-session-1 and still be running afterwards.
    manager.disconnectAndStopApplication(true);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("disconnect"), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(HYCastNamespace::receiver, "STOP").size(), 1, 10000);
    QCOMPARE(peer.received(HYCastNamespace::receiver, "STOP").first().value("sessionId").toString(),
             QStringLiteral("acc-session-1"));
    QVERIFY(peer.isRunning());
}

// The movie player's view of a Chromecast session driven against the peer: connect, launch, LOAD with a subtitle
// track, PLAY, PAUSE, SEEK and STOP, each answered by the peer and mirrored in the session's state.
void TestAcceptance::sessionRoundTrip()
{
    using namespace PlayerTestSupport;
    // folder holds the settings, the clip and the defaults file; tools holds whatever
    // useProbeOnlyTools sets up.
    QTemporaryDir folder;
    QTemporaryDir tools;
    isolateSettings(folder);
    QVERIFY(useProbeOnlyTools(tools));
    const QString clip = folder.filePath(QStringLiteral("movie.mkv"));
    QVERIFY(makeClip(clip, 10));
    const KSTMoviePtr movie = loadedMovie(clip);
    QVERIFY(movie);
    KSTTrackFields fields;
    fields.codec = QStringLiteral("subrip");
    fields.languageCode = QStringLiteral("en");
    // A single English subrip subtitle track at index 0, which is later chosen as the active
    // track.
    movie->setSubtitleTracks({KSTSubtitleTrack::create(fields, {}, 0)});
    const std::unique_ptr<KSTUserDefaults> defaults = makeDefaults(folder.filePath(QStringLiteral("cast.ini")));
    KSTError error;
    // The playback session listens on loopback at a port the system picks (port 0), and that port
    // becomes part of the LOAD URL checked below.
    const std::shared_ptr<KSTPlaybackSession> playback(KSTPlaybackSession::initWithMovie(
        movie, KSTPlaybackSessionSettings::fromUserDefaults(*defaults), &error, {QHostAddress::LocalHost, 0}));
    QVERIFY(playback);

    PeerReceiver peer;
    QVERIFY(peer.start());
    // The service is already resolved to the peer's port on loopback, so the device needs no
    // network discovery.
    auto service = std::make_unique<FakeNetService>();
    service->resolved = true;
    service->resolvedHostName = QStringLiteral("receiver.local.");
    service->resolvedPort = peer.port();
    service->resolvedAddresses = {QHostAddress::LocalHost};
    const auto device = std::make_shared<KSTChromecastDevice>(std::move(service));
    KSTChromecastSession session(device, KSTChromecastSessionSettings::fromDefaults(*defaults));
    session.connect();
    QTRY_VERIFY_WITH_TIMEOUT(session.isConnected() && session.state() == KSTRemoteSession::State::Connected, 10000);

    session.playStartIntervalSelectedSubtitleIndex(playback, 30.0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(session.state(), KSTRemoteSession::State::Playing, 10000);
    QCOMPARE(peer.received(HYCastNamespace::receiver, "LAUNCH").size(), 1);
    const QJsonObject load = peer.received(HYCastNamespace::media, "LOAD").value(0);
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(playback->serverPort());
    QCOMPARE(load.value("media").toObject().value("contentId").toString(), url);
    QCOMPARE(load.value("media").toObject().value("tracks").toArray().size(), 1);
    QCOMPARE(load.value("media").toObject().value("tracks").toArray().first().toObject().value("trackContentId"),
             QJsonValue(url + QStringLiteral("subtitles/0")));
    QCOMPARE(load.value("activeTrackIds").toArray(), QJsonArray{0});
    QCOMPARE(load.value("currentTime").toDouble(), 30.0);

    // Rate 0 reaches the peer as PAUSE and rate 1 as PLAY; a position update becomes a SEEK
    // carrying the same time in seconds.
    session.updateRate(0.0);
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(HYCastNamespace::media, "PAUSE").size(), 1, 10000);
    session.updatePosition(1200.5);
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(HYCastNamespace::media, "SEEK").size(), 1, 10000);
    QCOMPARE(peer.received(HYCastNamespace::media, "SEEK").first().value("currentTime").toDouble(), 1200.5);
    QCOMPARE(session.state(), KSTRemoteSession::State::Paused);
    session.updateRate(1.0);
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(HYCastNamespace::media, "PLAY").size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(session.playerState(), HYMediaStatus::PlayerStatePlaying, 10000);
    QCOMPARE(session.state(), KSTRemoteSession::State::Playing);
    // The session's state turns Stopped at once; the media STOP and the receiver STOP reach the
    // peer afterwards.
    session.stop();
    QCOMPARE(session.state(), KSTRemoteSession::State::Stopped);
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(HYCastNamespace::media, "STOP").size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(HYCastNamespace::receiver, "STOP").size(), 1, 10000);
    for (const char *type : {"PAUSE", "SEEK", "PLAY", "STOP"})
        QCOMPARE(peer.received(HYCastNamespace::media, type).value(0).value("mediaSessionId").toInt(), 1);
    QVERIFY(peer.isRunning());
}

int main(int argc, char **argv)
{
    // QCoreApplication provides the event loop that the process, the sockets and the QTRY waits
    // run on.
    QCoreApplication application(argc, argv);
    if (nodeExecutable().isEmpty() || !peerInstalled()) {
        std::fprintf(stderr, "SKIP: node or the castv2 package is missing (run npm ci --ignore-scripts in %s)\n",
                     KST_CAST_PEER_DIR);
        return kSkipReturnCode;
    }
    TestAcceptance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_acceptance.moc"
