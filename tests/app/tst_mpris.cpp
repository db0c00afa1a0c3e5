// MPRIS2 (org.mpris.MediaPlayer2.kestro on /org/mpris/MediaPlayer2) and the media keys on a private session bus
// (the test runs under dbus-run-session), against the real player and playlist on fake receiver sessions: the
// player methods and what they reach in the window, seeking, the metadata, the change signals, the name following
// KSTEnableMediaKeys, the key controller's mapping, the root interface, and no bus at all.

#include "BusClient.h"
#include "LogCapture.h"
#include "ScriptingTestEnvironment.h"
#include "app/mediakeys/NRVMediaKeyEventMonitor.h"

#include <QDBusObjectPath>
#include <QTest>
#include <QTimer>

#include <limits>

namespace {

// Stands for a movie whose length is unknown; with a NaN duration the metadata has no mpris:length
// and seeking does nothing.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Extreme Seek offsets: the position must clamp or advance, not wrap around.
constexpr qlonglong Min64 = std::numeric_limits<qlonglong>::min();
constexpr qlonglong Max64 = std::numeric_limits<qlonglong>::max();
// The setting that turns the media keys and the MPRIS name on and off; cleanup removes it so each
// test starts from the default.
const QString EnableMediaKeys = QStringLiteral("KSTEnableMediaKeys");

// What the current window holds when a call comes.
enum class Stage { NoWindow, EmptyWindow, Selected, Playing, PausedOnReceiver };

// One PropertiesChanged signal as propertiesChanged() received it.
struct Change
{
    // Taken from a QVariantMap, so the names are in sorted order, which is the order the tests
    // compare against.
    QStringList keys;
    QVariantMap values;
};

} // namespace

class TestMPRIS : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void playerMethods_data();
    void playerMethods();
    void seeking_data();
    void seeking();
    void metadata();
    void changeSignals();
    void mediaKeySwitch();
    void takenName();
    void keyController_data();
    void keyController();
    void rootInterface();
    void withoutSessionBus();

public slots:
    // Appends each announcement on the MPRIS path to m_changes; flush() reads and empties that
    // list.
    void propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);
    // Positions arrive in microseconds, as the Seeked signal carries them.
    void seeked(qlonglong position) { m_seeked << position; }
    // Keeps only the new owner of the MPRIS name; an empty string means the name was released, so
    // switching off and back on reads as {"", owner}.
    void nameOwnerChanged(const QString &name, const QString &, const QString &now)
    {
        if (name == Rig::MPRISService)
            m_owners << now;
    }
    // Counts the marker signals that flush() sends, so it can tell when earlier announcements have
    // been delivered.
    void marker() { ++m_markers; }

private:
    using Rig = ScriptingBusRig;

    // Returns the reply whether or not it is an error, so callers check its type or error name
    // themselves.
    QDBusMessage player(const QString &method, const QVariantList &arguments = {})
    {
        return m_client->call(Rig::MPRISService, Rig::MPRISPath, Rig::MPRISPlayer, method, arguments);
    }
    QVariantMap playerValues() { return m_client->allProperties(Rig::MPRISService, Rig::MPRISPath, Rig::MPRISPlayer); }
    // After one more round trip to the application every zero-delay reaction to earlier calls has run.
    void roundTrip() { m_client->call(Rig::MPRISService, Rig::MPRISPath, "org.freedesktop.DBus.Peer", "Ping"); }
    // The window at the stage; null for NoWindow.
    TestPlayerWindow *open(Stage stage, int movies);
    // Waits until every announcement made so far has arrived; the changes since the last call.
    QList<Change> flush();

    ScriptingTestEnvironment m_environment;
    std::unique_ptr<ScriptingBusRig> m_rig;
    std::unique_ptr<BusClient> m_client;
    QList<Change> m_changes;
    QList<qlonglong> m_seeked;
    QStringList m_owners;
    // Only ever grows; flush() waits for one more than its value at the time of the call.
    int m_markers = 0;
};

void TestMPRIS::initTestCase()
{
    m_environment.setUp();
}

// Each test gets a new application rig and a new client connection, so windows, names and recorded
// actions never carry over between tests.
void TestMPRIS::init()
{
    m_rig = std::make_unique<ScriptingBusRig>(m_environment.defaults(), m_environment.desktopEntry());
    m_client = std::make_unique<BusClient>(QStringLiteral("client"));
    QDBusConnection &bus = m_client->bus();
    // An empty service matches the signal from any sender, because the application's unique name
    // is not known at this point.
    QVERIFY(bus.connect(QString(), Rig::MPRISPath, BusClient::PropertiesInterface, "PropertiesChanged", this,
                        SLOT(propertiesChanged(QString, QVariantMap, QStringList))));
    QVERIFY(bus.connect(QString(), Rig::MPRISPath, Rig::MPRISPlayer, "Seeked", this, SLOT(seeked(qlonglong))));
    QVERIFY(bus.connect("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                        this, SLOT(nameOwnerChanged(QString, QString, QString))));
    QVERIFY(bus.connect(QString(), Rig::MPRISPath, "com.norva.kestro.test", "marker", this, SLOT(marker())));
    // Waits until the application owns the MPRIS name; anything recorded while it started up is
    // cleared below.
    QTRY_VERIFY(!m_client->owner(Rig::MPRISService).isEmpty());
    m_changes.clear();
    m_seeked.clear();
    m_owners.clear();
}

void TestMPRIS::cleanup()
{
    // The client goes first, so its signal connections are gone before the application it listens
    // to.
    m_client.reset();
    m_rig.reset();
    m_environment.defaults().remove(EnableMediaKeys);
}

void TestMPRIS::propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated)
{
    // Only the player interface is expected to announce, and always with values rather than
    // invalidated names.
    QCOMPARE(interface, Rig::MPRISPlayer);
    QCOMPARE(invalidated, QStringList());
    Change change{changed.keys(), {}};
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        const QVariant value = it.value();
        // Nested maps such as Metadata arrive as QDBusArgument; unpacking them here lets them
        // compare equal to plain QVariantMaps.
        change.values.insert(it.key(),
                             value.canConvert<QDBusArgument>() ? QVariant(qdbus_cast<QVariantMap>(value)) : value);
    }
    m_changes << change;
}

QList<Change> TestMPRIS::flush()
{
    // A marker sent from a zero-delay timer started after every pending announcement's: zero-delay timers fire in
    // the order they were started, so the announcement is sent first, on the same connection, and the bus keeps
    // one sender's order. (QTimer::singleShot(0, …) would post an event instead, and posted events are delivered
    // before timers: the marker would go first and the announcement be counted only when both happened to arrive
    // before the same pass of the event loop.)
    const int expected = m_markers + 1;
    QTimer marker;
    marker.setSingleShot(true);
    connect(&marker, &QTimer::timeout, [] {
        // Sent from this process's session connection, the one the application side announces on,
        // and received back on the client connection.
        QDBusConnection::sessionBus().send(
            QDBusMessage::createSignal(Rig::MPRISPath, "com.norva.kestro.test", "marker"));
    });
    marker.start(0);
    // On timeout only a warning is printed and whatever arrived is still returned, so the caller's
    // comparison is what fails.
    if (!QTest::qWaitFor([&] { return m_markers >= expected; }))
        qWarning("the marker never arrived");
    // Hands back the collected changes and empties the list, so each flush() sees only what was
    // announced since the previous one.
    return std::exchange(m_changes, {});
}

TestPlayerWindow *TestMPRIS::open(Stage stage, int movies)
{
    // Stages build on each other: a window, then the movies shown with the first one selected,
    // then playback on a receiver, then that session moved to Paused.
    if (stage == Stage::NoWindow)
        return nullptr;
    TestPlayerWindow &window = m_rig->target.newWindow();
    if (stage == Stage::EmptyWindow)
        return &window;
    window.show(m_environment.movies(movies), 0);
    if (stage == Stage::Playing || stage == Stage::PausedOnReceiver) {
        // The session can only be paused when play() returned one.
        const std::shared_ptr<FakeRemoteSession> session = window.play();
        if (session && stage == Stage::PausedOnReceiver)
            session->moveTo(KSTRemoteSession::State::Paused);
    }
    return &window;
}

void TestMPRIS::playerMethods_data()
{
    // Each row opens the window at a stage, calls one player method and expects exactly the
    // actions the target recorded.
    QTest::addColumn<Stage>("stage");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QStringList>("actions");

    // Key presses 16, 17 and 18 through the monitor to the window's actions; the rest straight to them.
    QTest::newRow("PlayPause") << Stage::Selected << "PlayPause" << QStringList{"playPause"};
    QTest::newRow("Next") << Stage::Selected << "Next" << QStringList{"goForward"};
    QTest::newRow("Previous") << Stage::Selected << "Previous" << QStringList{"goBack"};
    QTest::newRow("Stop") << Stage::Playing << "Stop" << QStringList{"stop"};
    QTest::newRow("Play, not playing") << Stage::Selected << "Play" << QStringList{"playPause"};
    QTest::newRow("Play, paused") << Stage::PausedOnReceiver << "Play" << QStringList{"playPause"};
    // Play and Pause act only when they would change the state, so Play while playing records
    // nothing.
    QTest::newRow("Play, playing") << Stage::Playing << "Play" << QStringList{};
    // An empty window has nothing to play, so Play records nothing.
    QTest::newRow("Play, no movie") << Stage::EmptyWindow << "Play" << QStringList{};
    QTest::newRow("Pause, playing") << Stage::Playing << "Pause" << QStringList{"playPause"};
    QTest::newRow("Pause, paused") << Stage::PausedOnReceiver << "Pause" << QStringList{};
    QTest::newRow("Pause, not started") << Stage::Selected << "Pause" << QStringList{};
    QTest::newRow("PlayPause, no window") << Stage::NoWindow << "PlayPause" << QStringList{};
    // Stop reaches the target even with no window, unlike PlayPause in the row above.
    QTest::newRow("Stop, no window") << Stage::NoWindow << "Stop" << QStringList{"stop"};
}

void TestMPRIS::playerMethods()
{
    QFETCH(Stage, stage);
    QFETCH(QString, method);
    QFETCH(QStringList, actions);

    open(stage, 2);
    // A plain reply, not an error, even in rows that expect no action.
    QCOMPARE(player(method).type(), QDBusMessage::ReplyMessage);
    // Reactions can be queued behind the reply; after the round trip they have all reached the
    // target's action list.
    roundTrip();
    QCOMPARE(m_rig->target.actions, actions);
}

void TestMPRIS::seeking_data()
{
    // Offsets sent over the bus are in microseconds and positions read back from the player in
    // seconds: Seek by 5'000'000 from 10 s gives 15 s and a Seeked of 15'000'000.
    QTest::addColumn<double>("duration");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("track"); // "current" or a path
    QTest::addColumn<qlonglong>("value");
    QTest::addColumn<double>("position");
    QTest::addColumn<QList<qlonglong>>("seeked");
    QTest::addColumn<QStringList>("actions");

    using Seeks = QList<qlonglong>;
    // The player is at 10 s of a 100-s movie before each call.
    QTest::newRow("Seek forward") << 100.0 << "Seek"
                                  << "" << 5'000'000LL << 15.0 << Seeks{15'000'000} << QStringList{};
    // 10 s minus 20 s clamps at the start: position 0 and a Seeked of 0.
    QTest::newRow("Seek back past the start") << 100.0 << "Seek"
                                              << "" << -20'000'000LL << 0.0 << Seeks{0} << QStringList{};
    // The smallest offset also clamps to 0 rather than wrapping into a positive position.
    QTest::newRow("Seek by the smallest offset") << 100.0 << "Seek"
                                                 << "" << Min64 << 0.0 << Seeks{0} << QStringList{};
    // 10 s plus 90 s lands exactly on the end, which still counts as a seek.
    QTest::newRow("Seek to the end") << 100.0 << "Seek"
                                     << "" << 90'000'000LL << 100.0 << Seeks{100'000'000} << QStringList{};
    // One microsecond beyond the end leaves the position at 10 s, emits no Seeked and goes to the
    // next movie instead.
    QTest::newRow("Seek past the end") << 100.0 << "Seek"
                                       << "" << 90'000'001LL << 10.0 << Seeks{} << QStringList{"goForward"};
    QTest::newRow("Seek by the largest offset") << 100.0 << "Seek"
                                                << "" << Max64 << 10.0 << Seeks{} << QStringList{"goForward"};
    // With no known length Seek does nothing at all.
    QTest::newRow("Seek, length unknown") << NaN << "Seek"
                                          << "" << 5'000'000LL << 10.0 << Seeks{} << QStringList{};
    // SetPosition is absolute and names the current track: 42'000'000 puts the player at 42 s.
    QTest::newRow("SetPosition") << 100.0 << "SetPosition"
                                 << "current" << 42'000'000LL << 42.0 << Seeks{42'000'000} << QStringList{};
    QTest::newRow("SetPosition to the end")
        << 100.0 << "SetPosition"
        << "current" << 100'000'000LL << 100.0 << Seeks{100'000'000} << QStringList{};
    // Unlike Seek, SetPosition past the end is ignored rather than going to the next movie.
    QTest::newRow("SetPosition past the end") << 100.0 << "SetPosition"
                                              << "current" << 100'000'001LL << 10.0 << Seeks{} << QStringList{};
    QTest::newRow("SetPosition negative") << 100.0 << "SetPosition"
                                          << "current" << -1LL << 10.0 << Seeks{} << QStringList{};
    // A track id that is not the current movie's is ignored.
    QTest::newRow("SetPosition, stale track")
        << 100.0 << "SetPosition"
        << "/com/norva/kestro/movie/0" << 42'000'000LL << 10.0 << Seeks{} << QStringList{};
    QTest::newRow("SetPosition, no track")
        << 100.0 << "SetPosition"
        << "/org/mpris/MediaPlayer2/TrackList/NoTrack" << 42'000'000LL << 10.0 << Seeks{} << QStringList{};
    // Without a length even SetPosition to 0 is ignored.
    QTest::newRow("SetPosition, length unknown") << NaN << "SetPosition"
                                                 << "current" << 0LL << 10.0 << Seeks{} << QStringList{};
}

void TestMPRIS::seeking()
{
    QFETCH(double, duration);
    QFETCH(QString, method);
    QFETCH(QString, track);
    QFETCH(qlonglong, value);
    QFETCH(double, position);
    QFETCH(QList<qlonglong>, seeked);
    QFETCH(QStringList, actions);

    // One movie, selected and not started; each row sets its duration, and its position is 10 s
    // before the call.
    TestPlayerWindow *window = open(Stage::Selected, 1);
    KSTMoviePlayer &moviePlayer = window->rig.player;
    moviePlayer.movie()->setDuration(duration);
    moviePlayer.setPosition(10);
    // The Position property reports those 10 s in microseconds.
    QCOMPARE(m_client->property(Rig::MPRISService, Rig::MPRISPath, Rig::MPRISPlayer, "Position").toLongLong(),
             10'000'000LL);

    QVariantList arguments{QVariant::fromValue(value)};
    if (method == "SetPosition") {
        // The track id is read from the published metadata, so "current" follows whatever id the
        // application gives the movie.
        const QVariant current = playerValues().value("Metadata").toMap().value("mpris:trackid");
        const QDBusObjectPath path = track == "current" ? current.value<QDBusObjectPath>() : QDBusObjectPath(track);
        // SetPosition takes the track path first and the position second.
        arguments.prepend(QVariant::fromValue(path));
    }
    QCOMPARE(player(method, arguments).type(), QDBusMessage::ReplyMessage);
    roundTrip();
    // Compared exactly: 15.0, 0.0, 100.0 or the unchanged 10.0.
    QCOMPARE(moviePlayer.position(), position);
    QCOMPARE(m_seeked, seeked);
    QCOMPARE(m_rig->target.actions, actions);
}

void TestMPRIS::metadata()
{
    // Two movies with the first one selected, so there is a next movie but no previous one.
    TestPlayerWindow *window = open(Stage::Selected, 2);
    const auto trackOf = [](const QVariantMap &values) {
        return values.value("Metadata").toMap().value("mpris:trackid").value<QDBusObjectPath>().path();
    };

    QVariantMap values = playerValues();
    const QString first = trackOf(values);
    QVERIFY2(first.startsWith("/com/norva/kestro/movie/"), qPrintable(first));
    const double duration = window->rig.player.movie()->duration();
    QVERIFY(duration > 1);
    // Exactly these three entries; the length is the duration in microseconds, rounded, so a 2.5-s
    // duration would give 2'500'000.
    QCOMPARE(values.value("Metadata").toMap(),
             (QVariantMap{{"mpris:trackid", QVariant::fromValue(QDBusObjectPath(first))},
                          {"xesam:title", "Morning.mkv"},
                          {"mpris:length", std::llround(duration * 1e6)}}));
    QCOMPARE(values.value("CanGoNext").toBool(), true);
    QCOMPARE(values.value("CanGoPrevious").toBool(), false);
    for (const char *name : {"CanPlay", "CanPause", "CanSeek", "CanControl"})
        QVERIFY2(values.value(name).toBool(), name);

    // Selecting the second movie changes the id and title and swaps which direction is possible.
    window->playlist.selectItemAtIndex(1);
    values = playerValues();
    const QString second = trackOf(values);
    QVERIFY(second != first);
    QCOMPARE(values.value("Metadata").toMap().value("xesam:title").toString(), QString("Noon.mkv"));
    QCOMPARE(values.value("CanGoNext").toBool(), false);
    QCOMPARE(values.value("CanGoPrevious").toBool(), true);

    // The same movie keeps its id.
    window->playlist.selectItemAtIndex(0);
    QCOMPARE(trackOf(playerValues()), first);

    // A length only for a finite, positive duration; seeking only with a length.
    for (const double unknown : {NaN, 0.0, -1.0}) {
        // Each of NaN, 0 and -1 is treated as unknown, while playing stays possible.
        window->rig.player.movie()->setDuration(unknown);
        values = playerValues();
        QVERIFY(!values.value("Metadata").toMap().contains("mpris:length"));
        QCOMPARE(values.value("CanSeek").toBool(), false);
        QCOMPARE(values.value("CanPlay").toBool(), true);
    }
}

void TestMPRIS::changeSignals()
{
    // A new empty window differs in nothing announced from none.
    TestPlayerWindow &window = m_rig->target.newWindow();
    // The marker comes back with nothing before it, since the empty window announces no change.
    QCOMPARE(flush().size(), 0);

    window.show(m_environment.movies(2), 0);
    QList<Change> changes = flush();
    QCOMPARE(changes.size(), 1);
    // One signal carries every property that changed together; CanGoPrevious is false before and
    // after, so it is absent.
    QCOMPARE(changes.first().keys, (QStringList{"CanGoNext", "CanPause", "CanPlay", "CanSeek", "Metadata"}));

    const std::shared_ptr<FakeRemoteSession> session = window.play();
    QVERIFY(session);
    // Starting playback changes only PlaybackStatus.
    changes = flush();
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().values, (QVariantMap{{"PlaybackStatus", "Playing"}}));

    // Ten seconds of playback, a report every half second.
    for (int report = 1; report <= 20; ++report) {
        // The clock moves with each report, and processEvents lets the player take in each report
        // before the next.
        window.rig.clock.advance(0.5);
        session->reportPosition(report * 0.5);
        QCoreApplication::processEvents();
    }
    // Twenty position reports announce nothing, yet the player has followed them to 10 s.
    QCOMPARE(flush().size(), 0);
    QCOMPARE(window.rig.player.position(), 10.0);

    session->moveTo(KSTRemoteSession::State::Paused);
    // Pausing on the receiver announces only the new status.
    changes = flush();
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().values, (QVariantMap{{"PlaybackStatus", "Paused"}}));

    // Another window becomes current with a movie of its own, selected and not started.
    TestPlayerWindow &other = m_rig->target.newWindow();
    // The new window becomes current, so the announced state follows it: its own movie, no next
    // movie out of one, and Stopped because it has not started.
    other.show(m_environment.movies(1), 0);
    changes = flush();
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().keys, (QStringList{"CanGoNext", "Metadata", "PlaybackStatus"}));
    QCOMPARE(changes.first().values.value("PlaybackStatus").toString(), QString("Stopped"));

    // Closing it brings back the first window's state through the same three properties, with
    // Paused again.
    m_rig->target.closeWindow(other);
    changes = flush();
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().keys, (QStringList{"CanGoNext", "Metadata", "PlaybackStatus"}));
    QCOMPARE(changes.first().values.value("PlaybackStatus").toString(), QString("Paused"));

    // With no window left everything is announced at once: Stopped, metadata holding only the
    // NoTrack id, and every capability false.
    m_rig->target.closeWindow(window);
    changes = flush();
    QCOMPARE(changes.size(), 1);
    QCOMPARE(
        changes.first().values,
        (QVariantMap{{"PlaybackStatus", "Stopped"},
                     {"Metadata",
                      QVariantMap{{"mpris:trackid",
                                   QVariant::fromValue(QDBusObjectPath("/org/mpris/MediaPlayer2/TrackList/NoTrack"))}}},
                     {"CanGoNext", false},
                     {"CanPlay", false},
                     {"CanPause", false},
                     {"CanSeek", false}}));
}

void TestMPRIS::mediaKeySwitch()
{
    // The application runs in this process, so its unique name is this process's session
    // connection name.
    const QString application = QDBusConnection::sessionBus().baseService();
    QCOMPARE(m_client->owner(Rig::MPRISService), application);
    open(Stage::Selected, 1);

    // Switching off stops the key monitor at once and releases the MPRIS name, which shows as an
    // empty new owner.
    m_environment.defaults().setValue(EnableMediaKeys, false);
    QVERIFY(!m_rig->mediaKeys.mediaKeyMonitor().isMonitoring());
    QTRY_COMPARE(m_owners, QStringList{""});
    // With the name gone the bus itself rejects the call.
    QCOMPARE(player("PlayPause").errorName(), QString("org.freedesktop.DBus.Error.ServiceUnknown"));
    // The scripting interface stays.
    QCOMPARE(m_client->owner(Rig::ScriptingService), application);
    QCOMPARE(m_client->property(Rig::ScriptingService, Rig::ScriptingPath, Rig::ScriptingInterface, "currentMovieTitle")
                 .toString(),
             QString("Morning.mkv"));

    // Switching back on takes the name again for the same connection, and calls reach the window
    // once more.
    m_environment.defaults().setValue(EnableMediaKeys, true);
    QTRY_COMPARE(m_owners, (QStringList{"", application}));
    QCOMPARE(player("PlayPause").type(), QDBusMessage::ReplyMessage);
    roundTrip();
    QCOMPARE(m_rig->target.actions, QStringList{"playPause"});
}

void TestMPRIS::takenName()
{
    // The name is released first so another connection can take it.
    m_environment.defaults().setValue(EnableMediaKeys, false);
    QTRY_VERIFY(m_client->owner(Rig::MPRISService).isEmpty());
    BusClient other(QStringLiteral("other player"));
    QVERIFY(other.bus().registerService(Rig::MPRISService));

    LogCapture log;
    m_environment.defaults().setValue(EnableMediaKeys, true);
    // The fallback the application takes: the MPRIS name followed by ".instance" and this
    // process's id, such as ".instance1234" for process 1234.
    const QString instance =
        QStringLiteral("%1.instance%2").arg(Rig::MPRISService).arg(QCoreApplication::applicationPid());
    QTRY_COMPARE(m_client->owner(instance), QDBusConnection::sessionBus().baseService());
    // Falling back logs exactly one warning, and that warning names the instance.
    QCOMPARE(log.texts(KSTLogFlagWarning).size(), 1);
    QVERIFY2(log.texts(KSTLogFlagWarning).first().contains(instance), qPrintable(log.texts(KSTLogFlagWarning).first()));
    // The whole MPRIS object is served under the instance name.
    QCOMPARE(m_client->property(instance, Rig::MPRISPath, Rig::MPRISRoot, "Identity").toString(), QString("Kestro"));

    // Turned off, the instance name goes too.
    m_environment.defaults().setValue(EnableMediaKeys, false);
    QTRY_VERIFY(m_client->owner(instance).isEmpty());
}

void TestMPRIS::keyController_data()
{
    // Codes 16 to 20 map to actions, with fast-forward and rewind sharing next and previous; key
    // repeats, codes outside that range and presses with no window record nothing.
    QTest::addColumn<bool>("window");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<QStringList>("actions");

    QTest::newRow("play/pause") << true << 16 << false << QStringList{"playPause"};
    QTest::newRow("next") << true << 17 << false << QStringList{"goForward"};
    QTest::newRow("fast-forward") << true << 19 << false << QStringList{"goForward"};
    QTest::newRow("previous") << true << 18 << false << QStringList{"goBack"};
    QTest::newRow("rewind") << true << 20 << false << QStringList{"goBack"};
    QTest::newRow("next held") << true << 17 << true << QStringList{};
    QTest::newRow("play/pause held") << true << 16 << true << QStringList{};
    QTest::newRow("below the keys") << true << 15 << false << QStringList{};
    QTest::newRow("above the keys") << true << 21 << false << QStringList{};
    QTest::newRow("no window") << false << 16 << false << QStringList{};
}

void TestMPRIS::keyController()
{
    QFETCH(bool, window);
    QFETCH(int, code);
    QFETCH(bool, repeat);
    QFETCH(QStringList, actions);

    // Three movies with the middle one selected, so going forward and going back both have a movie
    // to reach.
    if (window)
        m_rig->target.newWindow().show(m_environment.movies(3), 1);
    KSTMediaKeysEventsController &controller = m_rig->mediaKeys;
    // The press goes straight to the controller, as if its own monitor had reported it, with no
    // bus in between.
    controller.mediaKeyEventMonitorKeyPressWithCode(controller.mediaKeyMonitor(), code, repeat);
    QCOMPARE(m_rig->target.actions, actions);
}

void TestMPRIS::rootInterface()
{
    // No window is open yet when these are read and when Raise is called.
    const QVariantMap values = m_client->allProperties(Rig::MPRISService, Rig::MPRISPath, Rig::MPRISRoot);
    QCOMPARE(values.value("Identity").toString(), QString("Kestro"));
    QCOMPARE(values.value("DesktopEntry").toString(), QString("com.norva.kestro"));
    QCOMPARE(values.value("CanQuit").toBool(), true);
    QCOMPARE(values.value("CanRaise").toBool(), true);
    QCOMPARE(values.value("HasTrackList").toBool(), false);
    QCOMPARE(values.value("SupportedUriSchemes").toStringList(), QStringList{"file"});
    QCOMPARE(values.value("SupportedMimeTypes").toStringList(), (QStringList{"video/mp4", "video/x-matroska"}));

    // Raise makes a window when there is none.
    QCOMPARE(m_client->call(Rig::MPRISService, Rig::MPRISPath, Rig::MPRISRoot, "Raise").type(),
             QDBusMessage::ReplyMessage);
    roundTrip();
    QCOMPARE(m_rig->target.actions, QStringList{"showCurrentWindow"});
    // Raise both opened a window and recorded showCurrentWindow.
    QCOMPARE(m_rig->target.windowCount(), size_t(1));
    QCOMPARE(m_client->call(Rig::MPRISService, Rig::MPRISPath, Rig::MPRISRoot, "Quit").type(),
             QDBusMessage::ReplyMessage);
    roundTrip();
    // Quit only records requestQuit on the target, after the showCurrentWindow left by Raise.
    QCOMPARE(m_rig->target.actions, (QStringList{"showCurrentWindow", "requestQuit"}));
}

void TestMPRIS::withoutSessionBus()
{
    // What the session bus connection is when DBUS_SESSION_BUS_ADDRESS leads nowhere.
    const QString name = QStringLiteral("nowhere");
    // A named connection to a socket path that does not exist; it never connects.
    QDBusConnection nowhere = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), name);
    QVERIFY(!nowhere.isConnected());
    {
        LogCapture log;
        // A target and controller of their own, built on the dead connection rather than on the
        // rig's.
        TestScriptingTarget target(m_environment.defaults());
        KSTMediaKeysEventsController controller(m_environment.defaults(), &target, m_environment.desktopEntry(),
                                                nowhere);
        m_environment.defaults().setValue(EnableMediaKeys, false);
        m_environment.defaults().setValue(EnableMediaKeys, true);
        // Built, switched off and switched back on, the controller logs one warning in all and
        // does not monitor keys.
        QVERIFY(!controller.mediaKeyMonitor().isMonitoring());
        QCOMPARE(log.texts(KSTLogFlagWarning).size(), 1);

        target.newWindow().show(m_environment.movies(1), 0);
        // Key handling still works without a bus: code 16 reaches the window as playPause.
        controller.mediaKeyEventMonitorKeyPressWithCode(controller.mediaKeyMonitor(), 16, false);
        QCOMPARE(target.actions, QStringList{"playPause"});
    }
    // The block has already destroyed the controller and target, so the named connection can be
    // dropped.
    QDBusConnection::disconnectFromBus(name);
}

QTEST_GUILESS_MAIN(TestMPRIS)
#include "tst_mpris.moc"
