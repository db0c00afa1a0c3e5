// The player-state signal on a private session bus (the test runs under dbus-run-session), heard by a listener on
// a connection of its own: what the current window's player sends, what it never sends, and no bus at all.

#include "LogCapture.h"
#include "PlayerRig.h"
#include "PlayerTestSupport.h"
#include "playback/KSTCurrentPlayerSource.h"
#include "playback/KSTPlaybackNotificationsController.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QTest>

#include <cmath>
#include <limits>

using namespace PlayerTestSupport;

namespace {

// Every test drives a KSTPlaybackNotificationsController on the shared session connection and
// reads the signals that the "listener" connection opened in initTestCase delivers to
// playerStateChanged, which turns each one into a Post. flush sends a marker signal on the same
// session connection, waits until the listener has seen it, then returns and clears the posts
// gathered so far, so each check covers only what happened since the previous flush. init flushes
// first to discard late signals from the previous test. FakeCurrentPlayerSource stands in for the
// window manager: setting its player emits currentPlayerChanged, which is how the controller
// learns which player to follow.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// An interface used only by tests, so marker signals never match the subscription to the
// controller's own signal.
const QString MarkerInterface = QStringLiteral("com.norva.kestro.test");

// The window manager's part: which player is current.
class FakeCurrentPlayerSource final : public KSTCurrentPlayerSource
{
    Q_OBJECT

public:
    KSTMoviePlayer *currentPlayer() const override { return m_player; }
    // Emits even when the player is unchanged or null, so the controller re-reads the current
    // player on every call.
    void setCurrentPlayer(KSTMoviePlayer *player)
    {
        m_player = player;
        emit currentPlayerChanged();
    }

private:
    KSTMoviePlayer *m_player = nullptr;
};

// The four values of one signal; NaN values are kept as sent, which lastWindowClosing checks.
struct Post
{
    QString state;
    double position;
    QString title;
    double duration;
};

} // namespace

// Records every player-state signal; a marker sent on the controller's own connection after an action arrives
// after every signal the action caused (the bus keeps the order of one sender's messages).
class TestPlaybackNotifications : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void nothingAtStartWithoutWindow();
    void movieSelectedWhileIdle();
    void playPauseResume();
    void positionAloneNeverPosts();
    void durationTolerance_data();
    void durationTolerance();
    void lastWindowClosing();
    void switchingToAnEqualWindow();
    void withoutSessionBus();

public slots:
    void playerStateChanged(const QDBusMessage &message);
    void marker() { ++m_markers; }

private:
    // Waits until everything sent so far has arrived; the posts since the last call.
    QList<Post> flush();
    QStringList states(const QList<Post> &posts) const;

    QTemporaryDir m_folder;
    QTemporaryDir m_tools;
    QString m_clip;
    std::unique_ptr<KSTUserDefaults> m_defaults;
    // Filled by playerStateChanged and emptied only by flush.
    QList<Post> m_posts;
    int m_markers = 0;
};

void TestPlaybackNotifications::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), "run under dbus-run-session");
    QVERIFY(m_folder.isValid() && m_tools.isValid());
    isolateSettings(m_folder);
    QVERIFY(useProbeOnlyTools(m_tools));
    m_clip = m_folder.filePath(QStringLiteral("Evening.mkv"));
    QVERIFY(makeClip(m_clip, 2));
    m_defaults = makeDefaults(m_folder.filePath(QStringLiteral("notifications.ini")));

    // A second named connection receives the controller's signals through the bus as an outside
    // client would.
    QDBusConnection listener = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("listener"));
    QVERIFY(listener.isConnected());
    // An empty service name matches signals from any sender.
    QVERIFY(listener.connect(
        QString(), KSTPlaybackNotificationsController::ObjectPath, KSTPlaybackNotificationsController::Interface,
        KSTPlaybackNotificationsController::SignalName, this, SLOT(playerStateChanged(QDBusMessage))));
    QVERIFY(listener.connect(QString(), KSTPlaybackNotificationsController::ObjectPath, MarkerInterface,
                             QStringLiteral("marker"), this, SLOT(marker())));
}

void TestPlaybackNotifications::init()
{
    // Each test's controller starts from its own last sent values; nothing a previous test sent counts.
    flush();
}

void TestPlaybackNotifications::playerStateChanged(const QDBusMessage &message)
{
    // The signal must carry exactly one argument, a map of exactly four entries.
    QVERIFY(message.arguments().size() == 1);
    const QVariantMap values = qdbus_cast<QVariantMap>(message.arguments().first());
    QCOMPARE(values.size(), 4);
    m_posts << Post{values.value(QStringLiteral("Player State")).toString(),
                    values.value(QStringLiteral("Player Position")).toDouble(),
                    values.value(QStringLiteral("Current Movie Title")).toString(),
                    values.value(QStringLiteral("Current Movie Duration")).toDouble()};
}

QList<Post> TestPlaybackNotifications::flush()
{
    // This marker's number: once m_markers reaches it, every signal sent earlier on the same
    // connection has been delivered.
    const int expected = m_markers + 1;
    QDBusConnection::sessionBus().send(QDBusMessage::createSignal(KSTPlaybackNotificationsController::ObjectPath,
                                                                  MarkerInterface, QStringLiteral("marker")));
    if (!QTest::qWaitFor([&] { return m_markers >= expected; }))
        qWarning("the marker never arrived");
    return std::exchange(m_posts, {});
}

QStringList TestPlaybackNotifications::states(const QList<Post> &posts) const
{
    QStringList states;
    for (const Post &post : posts)
        states << post.state;
    return states;
}

void TestPlaybackNotifications::nothingAtStartWithoutWindow()
{
    FakeCurrentPlayerSource windows;
    KSTPlaybackNotificationsController controller(QDBusConnection::sessionBus());
    controller.setWindowManager(&windows);
    // Without a current player, attaching to the window manager sends nothing.
    QVERIFY(flush().isEmpty());
}

void TestPlaybackNotifications::movieSelectedWhileIdle()
{
    FakeCurrentPlayerSource windows;
    KSTPlaybackNotificationsController controller(QDBusConnection::sessionBus());
    controller.setWindowManager(&windows);
    PlayerRig rig(*m_defaults);
    windows.setCurrentPlayer(&rig.player);
    // A current player without a movie posts nothing.
    QVERIFY(flush().isEmpty());

    const KSTMoviePtr movie = loadedMovie(m_clip);
    QVERIFY(movie);
    // Choosing a movie without playing posts once: "stopped", the file name as title and the
    // probed duration; the check that it exceeds 1 keeps the comparison from passing on a zero
    // duration.
    rig.player.setMovie(movie);
    const QList<Post> posts = flush();
    QCOMPARE(posts.size(), 1);
    QCOMPARE(posts.first().state, QStringLiteral("stopped"));
    QCOMPARE(posts.first().title, QStringLiteral("Evening.mkv"));
    QCOMPARE(posts.first().duration, movie->duration());
    QVERIFY(movie->duration() > 1);
}

void TestPlaybackNotifications::playPauseResume()
{
    PlayerRig rig(*m_defaults);
    FakeCurrentPlayerSource windows;
    // Here the player is already current before the controller attaches.
    windows.setCurrentPlayer(&rig.player);
    KSTPlaybackNotificationsController controller(QDBusConnection::sessionBus());
    controller.setWindowManager(&windows);
    QVERIFY(flush().isEmpty());

    auto session = rig.start(loadedMovie(m_clip));
    QVERIFY(session);
    session->moveTo(KSTRemoteSession::State::Playing);
    rig.player.setPlaying(false);
    session->moveTo(KSTRemoteSession::State::Paused);
    rig.player.setPlaying(true);
    session->moveTo(KSTRemoteSession::State::Playing);
    // "stopped" comes from the movie being set by rig.start, then one post for each change of
    // playing state.
    QCOMPARE(states(flush()), (QStringList{"stopped", "playing", "paused", "playing"}));
}

void TestPlaybackNotifications::positionAloneNeverPosts()
{
    PlayerRig rig(*m_defaults);
    FakeCurrentPlayerSource windows;
    windows.setCurrentPlayer(&rig.player);
    KSTPlaybackNotificationsController controller(QDBusConnection::sessionBus());
    controller.setWindowManager(&windows);
    auto session = rig.start(loadedMovie(m_clip));
    QVERIFY(session);
    session->moveTo(KSTRemoteSession::State::Playing);
    flush();

    // A position change alone posts nothing; the next state change carries the latest position,
    // 1.5.
    session->reportPosition(1.5);
    QCOMPARE(rig.player.position(), 1.5);
    QVERIFY(flush().isEmpty());
    rig.player.setPlaying(false);
    const QList<Post> posts = flush();
    QCOMPARE(posts.size(), 1);
    QCOMPARE(posts.first().state, QStringLiteral("paused"));
    QCOMPARE(posts.first().position, 1.5);
}

void TestPlaybackNotifications::durationTolerance_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("title");
    QTest::addColumn<double>("duration");
    QTest::addColumn<bool>("posts");

    const QString paused = QStringLiteral("paused"), title = QStringLiteral("Evening");
    // Compared with the first post (paused, Evening, 10): a duration change of 0.05 s does not
    // count but 0.2 s does, NaN counts as unchanged, and any change of state or title posts. The
    // position differs in every row and never causes a post by itself.
    QTest::newRow("same") << paused << title << 10.0 << false;
    QTest::newRow("0.05 s longer") << paused << title << 10.05 << false;
    QTest::newRow("0.05 s shorter") << paused << title << 9.95 << false;
    QTest::newRow("0.2 s longer") << paused << title << 10.2 << true;
    QTest::newRow("0.2 s shorter") << paused << title << 9.8 << true;
    QTest::newRow("NaN counts as no difference") << paused << title << NaN << false;
    QTest::newRow("other state") << QStringLiteral("playing") << title << 10.0 << true;
    QTest::newRow("other title") << paused << QStringLiteral("Morning") << 10.0 << true;
    QTest::newRow("no title") << paused << QString() << 10.0 << true;
}

void TestPlaybackNotifications::durationTolerance()
{
    QFETCH(QString, state);
    QFETCH(QString, title);
    QFETCH(double, duration);
    QFETCH(bool, posts);

    KSTPlaybackNotificationsController controller(QDBusConnection::sessionBus());
    // The first post always goes out and becomes the baseline.
    controller.postUpdate(QStringLiteral("paused"), 3, QStringLiteral("Evening"), 10);
    QCOMPARE(flush().size(), 1);
    controller.postUpdate(state, 4, title, duration);
    const QList<Post> sent = flush();
    QCOMPARE(sent.size(), posts ? 1 : 0);
    if (posts) {
        QCOMPARE(sent.first().position, 4.0);
        QCOMPARE(sent.first().title, title);
    }
}

void TestPlaybackNotifications::lastWindowClosing()
{
    FakeCurrentPlayerSource windows;
    KSTPlaybackNotificationsController controller(QDBusConnection::sessionBus());
    controller.setWindowManager(&windows);
    {
        PlayerRig rig(*m_defaults);
        windows.setCurrentPlayer(&rig.player);
        auto session = rig.start(loadedMovie(m_clip));
        QVERIFY(session);
        QCOMPARE(states(flush()), (QStringList{"stopped", "playing"}));
        // Clearing the current player posts "stopped" with no title and NaN numbers; the rig and
        // session are destroyed at the end of this block.
        windows.setCurrentPlayer(nullptr);
    }
    const QList<Post> posts = flush();
    QCOMPARE(posts.size(), 1);
    QCOMPARE(posts.first().state, QStringLiteral("stopped"));
    QCOMPARE(posts.first().title, QString());
    QVERIFY(std::isnan(posts.first().duration));
    QVERIFY(std::isnan(posts.first().position));

    // Already stopped without a title: closing another last window sends nothing.
    PlayerRig idle(*m_defaults);
    // The last values sent are already stopped without a title, so this player becoming current
    // and then none posts nothing.
    windows.setCurrentPlayer(&idle.player);
    windows.setCurrentPlayer(nullptr);
    QVERIFY(flush().isEmpty());
}

void TestPlaybackNotifications::switchingToAnEqualWindow()
{
    FakeCurrentPlayerSource windows;
    KSTPlaybackNotificationsController controller(QDBusConnection::sessionBus());
    controller.setWindowManager(&windows);
    // Both players hold the same clip, so switching between them yields identical values and no
    // post.
    PlayerRig first(*m_defaults), second(*m_defaults);
    first.player.setMovie(loadedMovie(m_clip));
    second.player.setMovie(loadedMovie(m_clip));
    windows.setCurrentPlayer(&first.player);
    QCOMPARE(flush().size(), 1);
    windows.setCurrentPlayer(&second.player);
    QVERIFY(flush().isEmpty());
    // The first window is no longer followed.
    first.player.setMovie(nullptr);
    QVERIFY(flush().isEmpty());
}

void TestPlaybackNotifications::withoutSessionBus()
{
    LogCapture log;
    // A connection to a bus address that does not exist: posting must warn only once across both
    // calls.
    KSTPlaybackNotificationsController controller(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no bus")));
    controller.postUpdate(QStringLiteral("playing"), 1, QStringLiteral("Evening"), 10);
    controller.postUpdate(QStringLiteral("paused"), 2, QStringLiteral("Evening"), 10);
    QCOMPARE(log.texts(KSTLogFlagWarning).size(), 1);
    // Nothing from this controller reaches the listener.
    QVERIFY(flush().isEmpty());
}

QTEST_GUILESS_MAIN(TestPlaybackNotifications)
#include "tst_playback_notifications.moc"
