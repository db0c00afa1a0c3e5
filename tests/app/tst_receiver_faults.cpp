// A player window with the real movie player and real receiver sessions against the test receivers (Chromecast and
// AirPlay, speaking the real bytes on loopback), driven through the scripting interface on a private bus as a
// script or the desktop's media controls drive it: every failure a session reports reaches the window as one
// alert, and what the user asked last is what the receiver gets.

#include "AlertTestSupport.h"
#include "BusClient.h"
#include "FakeNetService.h"
#include "PlayerTestSupport.h"
#include "TestDevice.h"
#include "airplay/KSTAirplayDevice.h"
#include "airplay/KSTFairplayController.h"
#include "airplay/keychain/KSTMemoryKeyStore.h"
#include "app/KSTBusObject.h"
#include "app/KSTScriptingAdaptor.h"
#include "app/KSTScriptingAdditions.h"
#include "app/KSTWindowManager.h"
#include "cast/KSTChromecastDevice.h"
#include "cast/halyard/HYCastNamespaces.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "playback/KSTPlaylist.h"
#include "ui/KSTPlayerWindowController.h"
#include "ui/window/KSTWindowSheetQueue.h"

#include "../airplay/support/test_airplay_receiver.h"
#include "../cast/support/test_cast_receiver.h"
#include "../ui/PlayerWindowParts.h"

#include <QDBusConnection>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

using namespace PlayerTestSupport;
using namespace std::chrono_literals;

namespace {

constexpr int Watchdog = 60000; // ms; turns a hang into a failure, never a measure

const QString ScriptingPath = QStringLiteral("/com/norva/kestro");
const QString ScriptingService = QStringLiteral("com.norva.kestro");
const QString ScriptingInterface = QStringLiteral("com.norva.kestro");

QVariantMap playbackInfo(bool ready, double position, double duration, double rate)
{
    return {{"readyToPlay", ready}, {"position", position}, {"duration", duration}, {"rate", rate}};
}

// One receiver of either kind, announced and resolved on loopback, with the device the window plays on.
struct Receiver
{
    explicit Receiver(const QString &kind)
    {
        if (kind == QLatin1String("cast")) {
            cast = std::make_unique<TestCastReceiver>();
            auto service =
                std::make_unique<FakeNetService>(QStringLiteral("Kitchen"), QStringLiteral("_googlecast._tcp."));
            FakeNetService *fake = service.get();
            device = std::make_shared<KSTChromecastDevice>(std::move(service));
            device->resolve();
            fake->reportAddress(QStringLiteral("kitchen.local."), cast->port(), QHostAddress::LocalHost);
        } else {
            airplay = std::make_unique<TestAirplayReceiver>(QList<QHostAddress>{QHostAddress::LocalHost});
            // Playing from the first poll on.
            airplay->setPlaybackInfos({playbackInfo(true, 0, 10, 1)});
            auto service = std::make_unique<FakeNetService>(QStringLiteral("Living Room"));
            FakeNetService *fake = service.get();
            device = std::make_shared<KSTAirplayDevice>(std::move(service), keys, fairplay);
            fake->reportTXTRecord(TestDevice::txtRecord(
                {{"deviceid", "AA:BB:CC:DD:EE:FF"}, {"model", "AppleTV3,2"}, {"features", "0x5A7FFFF7"}}));
            device->resolve();
            fake->reportAddress(QStringLiteral("living-room.local."), airplay->port(), QHostAddress::LocalHost);
        }
    }

    // The start requests the receiver got: LOADs or "/play"s.
    qsizetype starts() const
    {
        return cast ? cast->messages(HYCastNamespace::media, QStringLiteral("LOAD")).size()
                    : airplay->received("/play").size();
    }
    // Where the last start asked the receiver to begin: seconds for a cast receiver, the fraction for AirPlay.
    double lastStartPoint() const
    {
        if (cast)
            return cast->messages(HYCastNamespace::media, QStringLiteral("LOAD"))
                .last()
                .json->value("currentTime")
                .toDouble();
        const QByteArray body = airplay->received("/play").last().request.body;
        const qsizetype at = body.indexOf("Start-Position: ");
        return body.mid(at + 16, body.indexOf('\n', at) - at - 16).toDouble();
    }

    KSTMemoryKeyStore keys;
    KSTFairplayController fairplay{keys};
    std::unique_ptr<TestCastReceiver> cast;
    std::unique_ptr<TestAirplayReceiver> airplay;
    std::shared_ptr<KSTRemoteDevice> device;
};

} // namespace

class TestReceiverFaults : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    QString m_clip;
    std::unique_ptr<KSTUserDefaults> m_defaults;
    std::unique_ptr<KSTWindowManager> m_windows;
    std::unique_ptr<KSTBusObject> m_busObject;
    std::unique_ptr<KSTScriptingAdaptor> m_scripting;
    std::unique_ptr<BusClient> m_client;

    // The movies' reads wait while this file exists; the read's start leaves `probeStarted()`.
    QString gate() const { return m_folder.filePath(QStringLiteral("gate")); }
    QString probeStarted() const { return m_folder.filePath(QStringLiteral("probe-started")); }

    KSTPlayerWindowController &window() const { return *m_windows->currentPlayerWindowController(); }
    KSTMoviePlayer &player() const { return window().player(); }

    QDBusMessage command(const QString &name, const QVariantList &arguments = {})
    {
        return m_client->call(ScriptingService, ScriptingPath, ScriptingInterface, name, arguments);
    }
    quint32 playerState()
    {
        return m_client->property(ScriptingService, ScriptingPath, ScriptingInterface, QStringLiteral("playerState"))
            .toUInt();
    }
    // The window shows the clip, loaded, and plays on the receiver's device.
    KSTMoviePtr showClip(Receiver &receiver)
    {
        const KSTMoviePtr movie = loadedMovie(m_clip);
        window().playlist().insertItems({movie}, 0);
        window().playlist().setSelectionIndexes({0});
        player().setRemoteDevice(receiver.device);
        return movie;
    }
    // The alerts the window has put up so far (the one showing and those waiting), given time to come; each is
    // dismissed. Their texts, in order.
    QStringList takeAlerts()
    {
        QStringList texts;
        QTest::qWait(500); // a second alert for the same failure would come in this time
        KSTWindowSheetQueue &sheets = partOf<KSTWindowSheetQueue>(window());
        while (sheets.currentSheet() || sheets.waitingCount() > 0) {
            if (!QTest::qWaitFor([&] { return AlertTestSupport::activeAlert() != nullptr; }, Watchdog))
                break;
            QMessageBox *alert = AlertTestSupport::activeAlert();
            texts << alert->text() + u' ' + alert->informativeText();
            alert->reject();
            // An alert that stays would be read again as the next one.
            if (!QTest::qWaitFor([&] { return AlertTestSupport::activeAlert() != alert; }, Watchdog))
                break;
        }
        return texts;
    }

private slots:
    void initTestCase()
    {
        isolateSettings(m_folder);
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_folder.filePath(QStringLiteral("data"))));
        m_clip = m_folder.filePath(QStringLiteral("clip.mp4"));
        QVERIFY(makeClip(m_clip, 10));
        // The real ffprobe behind a gate the test opens; an ffmpeg that makes nothing (nobody plays the segments).
        const QString real = QString::fromLocal8Bit(qgetenv("KESTRO_TOOLS_DIR"));
        const QString tools = m_folder.filePath(QStringLiteral("tools"));
        QVERIFY(QDir().mkpath(tools));
        const QByteArray probe = "#!/bin/sh\ntouch '" + QFile::encodeName(probeStarted()) + "'\nwhile [ -e '"
            + QFile::encodeName(gate()) + "' ]; do sleep 0.05; done\nexec '" + QFile::encodeName(real)
            + "/ffprobe' \"$@\"\n";
        QVERIFY(KSTGeneratedClips::writeFile(tools + QStringLiteral("/ffprobe"), probe));
        QVERIFY(KSTGeneratedClips::writeFile(tools + QStringLiteral("/ffmpeg"), "#!/bin/sh\nexit 0\n"));
        for (const char *name : {"/ffprobe", "/ffmpeg"})
            QVERIFY(QFile::setPermissions(tools + QLatin1String(name), QFile::ReadOwner | QFile::ExeOwner));
        qputenv("KESTRO_TOOLS_DIR", QFile::encodeName(tools));
        QVERIFY(QDBusConnection::sessionBus().registerService(ScriptingService));
        m_client = std::make_unique<BusClient>(QStringLiteral("receiver-faults-client"));
    }

    void init()
    {
        QFile::remove(gate());
        QFile::remove(probeStarted());
        m_defaults = makeDefaults(m_folder.filePath(
            QStringLiteral("settings-%1-%2.ini").arg(QTest::currentTestFunction(), QTest::currentDataTag())));
        // Only the user's requests start playback here.
        m_defaults->setValue(KSTPlaybackSettingsKeys::EnableConnectOnLoad, false);
        m_windows = std::make_unique<KSTWindowManager>([this] {
            KSTPlayerWindowEnvironment environment;
            environment.defaults = m_defaults.get();
            environment.playbackSessions = loopbackSessions(*m_defaults);
            environment.beep = [] {};
            environment.devicePopoverDelay = 1h;
            environment.videoStreamConnectionSoftTimeout = 1h;
            return new KSTPlayerWindowController(environment);
        });
        m_windows->newWindow();
        m_busObject = std::make_unique<KSTBusObject>();
        m_scripting = std::make_unique<KSTScriptingAdaptor>(m_windows.get(), *m_busObject);
        QVERIFY(QDBusConnection::sessionBus().registerVirtualObject(ScriptingPath, m_busObject.get()));
    }

    void cleanup()
    {
        QDBusConnection::sessionBus().unregisterObject(ScriptingPath);
        m_scripting.reset();
        m_busObject.reset();
        while (QWidget *modal = QApplication::activeModalWidget())
            delete modal;
        m_windows.reset();
        QFile::remove(gate());
    }

    void failuresReachTheWindowOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("alert");
        QTest::newRow("Chromecast refuses the launch") << "cast"
                                                       << "launch" << QString();
        QTest::newRow("Chromecast refuses the load") << "cast"
                                                     << "load" << QString();
        QTest::newRow("AirPlay refuses to play") << "airplay"
                                                 << "play 500" << QStringLiteral("is not available for AirPlay");
        QTest::newRow("AirPlay reports an error") << "airplay"
                                                  << "error event" << QStringLiteral("The movie broke.");
    }

    // Each press of Play that fails shows one alert, and the player and the scripting state say stopped.
    void failuresReachTheWindowOnce()
    {
        QFETCH(QString, kind);
        QFETCH(QString, fault);
        QFETCH(QString, alert);
        Receiver receiver(kind);
        if (fault == QLatin1String("launch"))
            receiver.cast->launchReplyType = QStringLiteral("LAUNCH_ERROR");
        else if (fault == QLatin1String("load"))
            receiver.cast->loadReplyType = QStringLiteral("LOAD_FAILED");
        else if (fault == QLatin1String("play 500"))
            receiver.airplay->setPlayStatus(500);
        showClip(receiver);
        for (int press = 0; press < 2; ++press) {
            QCOMPARE(command(QStringLiteral("togglePlay")).type(), QDBusMessage::ReplyMessage);
            if (fault == QLatin1String("error event")) {
                QTRY_VERIFY_WITH_TIMEOUT(receiver.airplay->sendEvent(TestAirplayReceiver::plist(QVariantMap{
                                             {"sessionID", 1},
                                             {"error",
                                              QVariantMap{{"domain", "ReceiverDomain"},
                                                          {"code", 7},
                                                          {"NSLocalizedDescription", "The movie broke."}}}})),
                                         Watchdog);
            }
            QTRY_VERIFY_WITH_TIMEOUT(partOf<KSTWindowSheetQueue>(window()).currentSheet(), Watchdog);
            const QStringList alerts = takeAlerts();
            QCOMPARE(alerts.size(), 1);
            QVERIFY2(alerts.first().contains(alert), qPrintable(alerts.first()));
            QVERIFY(!player().isPlaying());
            QCOMPARE(playerState(), KSTScriptingAdditions::PlayerStateStopped);
        }
        if (fault == QLatin1String("launch"))
            QCOMPARE(receiver.starts(), 0);
    }

    void playAfterTheEndStartsFromZero_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("Chromecast") << "cast";
        QTest::newRow("AirPlay") << "airplay";
    }

    // The movie played to its end (the playlist then stops); Play starts it again from the beginning.
    void playAfterTheEndStartsFromZero()
    {
        QFETCH(QString, kind);
        Receiver receiver(kind);
        if (receiver.airplay) // playing near the end, then done
            receiver.airplay->setPlaybackInfos({playbackInfo(true, 8, 10, 1), QVariantMap{{"readyToPlay", false}}});
        const KSTMoviePtr movie = showClip(receiver);
        QCOMPARE(command(QStringLiteral("togglePlay")).type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.starts(), 1, Watchdog);
        if (receiver.cast) {
            QTRY_COMPARE_WITH_TIMEOUT(playerState(), KSTScriptingAdditions::PlayerStatePlaying, Watchdog);
            receiver.cast->playerState = QStringLiteral("IDLE");
            receiver.cast->idleReason = QStringLiteral("FINISHED");
            receiver.cast->broadcastMediaStatus();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!player().isPlaying(), Watchdog);
        QCOMPARE(player().position(), movie->duration());

        QCOMPARE(command(QStringLiteral("togglePlay")).type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.starts(), 2, Watchdog);
        QCOMPARE(receiver.lastStartPoint(), 0.0);
        QCOMPARE(player().position(), 0.0);
        QVERIFY(takeAlerts().isEmpty());
    }

    void playRequestedWhileOpeningTakesEffect_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("Chromecast") << "cast";
        QTest::newRow("AirPlay") << "airplay";
    }

    // A script opens a movie and asks to play while the movie is still being read: it plays once read.
    void playRequestedWhileOpeningTakesEffect()
    {
        QFETCH(QString, kind);
        Receiver receiver(kind);
        player().setRemoteDevice(receiver.device);
        QVERIFY(KSTGeneratedClips::writeFile(gate(), {}));
        QCOMPARE(command(QStringLiteral("open"), {QStringList{QUrl::fromLocalFile(m_clip).toString()}}).type(),
                 QDBusMessage::ReplyMessage);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(probeStarted()), Watchdog);
        QVERIFY(window().playlist().isLoading());
        QCOMPARE(command(QStringLiteral("togglePlay")).type(), QDBusMessage::ReplyMessage);
        QFile::remove(gate());
        QTRY_COMPARE_WITH_TIMEOUT(receiver.starts(), 1, Watchdog);
        QTRY_COMPARE_WITH_TIMEOUT(playerState(), KSTScriptingAdditions::PlayerStatePlaying, Watchdog);
        QVERIFY(takeAlerts().isEmpty());
    }
};

QTEST_MAIN(TestReceiverFaults)
#include "tst_receiver_faults.moc"
