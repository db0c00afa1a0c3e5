// The device resolution controller with a recording presenter, a real movie player and test devices: when it
// resolves, when the progress sheet comes and goes (delays injected: none, or one that never ends within a
// test), and the failure alert with its help page.

#include "PlayerTestSupport.h"
#include "TestDevice.h"
#include "playback/KSTDeviceResolutionPresenter.h"
#include "playback/KSTRemoteDeviceResolutionController.h"

#include <QDesktopServices>
#include <QTest>
#include <QTimer>

using namespace PlayerTestSupport;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds Now{0};
constexpr std::chrono::milliseconds Never = 1h;

// Records what the controller shows; the sheet counts as shown from begin to end.
class RecordingPresenter final : public KSTDeviceResolutionPresenter
{
public:
    struct Alert
    {
        QString message;
        QString informativeText;
        std::function<void()> help;
    };

    std::function<void()> stopAction;
    QString activityDescription;
    QStringList calls;
    bool shown = false;
    QList<Alert> alerts;

    void setStopAction(std::function<void()> action) override { stopAction = std::move(action); }
    void setActivityDescription(const QString &text) override
    {
        activityDescription = text;
        calls << QStringLiteral("text");
    }
    bool isProgressSheetShown() const override { return shown; }
    void beginProgressSheet() override
    {
        calls << QStringLiteral("begin");
        shown = true;
    }
    void endProgressSheet() override
    {
        calls << QStringLiteral("end");
        shown = false;
    }
    void beginAlertSheet(const QString &message, const QString &informativeText, std::function<void()> help) override
    {
        alerts << Alert{message, informativeText, std::move(help)};
    }
};

// A window's player and resolution controller.
struct Rig
{
    Rig(KSTUserDefaults &defaults, std::chrono::milliseconds resolvingDelay, std::chrono::milliseconds connectingDelay)
        : player(defaults)
        , presenter(new RecordingPresenter)
        , controller(player, std::unique_ptr<KSTDeviceResolutionPresenter>(presenter),
                     QUrl(QStringLiteral("https://kestro.example/site/")), resolvingDelay, connectingDelay)
    {
        player.setPlaybackSessionFactory(loopbackSessions(defaults));
    }

    KSTMoviePlayer player;
    RecordingPresenter *presenter; // owned by the controller
    KSTRemoteDeviceResolutionController controller;
    std::shared_ptr<TestDevice> device = TestDevice::create(QStringLiteral("Living Room"), QByteArray("AA"));
};

// Runs the event loop until every timer started before with no delay has fired.
void settle()
{
    QTimer sentinel;
    sentinel.setSingleShot(true);
    bool fired = false;
    QObject::connect(&sentinel, &QTimer::timeout, [&fired] { fired = true; });
    sentinel.start(0);
    QTRY_VERIFY(fired);
}

} // namespace

class TestDeviceResolution : public QObject
{
    Q_OBJECT

public slots:
    void openUrl(const QUrl &url) { m_openedUrls << url; }

private slots:
    void initTestCase();
    void init();

    void resolutionStart_data();
    void resolutionStart();
    void sheetDelays_data();
    void sheetDelays();
    void sheetBegunOnce();
    void sheetEndsWhenWaitingEnds_data();
    void sheetEndsWhenWaitingEnds();
    void failureWhilePlaying_data();
    void failureWhilePlaying();
    void failureIgnored_data();
    void failureIgnored();

private:
    QTemporaryDir m_folder;
    QTemporaryDir m_tools;
    QString m_clip;
    std::unique_ptr<KSTUserDefaults> m_defaults;
    QList<QUrl> m_openedUrls;
};

void TestDeviceResolution::initTestCase()
{
    QVERIFY(m_folder.isValid() && m_tools.isValid());
    isolateSettings(m_folder);
    QVERIFY(useProbeOnlyTools(m_tools));
    m_clip = m_folder.filePath(QStringLiteral("clip.mkv"));
    QVERIFY(makeClip(m_clip, 2));
    m_defaults = makeDefaults(m_folder.filePath(QStringLiteral("resolution.ini")));
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
}

void TestDeviceResolution::init()
{
    m_openedUrls.clear();
}

void TestDeviceResolution::resolutionStart_data()
{
    QTest::addColumn<bool>("resolved");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<int>("resolveRequests");
    QTest::newRow("playing on unresolved device") << false << true << 1;
    QTest::newRow("not playing") << false << false << 0;
    QTest::newRow("already resolved") << true << true << 1; // its own resolution only
}

void TestDeviceResolution::resolutionStart()
{
    QFETCH(bool, resolved);
    QFETCH(bool, playing);
    QFETCH(int, resolveRequests);
    Rig rig(*m_defaults, Never, Never);
    if (resolved)
        rig.device->resolveNow();
    rig.player.setRemoteDevice(rig.device);
    rig.player.setPlaying(playing);
    QCOMPARE(rig.device->fakeService().resolveRequests, resolveRequests);
}

void TestDeviceResolution::sheetDelays_data()
{
    QTest::addColumn<int>("resolvingDelay");
    QTest::addColumn<int>("connectingDelay");
    QTest::addColumn<bool>("connecting");
    QTest::addColumn<bool>("shown");
    // clang-format off
    //                                            resolving       connecting      connecting  shown
    QTest::newRow("resolving past its delay")     << int(Now.count())   << int(Never.count()) << false << true;
    QTest::newRow("resolving within its delay")   << int(Never.count()) << int(Now.count())   << false << false;
    QTest::newRow("connecting past its delay")    << int(Never.count()) << int(Now.count())   << true  << true;
    QTest::newRow("connecting within its delay")  << int(Now.count())   << int(Never.count()) << true  << false;
    // clang-format on
}

void TestDeviceResolution::sheetDelays()
{
    QFETCH(int, resolvingDelay);
    QFETCH(int, connectingDelay);
    QFETCH(bool, connecting);
    QFETCH(bool, shown);
    Rig rig(*m_defaults, std::chrono::milliseconds(resolvingDelay), std::chrono::milliseconds(connectingDelay));
    if (connecting) {
        rig.device->resolveNow();
        rig.player.setRemoteDevice(rig.device);
        rig.player.setMovie(loadedMovie(m_clip));
    } else {
        rig.player.setRemoteDevice(rig.device);
    }
    rig.player.setPlaying(true);
    QCOMPARE(rig.player.isConnecting(), connecting);
    QCOMPARE(rig.device->isResolving(), !connecting);
    settle();
    QCOMPARE(rig.presenter->shown, shown);
    if (shown) {
        QCOMPARE(rig.presenter->calls, QStringList({"text", "begin"}));
        QCOMPARE(rig.presenter->activityDescription, QStringLiteral("Connecting to “Living Room”…"));
    }
}

void TestDeviceResolution::sheetBegunOnce()
{
    Rig rig(*m_defaults, Now, Now);
    rig.player.setRemoteDevice(rig.device);
    rig.player.setPlaying(true);
    QTRY_VERIFY(rig.presenter->shown);
    // Announced again while the sheet is up: a second delay, and only the text is set again.
    rig.device->setResolving(true);
    settle();
    QCOMPARE(rig.presenter->calls, QStringList({"text", "begin", "text"}));
    QVERIFY(rig.presenter->shown);
}

void TestDeviceResolution::sheetEndsWhenWaitingEnds_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("resolved") << "resolved";
    QTest::newRow("Stop button") << "stop";
    QTest::newRow("user pauses") << "pause";
    QTest::newRow("before the delay") << "early";
}

void TestDeviceResolution::sheetEndsWhenWaitingEnds()
{
    QFETCH(QString, how);
    Rig rig(*m_defaults, Now, Now);
    rig.player.setRemoteDevice(rig.device);
    rig.player.setPlaying(true);
    if (how != QLatin1String("early"))
        QTRY_VERIFY(rig.presenter->shown);
    if (how == QLatin1String("stop")) {
        QVERIFY(rig.presenter->stopAction);
        rig.presenter->stopAction();
        QVERIFY(!rig.player.isPlaying());
    } else if (how == QLatin1String("pause")) {
        rig.player.setPlaying(false);
    } else {
        rig.device->fakeService().reportAddress();
        QVERIFY(rig.device->hasResolution());
    }
    QVERIFY(!rig.presenter->shown);
    settle();
    QVERIFY(!rig.presenter->shown);
    QCOMPARE(rig.presenter->calls,
             how == QLatin1String("early") ? QStringList() : QStringList({"text", "begin", "end"}));
}

void TestDeviceResolution::failureWhilePlaying_data()
{
    QTest::addColumn<bool>("sheetShown");
    QTest::addColumn<bool>("timedOut");
    QTest::newRow("error, sheet shown") << true << false;
    QTest::newRow("error, no sheet yet") << false << false;
    QTest::newRow("three time-outs") << true << true;
}

void TestDeviceResolution::failureWhilePlaying()
{
    QFETCH(bool, sheetShown);
    QFETCH(bool, timedOut);
    Rig rig(*m_defaults, sheetShown ? Now : Never, Never);
    rig.player.setRemoteDevice(rig.device);
    rig.player.setPlaying(true);
    if (sheetShown)
        QTRY_VERIFY(rig.presenter->shown);
    if (timedOut) {
        for (int attempt = 0; attempt < KSTRemoteDevice::MaximumResolutionAttempts; ++attempt)
            rig.device->fakeService().reportFailure(KSTNetService::TimeoutErrorCode);
    } else {
        rig.device->fakeService().reportFailure(-65537);
    }
    QVERIFY(!rig.player.isPlaying());
    QVERIFY(!rig.presenter->shown);
    QCOMPARE(rig.presenter->calls, sheetShown ? QStringList({"text", "begin", "end"}) : QStringList());
    QCOMPARE(rig.presenter->alerts.size(), 1);
    const RecordingPresenter::Alert &alert = rig.presenter->alerts.first();
    QCOMPARE(alert.message, QStringLiteral("Could not connect to “Living Room”"));
    QCOMPARE(alert.informativeText, QStringLiteral("Please try again later."));
    QVERIFY(m_openedUrls.isEmpty());
    alert.help();
    QCOMPARE(m_openedUrls,
             QList<QUrl>({QUrl(QStringLiteral("https://kestro.example/site/help/device-resolution-failed"))}));
    settle();
    QVERIFY(!rig.presenter->shown);
}

void TestDeviceResolution::failureIgnored_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("not playing") << "paused";
    QTest::newRow("device no longer the player's") << "replaced";
}

void TestDeviceResolution::failureIgnored()
{
    QFETCH(QString, situation);
    Rig rig(*m_defaults, Never, Never);
    rig.player.setRemoteDevice(rig.device);
    rig.player.setPlaying(true);
    QVERIFY(rig.device->isResolving());
    const bool replaced = situation == QLatin1String("replaced");
    if (replaced)
        rig.player.setRemoteDevice(TestDevice::create(QStringLiteral("Kitchen"), QByteArray("BB")));
    else
        rig.player.setPlaying(false);
    rig.device->fakeService().reportFailure(-65537);
    QCOMPARE(rig.player.isPlaying(), replaced);
    QVERIFY(rig.presenter->alerts.isEmpty());
}

QTEST_MAIN(TestDeviceResolution)
#include "tst_device_resolution.moc"
