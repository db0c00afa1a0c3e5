// The scripting interface com.norva.kestro on a private session bus (the test runs under dbus-run-session),
// driven by a client on a connection of its own and once by dbus-send, against the real player and playlist on
// fake receiver sessions: the properties with and without a player window, the commands, setting the position,
// and the open command's input check. The MPRIS values of the same situations are checked alongside.

#include "BusClient.h"
#include "LogCapture.h"
#include "ScriptingTestEnvironment.h"
#include "app/KSTScriptingAdditions.h"

#include <QDBusObjectPath>
#include <QProcess>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// Used both as an unknown movie duration and as a position value that must be refused. NaN never
// equals itself, but the rows that expect a NaN position have no window, so setPlayerPosition
// returns before that column is compared.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Infinity = std::numeric_limits<double>::infinity();

// How far the window gets before the properties are read. states() reaches each stage through the
// steps in its own branch; Connecting and PausedOnReceiver need the fake session to be moved by
// hand.
enum class Stage { Selected, Connecting, Playing, PausedOnReceiver, Stopped };

} // namespace

// initTestCase prepares the environment once for the whole case. init and cleanup build and drop a
// fresh bus rig and client around every test function, so no window, action or opened URL carries
// over between functions or data rows.
class TestScriptingInterface : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void noPlayerWindow();
    void states_data();
    void states();
    void movieValues();
    void togglePlay();
    void previousAndNextAtTheEnds_data();
    void previousAndNextAtTheEnds();
    void stopEndsTheSession();
    void setPlayerPosition_data();
    void setPlayerPosition();
    void setOtherProperties();
    void open_data();
    void open();
    void fromAScript();
    void introspection();

private:
    QVariantMap scriptingValues()
    {
        return m_client->allProperties(Rig::ScriptingService, Rig::ScriptingPath, Rig::ScriptingInterface);
    }
    // Only the reply type is checked by callers. A ReplyMessage means the call was accepted; the
    // effect is checked separately on the rig's target or on the player.
    QDBusMessage command(const QString &name, const QVariantList &arguments = {})
    {
        return m_client->call(Rig::ScriptingService, Rig::ScriptingPath, Rig::ScriptingInterface, name, arguments);
    }
    // Reads one property from the MPRIS player interface of the same application, so a test can
    // check that both interfaces describe one situation alike.
    QVariant mprisValue(const QString &name)
    {
        return m_client->property(Rig::MPRISService, Rig::MPRISPath, Rig::MPRISPlayer, name);
    }
    // After one more round trip to the application every zero-delay reaction to earlier calls has run.
    void roundTrip() { m_client->call(Rig::ScriptingService, Rig::ScriptingPath, "org.freedesktop.DBus.Peer", "Ping"); }
    // The environment supplies the movies, and it lives for the whole test case.
    QList<KSTMoviePtr> movies(int count) const { return m_environment.movies(count); }
    // The window shows one movie and plays it.
    std::shared_ptr<FakeRemoteSession> play(TestPlayerWindow &window)
    {
        // Shows the movie selected at index 0 before play(). Callers QVERIFY the returned session
        // because it can be empty.
        window.show(movies(1), 0);
        return window.play();
    }

    using Rig = ScriptingBusRig;

    // Set up once in initTestCase and kept for every test function.
    ScriptingTestEnvironment m_environment;
    // Recreated in init and released in cleanup.
    std::unique_ptr<ScriptingBusRig> m_rig;
    std::unique_ptr<BusClient> m_client;
};

void TestScriptingInterface::initTestCase()
{
    m_environment.setUp();
}

void TestScriptingInterface::init()
{
    // The rig uses the environment's defaults and desktop entry.
    m_rig = std::make_unique<ScriptingBusRig>(m_environment.defaults(), m_environment.desktopEntry());
    m_client = std::make_unique<BusClient>(QStringLiteral("client"));
    // QTRY_VERIFY keeps the event loop running until the MPRIS name has an owner, so no test
    // starts before that service is on the bus.
    QTRY_VERIFY(!m_client->owner(Rig::MPRISService).isEmpty());
}

void TestScriptingInterface::cleanup()
{
    // The client is released before the rig it talks to, the reverse of the order in init.
    m_client.reset();
    m_rig.reset();
}

void TestScriptingInterface::noPlayerWindow()
{
    // With no window, reading succeeds and every command answers success but changes nothing.
    const QVariantMap values = scriptingValues();
    // The same value that states_data pairs with "Stopped".
    QCOMPARE(values.value("playerState").toUInt(), 0x4B707373u);
    // Here the position reads 0.0. With a window that shows nothing, movieValues expects NaN
    // instead.
    QCOMPARE(values.value("playerPosition").toDouble(), 0.0);
    QCOMPARE(values.value("currentMovieTitle").toString(), QString(""));
    QVERIFY(std::isnan(values.value("currentMovieDuration").toDouble()));
    for (const char *name : {"togglePlay", "stop", "previous", "next"})
        QCOMPARE(command(name).type(), QDBusMessage::ReplyMessage);
    // Lets any deferred reaction to the four commands run before the empty action list and the
    // zero window count are checked.
    roundTrip();
    QCOMPARE(m_rig->target.actions, QStringList());
    QCOMPARE(m_rig->target.windowCount(), size_t(0));

    const QVariantMap mpris = m_client->allProperties(Rig::MPRISService, Rig::MPRISPath, Rig::MPRISPlayer);
    // MPRIS says the same: stopped, no capabilities, the NoTrack track id as the only metadata,
    // and position 0.
    QCOMPARE(mpris.value("PlaybackStatus").toString(), QString("Stopped"));
    for (const char *name : {"CanPlay", "CanPause", "CanSeek", "CanGoNext", "CanGoPrevious"})
        QVERIFY2(!mpris.value(name).toBool(), name);
    QCOMPARE(mpris.value("Metadata").toMap(),
             (QVariantMap{{"mpris:trackid",
                           QVariant::fromValue(QDBusObjectPath("/org/mpris/MediaPlayer2/TrackList/NoTrack"))}}));
    QCOMPARE(mpris.value("Position").toLongLong(), 0);
}

void TestScriptingInterface::states_data()
{
    QTest::addColumn<Stage>("stage");
    QTest::addColumn<uint>("playerState");
    QTest::addColumn<QString>("playbackStatus");

    QTest::newRow("selected, never started") << Stage::Selected << 0x4B707373u << "Stopped";
    // The playerState and PlaybackStatus expected here are the same as in the playing row: the
    // state follows the play request, not the receiver's connection.
    QTest::newRow("play pressed, receiver still connecting: as the button shows it")
        << Stage::Connecting << 0x4B707370u << "Playing";
    QTest::newRow("playing") << Stage::Playing << 0x4B707370u << "Playing";
    QTest::newRow("paused on the receiver") << Stage::PausedOnReceiver << 0x4B707361u << "Paused";
    QTest::newRow("stopped") << Stage::Stopped << 0x4B707373u << "Stopped";
}

void TestScriptingInterface::states()
{
    QFETCH(Stage, stage);
    QFETCH(uint, playerState);
    QFETCH(QString, playbackStatus);

    TestPlayerWindow &window = m_rig->target.newWindow();
    if (stage == Stage::Selected) {
        window.show(movies(1), 0);
    } else if (stage == Stage::Connecting) {
        window.show(movies(1), 0);
        // Setting playing without reporting a connection leaves the fake session in Connecting,
        // which the next line confirms.
        window.rig.player.setPlaying(true);
        QVERIFY(window.rig.session() && window.rig.session()->state() == KSTRemoteSession::State::Connecting);
    } else {
        const std::shared_ptr<FakeRemoteSession> session = play(window);
        QVERIFY(session);
        if (stage == Stage::PausedOnReceiver)
            session->moveTo(KSTRemoteSession::State::Paused);
        if (stage == Stage::Stopped)
            window.rig.player.stop();
    }
    QCOMPARE(scriptingValues().value("playerState").toUInt(), playerState);
    QCOMPARE(mprisValue("PlaybackStatus").toString(), playbackStatus);
}

void TestScriptingInterface::movieValues()
{
    TestPlayerWindow &window = m_rig->target.newWindow();
    QVariantMap values = scriptingValues();
    // A window with nothing shown reports a NaN position, unlike the 0.0 reported with no window
    // at all.
    QVERIFY(std::isnan(values.value("playerPosition").toDouble()));
    QCOMPARE(values.value("currentMovieTitle").toString(), QString(""));
    QVERIFY(std::isnan(values.value("currentMovieDuration").toDouble()));

    // Not read yet: the duration is not known.
    const KSTMoviePtr unread = KSTMovie::create(QUrl::fromLocalFile(m_environment.clips().at(1)));
    window.show({unread}, 0);
    values = scriptingValues();
    QCOMPARE(values.value("currentMovieTitle").toString(), QString("Noon.mkv"));
    QVERIFY(std::isnan(values.value("currentMovieDuration").toDouble()));
    QCOMPARE(values.value("playerPosition").toDouble(), 0.0);

    // play() shows a different movie from movies(1), which is why the expected title changes.
    const std::shared_ptr<FakeRemoteSession> session = play(window);
    QVERIFY(session);
    // The position the session reports is what playerPosition returns.
    session->reportPosition(1.25);
    values = scriptingValues();
    QCOMPARE(values.value("currentMovieTitle").toString(), QString("Morning.mkv"));
    QCOMPARE(values.value("currentMovieDuration").toDouble(), window.rig.player.movie()->duration());
    // Confirms the duration is known and larger than the 1.25 s position.
    QVERIFY(window.rig.player.movie()->duration() > 1);
    QCOMPARE(values.value("playerPosition").toDouble(), 1.25);
}

void TestScriptingInterface::togglePlay()
{
    TestPlayerWindow &window = m_rig->target.newWindow();
    // A window with nothing to play ignores togglePlay, and no session is opened.
    QCOMPARE(command("togglePlay").type(), QDBusMessage::ReplyMessage);
    QVERIFY(!window.rig.player.isPlaying());
    QVERIFY(!window.rig.session());

    window.show(movies(1), 0);
    QCOMPARE(command("togglePlay").type(), QDBusMessage::ReplyMessage);
    // The player counts as playing at once, while the session connects later: QTRY_VERIFY waits
    // for exactly one connect.
    QVERIFY(window.rig.player.isPlaying());
    QTRY_VERIFY(window.rig.session() && window.rig.session()->count("connect") == 1);
    window.rig.session()->reportConnected();
    // The session is active only after the connection is reported.
    QVERIFY(window.rig.player.hasActiveSession());
}

void TestScriptingInterface::previousAndNextAtTheEnds_data()
{
    QTest::addColumn<bool>("repeatOne");
    QTest::addColumn<bool>("repeatAll");
    QTest::addColumn<bool>("shuffle");

    // Every mode combination expects the same result. At either end, previous and next move
    // nothing, even with repeat all or shuffle.
    QTest::newRow("plain") << false << false << false;
    QTest::newRow("repeat one") << true << false << false;
    QTest::newRow("repeat all") << false << true << false;
    QTest::newRow("shuffle") << false << false << true;
    QTest::newRow("repeat all and shuffle") << false << true << true;
}

void TestScriptingInterface::previousAndNextAtTheEnds()
{
    QFETCH(bool, repeatOne);
    QFETCH(bool, repeatAll);
    QFETCH(bool, shuffle);

    TestPlayerWindow &window = m_rig->target.newWindow();
    window.show(movies(3), 0);
    window.playlist.setRepeatOneEnabled(repeatOne);
    window.playlist.setRepeatAllEnabled(repeatAll);
    window.playlist.setShufflePlay(shuffle);

    // previous at index 0 and next at the last index leave the selection unchanged, and no action
    // reaches the target.
    QCOMPARE(command("previous").type(), QDBusMessage::ReplyMessage);
    QCOMPARE(window.playlist.selectionIndex(), qint64(0));
    window.playlist.selectItemAtIndex(2);
    QCOMPARE(command("next").type(), QDBusMessage::ReplyMessage);
    QCOMPARE(window.playlist.selectionIndex(), qint64(2));
    QCOMPARE(m_rig->target.actions, QStringList());

    // Between the ends they move.
    QCOMPARE(command("previous").type(), QDBusMessage::ReplyMessage);
    QCOMPARE(window.playlist.selectionIndex(), qint64(1));
    QCOMPARE(command("next").type(), QDBusMessage::ReplyMessage);
    QCOMPARE(window.playlist.selectionIndex(), qint64(2));
    QCOMPARE(m_rig->target.actions, (QStringList{"goBack", "goForward"}));
}

void TestScriptingInterface::stopEndsTheSession()
{
    TestPlayerWindow &window = m_rig->target.newWindow();
    QVERIFY(play(window));
    QVERIFY(window.rig.player.hasActiveSession());
    QCOMPARE(command("stop").type(), QDBusMessage::ReplyMessage);
    // Playback stops at once, but the session ends asynchronously, hence QTRY_VERIFY on the next
    // line.
    QVERIFY(!window.rig.player.isPlaying());
    QTRY_VERIFY(!window.rig.player.hasActiveSession());
    QCOMPARE(scriptingValues().value("playerState").toUInt(), KSTScriptingAdditions::PlayerStateStopped);
}

void TestScriptingInterface::setPlayerPosition_data()
{
    QTest::addColumn<bool>("window");
    QTest::addColumn<bool>("movie");
    QTest::addColumn<double>("duration");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<double>("position");
    QTest::addColumn<bool>("refused");

    // Before the set the player is at 7 s. A value that is used answers success; one that is refused answers
    // InvalidArgs and changes nothing.
    QTest::newRow("past the end") << true << true << 100.0 << QVariant(1e9) << 100.0 << false;
    // Values below zero clamp to 0, and values past the duration clamp to it; for example, 1e9
    // with a duration of 100 gives 100.
    QTest::newRow("before the start") << true << true << 100.0 << QVariant(-5.0) << 0.0 << false;
    QTest::newRow("within") << true << true << 100.0 << QVariant(42.5) << 42.5 << false;
    // With an unknown duration there is no upper clamp, but negative values still become 0.
    QTest::newRow("duration unknown") << true << true << NaN << QVariant(42.0) << 42.0 << false;
    QTest::newRow("duration unknown, before the start") << true << true << NaN << QVariant(-1.0) << 0.0 << false;
    // A window with no movie ends at 0 whatever the value.
    QTest::newRow("no movie") << true << false << NaN << QVariant(12.0) << 0.0 << false;
    // With no window, the position column is not compared; the property then reads 0.0.
    QTest::newRow("no window") << false << false << NaN << QVariant(12.0) << NaN << false;
    // Integer types are accepted and converted to seconds.
    QTest::newRow("an int32") << true << true << 100.0 << QVariant(int(12)) << 12.0 << false;
    QTest::newRow("a uint64") << true << true << 100.0 << QVariant(qulonglong(12)) << 12.0 << false;
    // Non-finite values and any non-numeric type are refused, including a numeric string and a
    // boolean, and leave the player at 7 s.
    QTest::newRow("NaN") << true << true << 100.0 << QVariant(NaN) << 7.0 << true;
    QTest::newRow("+infinity, duration unknown") << true << true << NaN << QVariant(Infinity) << 7.0 << true;
    QTest::newRow("-infinity") << true << true << 100.0 << QVariant(-Infinity) << 7.0 << true;
    QTest::newRow("NaN, no window") << false << false << NaN << QVariant(NaN) << NaN << true;
    QTest::newRow("a string") << true << true << 100.0 << QVariant(QString("soon")) << 7.0 << true;
    QTest::newRow("a number as a string") << true << true << 100.0 << QVariant(QString("12")) << 7.0 << true;
    QTest::newRow("a boolean") << true << true << 100.0 << QVariant(true) << 7.0 << true;
    QTest::newRow("an array") << true << true << 100.0 << QVariant(QVariantList{12.0, 13.0}) << 7.0 << true;
    QTest::newRow("a dictionary") << true << true << 100.0 << QVariant(QVariantMap{{"s", 12.0}}) << 7.0 << true;
}

void TestScriptingInterface::setPlayerPosition()
{
    QFETCH(bool, window);
    QFETCH(bool, movie);
    QFETCH(double, duration);
    QFETCH(QVariant, value);
    QFETCH(double, position);
    QFETCH(bool, refused);

    KSTMoviePlayer *player = nullptr;
    if (window) {
        TestPlayerWindow &opened = m_rig->target.newWindow();
        player = &opened.rig.player;
        if (movie) {
            opened.show(movies(1), 0);
            // Each row's duration overrides the movie's own, and NaN makes it unknown.
            player->movie()->setDuration(duration);
        }
        // The starting point that refused rows must keep.
        player->setPosition(7);
    }
    const QDBusMessage reply = m_client->setProperty(Rig::ScriptingService, Rig::ScriptingPath, Rig::ScriptingInterface,
                                                     "playerPosition", value);
    QCOMPARE(reply.type(), refused ? QDBusMessage::ErrorMessage : QDBusMessage::ReplyMessage);
    if (refused) {
        QCOMPARE(reply.errorName(), QString("org.freedesktop.DBus.Error.InvalidArgs"));
        // Only the prefix of the error message is fixed.
        QVERIFY2(reply.errorMessage().startsWith("playerPosition takes a"), qPrintable(reply.errorMessage()));
    }
    // Without a window there is no player to compare against.
    if (!window) {
        QCOMPARE(scriptingValues().value("playerPosition").toDouble(), 0.0);
        return;
    }
    QCOMPARE(player->position(), position);
}

// The other properties are read-only, and names the interface does not have are unknown.
void TestScriptingInterface::setOtherProperties()
{
    // Three distinct errors: a read-only property, a name the interface lacks, and an interface
    // the path lacks.
    QDBusMessage reply = m_client->setProperty(Rig::ScriptingService, Rig::ScriptingPath, Rig::ScriptingInterface,
                                               "playerState", QVariant(uint(0x4B707370)));
    QCOMPARE(reply.errorName(), QString("org.freedesktop.DBus.Error.PropertyReadOnly"));
    reply = m_client->setProperty(Rig::ScriptingService, Rig::ScriptingPath, Rig::ScriptingInterface, "volume",
                                  QVariant(1.0));
    QCOMPARE(reply.errorName(), QString("org.freedesktop.DBus.Error.UnknownProperty"));
    reply = m_client->setProperty(Rig::ScriptingService, Rig::ScriptingPath, "com.example.none", "playerPosition",
                                  QVariant(1.0));
    QCOMPARE(reply.errorName(), QString("org.freedesktop.DBus.Error.UnknownInterface"));
}

void TestScriptingInterface::open_data()
{
    QTest::addColumn<QStringList>("uris");
    QTest::addColumn<bool>("accepted");

    // Accepted lists hold only absolute local file URIs, with no host and no query. Escapes must
    // decode, and the single-slash form passes.
    QTest::newRow("two files") << QStringList{"file:///abs/a.mkv", "file:///abs/b.mkv"} << true;
    QTest::newRow("one file, escaped") << QStringList{"file:///abs/Le%20Film.mkv"} << true;
    QTest::newRow("one file, single slash") << QStringList{"file:/abs/a.mkv"} << true;
    // An empty list is refused.
    QTest::newRow("nothing") << QStringList{} << false;
    // A single bad entry refuses the whole list, and nothing is opened.
    QTest::newRow("a file and an address") << QStringList{"file:///abs/a.mkv", "http://example.com/a.mkv"} << false;
    QTest::newRow("an address") << QStringList{"https://example.com/a.mkv"} << false;
    QTest::newRow("data") << QStringList{"data:video/mp4;base64,AAAA"} << false;
    QTest::newRow("a relative path") << QStringList{"abs/a.mkv"} << false;
    QTest::newRow("an absolute path without scheme") << QStringList{"/abs/a.mkv"} << false;
    QTest::newRow("a relative file URI") << QStringList{"file:abs/a.mkv"} << false;
    QTest::newRow("a file on another host") << QStringList{"file://server/abs/a.mkv"} << false;
    QTest::newRow("a file with a query") << QStringList{"file:///abs/a.mkv?start=3"} << false;
    QTest::newRow("malformed") << QStringList{"file:///abs/a%zz.mkv"} << false;
    QTest::newRow("empty") << QStringList{""} << false;
}

void TestScriptingInterface::open()
{
    QFETCH(QStringList, uris);
    QFETCH(bool, accepted);

    // The expected URLs are parsed from the same strings by QUrl.
    QList<QUrl> expected;
    for (const QString &uri : uris)
        expected << QUrl(uri);
    // The scripting command takes the list; MPRIS's OpenUri one URI.
    QList<std::function<QDBusMessage()>> routes{[&] { return command("open", {uris}); }};
    // OpenUri takes a single URI, so rows with zero or two URIs test the scripting command only.
    if (uris.size() == 1)
        routes << [&] {
            return m_client->call(Rig::MPRISService, Rig::MPRISPath, Rig::MPRISPlayer, "OpenUri", {uris.first()});
        };
    for (const auto &route : routes) {
        // Cleared for each route so the second check does not see what the first route opened.
        m_rig->target.openedURLs.clear();
        const QDBusMessage reply = route();
        // Opening may happen after the reply, so the check waits one round trip first.
        roundTrip();
        if (accepted) {
            QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
            // An accepted call opens exactly one window with the whole list.
            QCOMPARE(m_rig->target.openedURLs, QList<QList<QUrl>>{expected});
            QCOMPARE(m_rig->target.windowCount(), size_t(1));
        } else {
            QCOMPARE(reply.errorName(), QString("org.freedesktop.DBus.Error.InvalidArgs"));
            // A refused call opens nothing and creates no window.
            QCOMPARE(m_rig->target.openedURLs, QList<QList<QUrl>>());
            QCOMPARE(m_rig->target.windowCount(), size_t(0));
        }
    }
}

void TestScriptingInterface::fromAScript()
{
    TestPlayerWindow &window = m_rig->target.newWindow();
    window.show(movies(1), 0);
    // A duration of 100 makes the 1e9 position below clamp to 100, as in the "past the end" row.
    window.rig.player.movie()->setDuration(100);

    struct Run
    {
        QStringList arguments;
        int exitCode;
        QString standardError;
    };
    const auto dbusSend = [](const QString &destination, const QStringList &arguments) {
        QProcess process;
        process.start("dbus-send", QStringList{"--session", "--print-reply", "--dest=" + destination} + arguments);
        // The application answers on this thread: wait with the event loop running.
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000))
            process.kill();
        // stderr is kept because dbus-send prints a refused call's error name there.
        return Run{arguments, process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
    };

    Run run = dbusSend(Rig::ScriptingService,
                       {Rig::ScriptingPath, "org.freedesktop.DBus.Properties.Set", "string:com.norva.kestro",
                        "string:playerPosition", "variant:double:1e9"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(window.rig.player.position(), 100.0);

    run = dbusSend(Rig::MPRISService, {Rig::MPRISPath, "org.mpris.MediaPlayer2.Player.PlayPause"});
    QCOMPARE(run.exitCode, 0);
    // MPRIS PlayPause reaches the target as "playPause" and starts the player.
    QTRY_COMPARE(m_rig->target.actions, QStringList{"playPause"});
    QVERIFY(window.rig.player.isPlaying());

    run = dbusSend(Rig::ScriptingService,
                   {Rig::ScriptingPath, "com.norva.kestro.open", "array:string:file:///abs/a.mkv,file:///abs/b.mkv"});
    QCOMPARE(run.exitCode, 0);
    QTRY_COMPARE(m_rig->target.openedURLs,
                 (QList<QList<QUrl>>{{QUrl("file:///abs/a.mkv"), QUrl("file:///abs/b.mkv")}}));

    // A relative path is refused, so dbus-send exits non-zero.
    run = dbusSend(Rig::ScriptingService, {Rig::ScriptingPath, "com.norva.kestro.open", "array:string:a.mkv"});
    QVERIFY(run.exitCode != 0);
    QVERIFY2(run.standardError.contains("org.freedesktop.DBus.Error.InvalidArgs"), qPrintable(run.standardError));
}

void TestScriptingInterface::introspection()
{
    // What a generic client learns: the properties announce no changes (the player-state signal does), and
    // MPRIS's Position is read, never announced.
    const auto introspect = [&](const QString &service, const QString &path) {
        // The introspection XML is the first argument of the reply.
        return m_client->call(service, path, "org.freedesktop.DBus.Introspectable", "Introspect")
            .arguments()
            .value(0)
            .toString();
    };
    const QString scripting = introspect(Rig::ScriptingService, Rig::ScriptingPath);
    // playerPosition is the property that is announced as a writable double.
    QVERIFY2(scripting.contains("<property name=\"playerPosition\" type=\"d\" access=\"readwrite\">"),
             qPrintable(scripting));
    // This counts occurrences across the whole introspection text for this path, so adding or
    // removing an annotated property anywhere here changes the count.
    QCOMPARE(scripting.count("org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"false\""), 4);
    QVERIFY(scripting.contains("<method name=\"open\">"));
    const QString mpris = introspect(Rig::MPRISService, Rig::MPRISPath);
    QVERIFY2(mpris.contains("<interface name=\"org.mpris.MediaPlayer2\">"), qPrintable(mpris));
    // The exact text is matched, including the newline and the indentation, so a different layout
    // of the generated XML fails this check.
    QVERIFY(mpris.contains("<property name=\"Position\" type=\"x\" access=\"read\">\n"
                           "      <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" "
                           "value=\"false\"/>"));
}

// Runs with a QCoreApplication and no widgets. The windows here are test objects from the rig.
QTEST_GUILESS_MAIN(TestScriptingInterface)
#include "tst_scripting_interface.moc"
