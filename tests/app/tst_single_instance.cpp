#include "GeneratedClips.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <utility>

// Keeps the movie titles of the player-state signals it hears.
class PlayerStateListener : public QObject
{
    Q_OBJECT

public:
    QStringList titles;

public slots:
    void playerStateChanged(const QVariantMap &state)
    {
        titles << state.value(QStringLiteral("Current Movie Title")).toString();
    }
};

// The real kestro, twice, on a session bus of the test's own (which also stands in for the system bus, so that
// nothing reaches the machine's logind): the second run hands its items to the first and exits.
class TestSingleInstance : public QObject
{
    Q_OBJECT

    QProcess m_daemon;
    QString m_address;
    QTemporaryDir m_folder;
    std::optional<QDBusConnection> m_bus;

    QProcessEnvironment environment(const QString &sessionBus) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus);
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
        // No DNS-SD query or SSDP datagram leaves the test.
        environment.insert(QStringLiteral("KESTRO_DISCOVERY"), QStringLiteral("off"));
        // As in a desktop session, which always has a runtime folder (without one Qt warns on stderr).
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
            environment.insert(QString::fromLatin1(name), m_folder.filePath(QString::fromLatin1(name)));
        return environment;
    }

    std::unique_ptr<QProcess> start(const QStringList &arguments, const QString &sessionBus = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment(sessionBus.isEmpty() ? m_address : sessionBus));
        process->setWorkingDirectory(m_folder.path());
        process->start(QStringLiteral(KST_KESTRO_EXECUTABLE), arguments);
        return process;
    }

    // How a run ended: its exit status (-1 when it did not end normally) and everything it wrote to stderr.
    using Ending = std::pair<int, QString>;

    // Runs one to its end.
    Ending run(const QStringList &arguments)
    {
        auto process = start(arguments);
        if (!process->waitForFinished(60000)) {
            ::kill(pid_t(process->processId()), SIGKILL);
            process->waitForFinished();
            return {-1, QString::fromUtf8(process->readAllStandardError())};
        }
        return {process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1,
                QString::fromUtf8(process->readAllStandardError())};
    }

    QString log() const
    {
        QString text;
        const QDir folder(m_folder.filePath(QStringLiteral("XDG_STATE_HOME/kestro/logs")));
        for (const QFileInfo &file : folder.entryInfoList(QDir::Files, QDir::Name)) {
            QFile f(file.filePath());
            if (f.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(f.readAll());
        }
        return text;
    }

    bool nameIsOwned() const
    {
        return m_bus->interface()->isServiceRegistered(QStringLiteral("com.norva.kestro")).value();
    }

    static bool terminate(QProcess &process)
    {
        ::kill(pid_t(process.processId()), SIGTERM);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    QString fileURL(const QString &relative) const
    {
        return QUrl::fromLocalFile(m_folder.filePath(relative)).toString();
    }

private slots:
    void initTestCase()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        QVERIFY(m_daemon.waitForStarted());
        QTRY_VERIFY(m_daemon.canReadLine());
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        m_bus = QDBusConnection::connectToBus(m_address, QStringLiteral("test"));
        QVERIFY(m_bus->isConnected());
        QVERIFY(QDir(m_folder.path()).mkpath(QStringLiteral("rel")));
        QVERIFY(QDir(m_folder.path())
                    .mkdir(QStringLiteral("XDG_RUNTIME_DIR"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        for (const char *name : {"a.mp4", "b #1?é.mp4", "rel/c.mp4"})
            QVERIFY(KSTGeneratedClips::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1", "-c:v",
                                               "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                               m_folder.filePath(QString::fromUtf8(name))}));
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("test"));
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }

    void aSecondRunHandsItsItemsToTheFirst()
    {
        // Opened items replace the playlist, so the player moves to the first of them.
        QVERIFY(QDir(m_folder.path()).mkpath(QStringLiteral("XDG_CONFIG_HOME/Norva")));
        QVERIFY(KSTGeneratedClips::writeFile(m_folder.filePath(QStringLiteral("XDG_CONFIG_HOME/Norva/Kestro.ini")),
                                             "[General]\nKSTReplacePlaylistWhenOpeningFiles=true\n"));
        PlayerStateListener listener;
        QVERIFY(m_bus->connect(QString(), QStringLiteral("/com/norva/kestro"), QStringLiteral("com.norva.kestro"),
                               QStringLiteral("playerStateChanged"), &listener, SLOT(playerStateChanged(QVariantMap))));
        auto first = start({QStringLiteral("a.mp4")});
        QTRY_VERIFY_WITH_TIMEOUT(nameIsOwned(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("Opening 1 items: ") + fileURL("a.mp4")), 60000);
        // Loaded and handed to the player: a replacing load that overlapped this one would be added after it.
        QTRY_COMPARE_WITH_TIMEOUT(listener.titles.value(0), QStringLiteral("a.mp4"), 60000);

        // A run that hands over says nothing.
        QCOMPARE(run({QStringLiteral("b #1?é.mp4"), QStringLiteral("rel/c.mp4")}), Ending(0, QString()));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("Opening 2 items: %1, %2")
                                                    .arg(fileURL(QStringLiteral("b #1?é.mp4")), fileURL("rel/c.mp4"))),
                                 30000);
        QTRY_COMPARE_WITH_TIMEOUT(listener.titles.value(listener.titles.size() - 1), QStringLiteral("b #1?é.mp4"),
                                  30000);
        QCOMPARE(run({}), Ending(0, QString())); // raises the running one
        QCOMPARE(run({QStringLiteral("--action"), QStringLiteral("play-pause")}), Ending(0, QString()));

        // Only absolute file URLs and http(s) URLs with a host are taken.
        QDBusMessage open =
            QDBusMessage::createMethodCall(QStringLiteral("com.norva.kestro"), QStringLiteral("/com/norva/kestro"),
                                           QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"));
        open << QStringList{"ftp://h/x", "file:rel/c.mp4", "http:///nohost.mp4", fileURL("rel/c.mp4")} << QVariantMap();
        QCOMPARE(m_bus->call(open, QDBus::Block, 30000).type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("Opening 1 items: ") + fileURL("rel/c.mp4")), 30000);
        for (const char *dropped : {"ftp://h/x", "file:rel/c.mp4", "http:///nohost.mp4"})
            QVERIFY2(log().contains(QStringLiteral("Dropped an item handed over by another Kestro: ")
                                    + QString::fromLatin1(dropped)),
                     dropped);

        // Scripts and the desktop's media controls reach the same window.
        QTRY_COMPARE_WITH_TIMEOUT(listener.titles.value(listener.titles.size() - 1), QStringLiteral("c.mp4"), 30000);
        QDBusMessage title =
            QDBusMessage::createMethodCall(QStringLiteral("com.norva.kestro"), QStringLiteral("/com/norva/kestro"),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        title << QStringLiteral("com.norva.kestro") << QStringLiteral("currentMovieTitle");
        const QDBusMessage titleReply = m_bus->call(title, QDBus::Block, 30000);
        QCOMPARE(titleReply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(titleReply.arguments().value(0).value<QDBusVariant>().variant().toString(), QStringLiteral("c.mp4"));
        QTRY_VERIFY_WITH_TIMEOUT(
            m_bus->interface()->isServiceRegistered(QStringLiteral("org.mpris.MediaPlayer2.kestro")).value(), 30000);

        QVERIFY(terminate(*first));
        QTRY_VERIFY(!nameIsOwned());
    }

    // An action that cannot be carried out says so on stderr in one line and fails: none running, no such action,
    // or none named. Each runs several times: whatever Qt's threads still do while the process ends must not add
    // to that line.
    void actionsThatCannotBeDoneFail_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("no Kestro running")
            << QStringList{"--action", "next"} << 1 << "kestro: could not next: Kestro is not running";
        QTest::newRow("unknown action") << QStringList{"--action", "rewind"} << 2
                                        << "kestro: there is no action \"rewind\"; the actions are play-pause, "
                                           "stop, previous, next";
        QTest::newRow("no action named") << QStringList{"--action"} << 2 << "kestro: Missing value after '--action'.";
    }

    void actionsThatCannotBeDoneFail()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, message);
        for (int attempt = 0; attempt < 10; ++attempt)
            QCOMPARE(run(arguments), Ending(status, message + u'\n'));
        QVERIFY(!nameIsOwned());
    }

    // Every way of quitting ends the real application with its windows' states saved and its names given up.
    void quitPaths_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("SIGTERM") << "SIGTERM";
        QTest::newRow("MPRIS Quit") << "MPRIS Quit";
    }

    void quitPaths()
    {
        QFETCH(QString, request);
        const QDir windows(m_folder.filePath(QStringLiteral("XDG_STATE_HOME/kestro/windows")));
        QVERIFY(QDir(windows).removeRecursively());
        auto running = start({QStringLiteral("a.mp4")});
        QTRY_VERIFY_WITH_TIMEOUT(nameIsOwned(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(
            m_bus->interface()->isServiceRegistered(QStringLiteral("org.mpris.MediaPlayer2.kestro")).value(), 60000);
        // An unknown action is refused by the running one too.
        QDBusMessage action = QDBusMessage::createMethodCall(
            QStringLiteral("com.norva.kestro"), QStringLiteral("/com/norva/kestro"),
            QStringLiteral("org.freedesktop.Application"), QStringLiteral("ActivateAction"));
        action << QStringLiteral("rewind") << QVariantList() << QVariantMap();
        QCOMPARE(m_bus->call(action, QDBus::Block, 30000).errorName(),
                 QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        if (request == QLatin1String("SIGTERM")) {
            ::kill(pid_t(running->processId()), SIGTERM);
        } else {
            QDBusMessage quit = QDBusMessage::createMethodCall(
                QStringLiteral("org.mpris.MediaPlayer2.kestro"), QStringLiteral("/org/mpris/MediaPlayer2"),
                QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Quit"));
            QCOMPARE(m_bus->call(quit, QDBus::Block, 30000).type(), QDBusMessage::ReplyMessage);
        }
        QVERIFY(running->waitForFinished(60000));
        QCOMPARE(running->exitStatus(), QProcess::NormalExit);
        QCOMPARE(running->exitCode(), 0);
        QVERIFY(!nameIsOwned());
        QCOMPARE(windows.entryList({QStringLiteral("*.cbor")}, QDir::Files).size(), 1);
    }

    void withoutASessionBusItRunsAlone()
    {
        QVERIFY(QDir(m_folder.filePath(QStringLiteral("XDG_STATE_HOME/kestro/logs"))).removeRecursively());
        auto alone = start({}, QStringLiteral("unix:path=") + m_folder.filePath(QStringLiteral("no-bus")));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("launched")), 60000);
        QCOMPARE(alone->state(), QProcess::Running);
        QVERIFY(terminate(*alone));
        const QString errors = QString::fromUtf8(alone->readAllStandardError());
        QCOMPARE(errors.count(QStringLiteral("no session bus")), 1);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
