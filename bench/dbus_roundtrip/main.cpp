// Round trips to the application's D-Bus objects from a client process on a private session bus: 2000
// Properties.Get of MPRIS's PlaybackStatus and 2000 GetAll of com.norva.kestro against 2000
// org.freedesktop.DBus.Peer.Ping to the same connection, interleaved in one run (target: both ratios of median
// latency ≤ 1.5). The served side is the real adaptors over a real player and playlist holding one movie.
//
// The program starts itself again under dbus-run-session, serves there, and runs the client as a child process;
// its arguments go along to both. A dry run ends in the client once the calls are ready to be made.

#include "../BenchDryRun.h"
#include "app/KSTAppSettingsKeys.h"
#include "app/KSTBusObject.h"
#include "app/KSTMediaKeysEventsController.h"
#include "app/KSTScriptingAdaptor.h"
#include "app/KSTScriptingTarget.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaylist.h"
#include "util/KSTUserDefaults.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Calls = 2000;
const QString PrivateBusVariable = QStringLiteral("KST_BENCH_PRIVATE_BUS");
const QString ScriptingService = QStringLiteral("com.norva.kestro");
const QString MPRISService = QStringLiteral("org.mpris.MediaPlayer2.kestro");

// One player window holding one movie, as the window manager would offer it.
class BenchTarget final : public KSTScriptingTarget
{
public:
    explicit BenchTarget(KSTUserDefaults &defaults)
        : m_player(defaults)
        , m_playlist(defaults)
    {
        m_playlist.setPlayer(&m_player);
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(QStringLiteral("/movies/Evening.mkv")));
        movie->setDuration(5400);
        m_playlist.insertItems({movie}, 0);
        m_playlist.selectItemAtIndex(0);
        m_player.setMovie(movie);
    }

    KSTMoviePlayer *currentPlayer() const override { return const_cast<KSTMoviePlayer *>(&m_player); }
    KSTPlaylist *currentPlaylist() const override { return const_cast<KSTPlaylist *>(&m_playlist); }
    void playPause() override {}
    void stop() override {}
    void goBack() override {}
    void goForward() override {}
    void openURLs(const QList<QUrl> &) override {}
    void showCurrentWindow() override {}
    void requestQuit() override {}

private:
    KSTMoviePlayer m_player;
    KSTPlaylist m_playlist;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds for one blocking call; a failed call ends the run.
double timedCall(QDBusConnection &bus, const QDBusMessage &message)
{
    const auto start = Clock::now();
    const QDBusMessage reply = bus.call(message);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (reply.type() != QDBusMessage::ReplyMessage) {
        std::fprintf(stderr, "bench_dbus_roundtrip: %s\n", qPrintable(reply.errorMessage()));
        std::exit(1);
    }
    return seconds;
}

int runClient(bool dryRun)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The server asks for the MPRIS name without waiting: wait for it here.
    while (!bus.interface()->isServiceRegistered(MPRISService).value())
        usleep(10'000);
    const QString server = bus.interface()->serviceOwner(ScriptingService).value();
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    QDBusMessage status = QDBusMessage::createMethodCall(server, QStringLiteral("/org/mpris/MediaPlayer2"), properties,
                                                         QStringLiteral("Get"));
    status << QStringLiteral("org.mpris.MediaPlayer2.Player") << QStringLiteral("PlaybackStatus");
    QDBusMessage all = QDBusMessage::createMethodCall(server, QStringLiteral("/com/norva/kestro"), properties,
                                                      QStringLiteral("GetAll"));
    all << QStringLiteral("com.norva.kestro");
    const QDBusMessage ping =
        QDBusMessage::createMethodCall(server, QStringLiteral("/com/norva/kestro"),
                                       QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    if (dryRun)
        return 0;
    std::vector<double> gets, getAlls, pings;
    for (int i = 0; i < Calls; ++i) {
        pings.push_back(timedCall(bus, ping));
        gets.push_back(timedCall(bus, status));
        getAlls.push_back(timedCall(bus, all));
    }
    const double pingTime = median(pings);
    const double getRatio = median(gets) / pingTime;
    const double getAllRatio = median(getAlls) / pingTime;
    std::printf("dbus_roundtrip: Ping %.1f us, Get(PlaybackStatus) %.1f us, GetAll(com.norva.kestro) %.1f us (medians "
                "of %d); ratios %.2f and %.2f (target <= 1.5): %s\n",
                pingTime * 1e6, median(gets) * 1e6, median(getAlls) * 1e6, Calls, getRatio, getAllRatio,
                getRatio <= 1.5 && getAllRatio <= 1.5 ? "met" : "NOT met");
    return 0;
}

int runServer(QCoreApplication &app)
{
    QTemporaryDir folder;
    KSTUserDefaults defaults(folder.filePath(QStringLiteral("bench.ini")));
    defaults.registerDefaults({{KSTAppSettingsKeys::EnableMediaKeys, true}});
    BenchTarget target(defaults);
    KSTBusObject object;
    KSTScriptingAdaptor scripting(&target, object);
    if (!QDBusConnection::sessionBus().registerVirtualObject(QStringLiteral("/com/norva/kestro"), &object)
        || !QDBusConnection::sessionBus().registerService(ScriptingService)) {
        std::fprintf(stderr, "bench_dbus_roundtrip: cannot serve on the private bus\n");
        return 1;
    }
    const QString desktopEntry = folder.filePath(QStringLiteral("com.norva.kestro.desktop"));
    QFile entry(desktopEntry);
    if (!entry.open(QIODevice::WriteOnly) || entry.write("[Desktop Entry]\nMimeType=video/mp4;\n") < 0)
        return 1;
    entry.close();
    KSTMediaKeysEventsController mediaKeys(defaults, &target, desktopEntry, QDBusConnection::sessionBus());

    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(&client, &QProcess::finished, &app, [&app](int exitCode) { app.exit(exitCode); });
    client.start(QCoreApplication::applicationFilePath(), app.arguments().mid(1) << QStringLiteral("--client"));
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty(qPrintable(PrivateBusVariable))) {
        // Never the user's own session bus.
        qputenv(qPrintable(PrivateBusVariable), "1");
        std::vector<char *> command = {const_cast<char *>("dbus-run-session"), const_cast<char *>("--")};
        command.insert(command.end(), argv, argv + argc + 1); // with argv's closing null
        execvp(command[0], command.data());
        std::perror("bench_dbus_roundtrip: dbus-run-session");
        return 1;
    }
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--client")))
        return runClient(KSTBenchDryRun::requested(argc, argv));
    return runServer(app);
}
