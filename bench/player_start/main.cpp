// How soon a receiver gets its first segment through the movie player, on a 90-s 1280x720 H.264 + AAC clip:
// from setMovie + setPlaying(true) on a resolved device whose session connects at once, to the last byte of
// segment 0 (and, from position 60, of segment 12) fetched by that session; against a playback session made
// directly for the same loaded movie, the same segment fetched by the same client. Target <= 1.1.
// Then the same through the real Chromecast and AirPlay sessions against the test receivers on loopback, the
// receiver fetching master playlist, variant playlist and segment 0 (copy path) once told to play: from Play
// (movie set, device resolved, playing) to the last byte of segment 0, against the same receiver fetching the same
// presentation from a playback session made directly; target <= 1.15, with the phases printed. The device's
// resolution is a stand-in answering at once (no mDNS).
// Last, a movie restored from a window's state file against the same movie opened fresh: each handed to a player
// as a window's selection does, then from Play to the last byte of segment 0; target <= 1.05.
// Each figure is the median of three alternating rounds. Measure a build configured with -DKST_SANITIZE=OFF.

#include "../BenchClip.h"
#include "../BenchDryRun.h"
#include "../BenchReceiver.h"
#include "FakeNetService.h"
#include "PlayerTestSupport.h"
#include "TestDevice.h"
#include "airplay/KSTAirplayDevice.h"
#include "airplay/KSTFairplayController.h"
#include "airplay/keychain/KSTMemoryKeyStore.h"
#include "cast/KSTCastSettingsKeys.h"
#include "cast/KSTChromecastDevice.h"
#include "cast/halyard/HYCastNamespaces.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "ui/window/KSTPlayerWindowState.h"

#include "../../tests/airplay/support/test_airplay_receiver.h"
#include "../../tests/cast/support/test_cast_receiver.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>

namespace {

constexpr int kRounds = 3;

// The player serves on loopback to a resolved receiver whose sessions fetch segment 0 through `client`.
void useFetchingReceiver(KSTMoviePlayer &player, KSTUserDefaults &defaults, SegmentClient &client)
{
    player.setPlaybackSessionFactory(PlayerTestSupport::loopbackSessions(defaults));
    const auto device = TestDevice::create(QStringLiteral("Bench"), QByteArray("BE:NC:H0"));
    device->makeSession = [&client](std::shared_ptr<KSTRemoteDevice> device) {
        return std::make_shared<FetchingSession>(std::move(device), client);
    };
    device->resolveNow();
    player.setRemoteDevice(device);
}

double throughPlayer(KSTUserDefaults &defaults, const KSTMoviePtr &movie, double position, SegmentClient &client)
{
    movie->setProgress(position);
    KSTMoviePlayer player(defaults);
    useFetchingReceiver(player, defaults, client);
    const Clock::time_point start = Clock::now();
    player.setMovie(movie);
    player.setPlaying(true);
    const Clock::time_point arrived = client.wait();
    return std::chrono::duration<double>(arrived - start).count();
}

double direct(KSTUserDefaults &defaults, const KSTMoviePtr &movie, double position, SegmentClient &client)
{
    const Clock::time_point start = Clock::now();
    KSTError error;
    const auto session = PlayerTestSupport::loopbackSessions(defaults)(movie, &error);
    if (!session)
        qFatal("no session: %s", qUtf8Printable(error.localizedDescription()));
    client.fetch(session->serverPort(), qint64(position) / 5);
    const Clock::time_point arrived = client.wait();
    return std::chrono::duration<double>(arrived - start).count();
}

// The receiver's side of a start: the master playlist, its first variant playlist and that one's first segment,
// one after the other as a player fetches them, each moment recorded.
class PresentationFetcher final
{
public:
    std::optional<Clock::time_point> master, variant, segment;

    void reset()
    {
        master.reset();
        variant.reset();
        segment.reset();
    }
    void start(const QUrl &url)
    {
        reset();
        get(url, [this](const QUrl &masterURL, const QByteArray &masterBody) {
            master = Clock::now();
            get(masterURL.resolved(firstURI(masterBody)),
                [this](const QUrl &variantURL, const QByteArray &variantBody) {
                    variant = Clock::now();
                    get(variantURL.resolved(firstURI(variantBody)),
                        [this](const QUrl &, const QByteArray &) { segment = Clock::now(); });
                });
        });
    }
    void wait() const
    {
        while (!segment)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

private:
    static QUrl firstURI(const QByteArray &playlist)
    {
        for (const QByteArray &line : playlist.split('\n')) {
            if (!line.trimmed().isEmpty() && !line.startsWith('#'))
                return QUrl(QString::fromUtf8(line.trimmed()));
        }
        qFatal("a playlist without a URI");
    }
    void get(const QUrl &url, std::function<void(const QUrl &, const QByteArray &)> done)
    {
        QNetworkReply *reply = m_network.get(QNetworkRequest(url));
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, url, done] {
            const QByteArray body = reply->readAll();
            if (reply->error() != QNetworkReply::NoError || body.isEmpty())
                qFatal("%s did not come: %s", qPrintable(url.toString()), qPrintable(reply->errorString()));
            reply->deleteLater();
            done(url, body);
        });
    }

    QNetworkAccessManager m_network;
};

// One round through the player and a real session: seconds from Play to each phase's end.
struct Phases
{
    double resolved = 0, connected = 0, told = 0, master = 0, variant = 0, segment = 0;
};

double since(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double>(end - start).count();
}

// The test receiver of one kind, fetching the presentation it is told to play.
class ReceiverUnderTest final
{
public:
    explicit ReceiverUnderTest(bool chromecast)
    {
        if (chromecast) {
            m_cast = std::make_unique<TestCastReceiver>();
            QObject::connect(m_cast.get(), &TestCastReceiver::messageReceived,
                             [this](const ReceivedCastMessage &message) {
                                 if (message.protocolNamespace == HYCastNamespace::media && message.type() == u"LOAD")
                                     told(QUrl(message.json->value("media").toObject().value("contentId").toString()));
                             });
        } else {
            m_airplay = std::make_unique<TestAirplayReceiver>(QList<QHostAddress>{QHostAddress::LocalHost});
            m_airplay->setPlaybackInfos({QVariantMap{{"readyToPlay", true}, {"position", 0.0}, {"rate", 1.0}}});
            QObject::connect(m_airplay.get(), &TestAirplayReceiver::requestReceived, [this](const QByteArray &path) {
                if (path != "/play")
                    return;
                for (const QByteArray &line : m_airplay->received("/play").last().request.body.split('\n')) {
                    if (line.startsWith("Content-Location: "))
                        told(QUrl(QString::fromUtf8(line.mid(18))));
                }
            });
        }
    }

    // A device for the receiver, resolved now.
    std::shared_ptr<KSTRemoteDevice> resolvedDevice()
    {
        std::shared_ptr<KSTRemoteDevice> device;
        auto service = std::make_unique<FakeNetService>(
            QStringLiteral("Bench"), m_cast ? QStringLiteral("_googlecast._tcp.") : QStringLiteral("_airplay._tcp."));
        FakeNetService *fake = service.get();
        if (m_cast) {
            device = std::make_shared<KSTChromecastDevice>(std::move(service));
        } else {
            device = std::make_shared<KSTAirplayDevice>(std::move(service), m_keys, m_fairplay);
            fake->reportTXTRecord(TestDevice::txtRecord(
                {{"deviceid", "BE:NC:H0:00:00:01"}, {"model", "AppleTV3,2"}, {"features", "0x5A7FFFF7"}}));
        }
        device->resolve();
        fake->reportAddress(QStringLiteral("bench.local."), m_cast ? m_cast->port() : m_airplay->port(),
                            QHostAddress::LocalHost);
        return device;
    }

    PresentationFetcher fetcher;
    std::optional<Clock::time_point> toldAt;

private:
    void told(const QUrl &url)
    {
        toldAt = Clock::now();
        fetcher.start(url);
    }

    KSTMemoryKeyStore m_keys;
    KSTFairplayController m_fairplay{m_keys};
    std::unique_ptr<TestCastReceiver> m_cast;
    std::unique_ptr<TestAirplayReceiver> m_airplay;
};

Phases throughSession(KSTUserDefaults &defaults, const KSTMoviePtr &movie, ReceiverUnderTest &receiver)
{
    movie->setProgress(0);
    receiver.toldAt.reset();
    receiver.fetcher.reset();
    KSTMoviePlayer player(defaults);
    player.setPlaybackSessionFactory(PlayerTestSupport::loopbackSessions(defaults));
    Phases phases;
    std::optional<Clock::time_point> connected;
    const Clock::time_point start = Clock::now();
    player.setMovie(movie);
    player.setRemoteDevice(receiver.resolvedDevice());
    phases.resolved = since(start, Clock::now());
    QObject::connect(player.remoteSession().get(), &KSTRemoteSession::connectedChanged, [&connected](bool up) {
        if (up && !connected)
            connected = Clock::now();
    });
    player.setPlaying(true);
    receiver.fetcher.wait();
    phases.connected = since(start, *connected);
    phases.told = since(start, *receiver.toldAt);
    phases.master = since(start, *receiver.fetcher.master);
    phases.variant = since(start, *receiver.fetcher.variant);
    phases.segment = since(start, *receiver.fetcher.segment);
    return phases;
}

double directSession(KSTUserDefaults &defaults, const KSTMoviePtr &movie, bool chromecast, PresentationFetcher &fetcher)
{
    const Clock::time_point start = Clock::now();
    KSTError error;
    const auto session = PlayerTestSupport::loopbackSessions(defaults)(movie, &error);
    if (!session)
        qFatal("no session: %s", qUtf8Printable(error.localizedDescription()));
    if (chromecast) {
        // The variant the cast session asks for.
        session->setServesAudioVariant(KSTTranscoderAudioCodec::MP3, false);
        session->setServesAudioVariant(KSTTranscoderAudioCodec::AC3, false);
        session->setServesAudioVariant(KSTTranscoderAudioCodec::AAC, true);
        session->setMasqueradeMP3asAAC(false);
    }
    fetcher.start(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(session->serverPort())));
    fetcher.wait();
    return since(start, *fetcher.segment);
}

// The movie as a window's state file gives it back after a relaunch.
KSTMoviePtr restoredFromStateFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    const std::optional<KSTPlayerWindowState> state = KSTPlayerWindowState::decode(file.readAll());
    if (!state || state->movies.size() != 1)
        qFatal("the state file holds no movie");
    return state->movies.first();
}

// From Play to the last byte of segment 0, the movie having been handed to the player beforehand, as a window's
// selection hands it over when it is opened or restored.
double fromPlay(KSTUserDefaults &defaults, const KSTMoviePtr &movie, SegmentClient &client)
{
    movie->setProgress(0);
    KSTMoviePlayer player(defaults);
    useFetchingReceiver(player, defaults, client);
    player.setMovie(movie);
    QCoreApplication::processEvents();
    const Clock::time_point start = Clock::now();
    player.setPlaying(true);
    const Clock::time_point arrived = client.wait();
    return std::chrono::duration<double>(arrived - start).count();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    qputenv("KESTRO_TOOLS_DIR", KST_TOOLS_DIR);
    QTemporaryDir settings;
    PlayerTestSupport::isolateSettings(settings);
    // The AirPlay session's pairing identity goes to a file store of this run, never to the user's keyring.
    qputenv("XDG_DATA_HOME", QFile::encodeName(settings.filePath(QStringLiteral("data"))));
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    const auto defaults = PlayerTestSupport::makeDefaults(settings.filePath(QStringLiteral("bench.ini")));
    const QString clipPath = makeBenchClip(QStringLiteral(KST_BENCH_DATA_DIR), 90);
    const KSTMoviePtr movie = PlayerTestSupport::loadedMovie(clipPath);
    if (!movie)
        qFatal("cannot load the clip");
    SegmentClient client;
    if (KSTBenchDryRun::requested(argc, argv))
        return 0;
    std::printf("%-28s %10s %10s %8s\n", "figure", "player s", "direct s", "ratio");
    for (const double position : {0.0, 60.0}) {
        std::vector<double> player, reference;
        for (int round = 0; round < kRounds; ++round) {
            player.push_back(throughPlayer(*defaults, movie, position, client));
            reference.push_back(direct(*defaults, movie, position, client));
        }
        const QString name = QStringLiteral("last byte of segment %1").arg(qint64(position) / 5);
        std::printf("%-28s %10.3f %10.3f %8.2f\n", qPrintable(name), median(player), median(reference),
                    median(player) / median(reference));
    }

    // The cast receiver gets AAC as it is, as AirPlay receivers do: the copy path on both.
    defaults->setValue(KSTCastSettingsKeys::ServeChromecastAAC, true);
    std::printf("\n%-28s %10s %10s %8s   phases, player s: %s\n", "last byte of segment 0", "player s", "direct s",
                "ratio", "resolved connected told master variant");
    for (const bool chromecast : {true, false}) {
        ReceiverUnderTest receiver(chromecast);
        std::vector<double> player, reference, resolved, connected, told, master, variant;
        for (int round = 0; round < kRounds; ++round) {
            const Phases phases = throughSession(*defaults, movie, receiver);
            player.push_back(phases.segment);
            resolved.push_back(phases.resolved);
            connected.push_back(phases.connected);
            told.push_back(phases.told);
            master.push_back(phases.master);
            variant.push_back(phases.variant);
            reference.push_back(directSession(*defaults, movie, chromecast, receiver.fetcher));
        }
        std::printf("%-28s %10.3f %10.3f %8.2f   %.3f %.3f %.3f %.3f %.3f\n",
                    chromecast ? "Chromecast session" : "AirPlay session", median(player), median(reference),
                    median(player) / median(reference), median(resolved), median(connected), median(told),
                    median(master), median(variant));
    }

    // The window's state as it is written when the application quits with the movie selected.
    KSTPlayerWindowState state;
    state.movies = {movie};
    state.selectionIndex = 0;
    const QString stateFile = settings.filePath(QStringLiteral("window.cbor"));
    if (!KSTGeneratedClips::writeFile(stateFile, state.encoded()))
        qFatal("cannot write the state file");
    std::printf("\n%-28s %10s %10s %8s\n", "last byte of segment 0", "restored s", "fresh s", "ratio");
    std::vector<double> restored, fresh;
    for (int round = 0; round < kRounds; ++round) {
        restored.push_back(fromPlay(*defaults, restoredFromStateFile(stateFile), client));
        fresh.push_back(fromPlay(*defaults, PlayerTestSupport::loadedMovie(clipPath), client));
    }
    std::printf("%-28s %10.3f %10.3f %8.2f\n", "restored window", median(restored), median(fresh),
                median(restored) / median(fresh));
    return 0;
}
