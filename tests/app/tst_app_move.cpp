/*
 * Tests the move detector and the delegate's relaunch on real files. Each case builds an install
 * tree under a temporary folder, starts a detector on its executable and prefix, and then moves
 * parts of the tree with rename(2) or renameat(2). moveIsReported and otherChangesAreNoMove check
 * which changes emit appMoved and with which new path, and startAndStop covers calls made in the
 * wrong order and an executable that cannot be opened. relaunch wires the detector, a
 * single-instance claim on its own session bus connection and a quit guard into a delegate. It
 * then moves the tree, answers the alerts, and reads what the shell program in the moved tree
 * recorded, if it ran.
 */
#include "AlertTestSupport.h"
#include "GeneratedClips.h"
#include "LogCapture.h"
#include "PlayerTestSupport.h"
#include "app/KSTAppDelegate.h"
#include "app/KSTSingleInstance.h"
#include "app/KSTWindowManager.h"
#include "app/NVAppMoveDetector.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "ui/KSTPlayerWindowController.h"
#include "util/KSTInternalInconsistencyException.h"
#include "util/KSTUserDefaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnectionInterface>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace PlayerTestSupport;

using namespace AlertTestSupport;

namespace {

// Name of the top install folder. Data rows and helpers build their relative paths from it.
const QString TopFolder = QStringLiteral("kestro-1.0");

// An installed Kestro: <root>/kestro-1.0/bin/kestro (a small shell program) and <root>/kestro-1.0/libexec/kestro/.
bool makeInstallTree(const QString &root, const QByteArray &program, bool executable)
{
    const QString prefix = root + QLatin1Char('/') + TopFolder;
    const QString kestro = prefix + QStringLiteral("/bin/kestro");
    // The owner can always read and write the program, and can execute it only when asked. This
    // lets relaunch make a copy that cannot start.
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        permissions |= QFile::ExeOwner;
    // The steps run left to right and stop at the first failure, so false can leave a partly built
    // tree.
    return QDir().mkpath(prefix + QStringLiteral("/bin")) && QDir().mkpath(prefix + QStringLiteral("/libexec/kestro"))
        && KSTGeneratedClips::writeFile(prefix + QStringLiteral("/libexec/kestro/ffprobe"), "#!/bin/sh\n")
        && KSTGeneratedClips::writeFile(kestro, program) && QFile::setPermissions(kestro, permissions);
}

// Renames root/from to root/to with rename(2), which moves a file or a whole folder in one step.
// Returns true only when rename returns 0.
bool renamePath(const QString &root, const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(root + QLatin1Char('/') + from).constData(),
                    QFile::encodeName(root + QLatin1Char('/') + to).constData())
        == 0;
}

// A chain of folders under `base` whose full path is longer than PATH_MAX. Made and removed through
// descriptors, since no path to its end may be handed to the kernel.
class FolderChainPastPathMax
{
public:
    // Opens base, then repeatedly makes a 250-byte folder inside the last opened folder and opens
    // it. The loop stops once depth times 251 bytes exceeds PATH_MAX, or when an open fails. For
    // example, with a PATH_MAX of 4096, a depth of 16 gives 4016 and the loop continues, while a
    // depth of 17 gives 4267 and the loop stops, so the chain holds 17 folders.
    explicit FolderChainPastPathMax(const QString &base)
    {
        m_fds.push_back(::open(QFile::encodeName(base).constData(), O_DIRECTORY | O_CLOEXEC));
        while (qsizetype(m_fds.size() - 1) * (m_name.size() + 1) <= PATH_MAX && m_fds.back() >= 0) {
            ::mkdirat(m_fds.back(), m_name.constData(), 0700);
            m_fds.push_back(::openat(m_fds.back(), m_name.constData(), O_DIRECTORY | O_CLOEXEC));
        }
    }
    // Walks from the deepest folder back up. At each level it closes the folder's descriptor and
    // removes the folder through its parent's descriptor, so no long path is ever passed to the
    // kernel. The base descriptor is closed last.
    ~FolderChainPastPathMax()
    {
        for (size_t i = m_fds.size() - 1; i > 0; --i) {
            ::close(m_fds[i]);
            ::unlinkat(m_fds[i - 1], m_name.constData(), AT_REMOVEDIR);
        }
        ::close(m_fds.front());
    }
    // Descriptors of the base folder and the deepest folder, so renameat(2) can move entries
    // between the two ends of the chain.
    int baseFd() const { return m_fds.front(); }
    int endFd() const { return m_fds.back(); }

private:
    // Each name is 250 bytes, which keeps every single component under the usual 255-byte limit on
    // a file name.
    const QByteArray m_name = QByteArray(250, 'd');
    std::vector<int> m_fds;
};

// Quit guard with an upload flag the test sets and its own window for the quit alert's parent.
// closeForQuit always answers true at once.
class FakeQuitGuard final : public QObject, public KSTQuitGuard
{
public:
    bool uploading = false;
    QWidget window;
    bool isUploadInProgress() const override { return uploading; }
    QWidget *uploadWindow() const override { return const_cast<QWidget *>(&window); }
    void closeForQuit(std::function<void(bool)> answer) override { answer(true); }
};

// Text of the alert on screen, or an empty string when there is none, so QTRY_COMPARE can poll for
// an alert by its text.
QString alertText()
{
    return activeAlert() ? activeAlert()->text() : QString();
}

// Titles in the order the alert returns its buttons, used to show that the move alert offers only
// Relaunch.
QStringList buttonTitles(QMessageBox *alert)
{
    QStringList titles;
    for (QAbstractButton *button : alert->buttons())
        titles << button->text();
    return titles;
}

} // namespace

// The installation moved while Kestro runs: the detector on a real tree moved with rename(2), and the
// application's relaunch from the new place, with the single-instance name on the test's session bus.
class TestAppMove : public QObject
{
    Q_OBJECT

    QTemporaryDir m_settings;
    QTemporaryDir m_tools;
    // Replaced in each relaunch row, so each row's delegate reads its own settings file.
    std::unique_ptr<KSTUserDefaults> m_defaults;

private slots:
    // Runs once for all tests: settings are kept in the temporary folder and probe-only tools are
    // installed.
    void initTestCase()
    {
        isolateSettings(m_settings);
        QVERIFY(useProbeOnlyTools(m_tools));
    }

    // from and to are relative to the temporary root, and movedExecutable is where the executable
    // ends up. Renaming bin or the executable itself counts as a move just as renaming the top
    // folder does. deep puts the root under a path longer than 1024 bytes.
    void moveIsReported_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("movedExecutable");
        QTest::addColumn<bool>("deep");

        QTest::newRow("top folder renamed") << TopFolder << "kestro-2"
                                            << "kestro-2/bin/kestro" << false;
        QTest::newRow("moved to another folder") << TopFolder << "elsewhere/kestro-1.0"
                                                 << "elsewhere/kestro-1.0/bin/kestro" << false;
        QTest::newRow("bin renamed") << "kestro-1.0/bin"
                                     << "kestro-1.0/sbin"
                                     << "kestro-1.0/sbin/kestro" << false;
        QTest::newRow("executable renamed") << "kestro-1.0/bin/kestro"
                                            << "kestro-1.0/bin/kestro-1"
                                            << "kestro-1.0/bin/kestro-1" << false;
        QTest::newRow("path past 1024 bytes") << TopFolder << "kestro-2"
                                              << "kestro-2/bin/kestro" << true;
    }

    void moveIsReported()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, movedExecutable);
        QFETCH(bool, deep);
        QTemporaryDir folder;
        // The path is made canonical because the reported path is compared with it as a string.
        QString root = QFileInfo(folder.path()).canonicalFilePath();
        if (deep) {
            // Six folders of 200 bytes each, named with a to f, add 1206 bytes, which takes the
            // path past 1024.
            for (int i = 0; i < 6; ++i)
                root += QLatin1Char('/') + QString(200, QLatin1Char('a' + i));
            QVERIFY(root.size() > 1024);
        }
        QVERIFY(makeInstallTree(root, "#!/bin/sh\n", true));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/elsewhere")));
        const QString prefix = root + QLatin1Char('/') + TopFolder;

        // The detector follows the executable inside the prefix. Before any move, bundlePath is
        // exactly the path it was given.
        NVAppMoveDetector detector(prefix + QStringLiteral("/bin/kestro"), prefix);
        detector.start();
        QCOMPARE(detector.bundlePath(), prefix + QStringLiteral("/bin/kestro"));
        QStringList reported;
        // The slot asserts that it runs on the application's main thread, so appMoved must be
        // delivered there.
        connect(&detector, &NVAppMoveDetector::appMoved, this, [&reported](const QString &path) {
            QCOMPARE(QThread::currentThread(), qApp->thread());
            reported << path;
        });
        QVERIFY(renamePath(root, from, to));
        // Exactly one report arrives within ten seconds. It carries the executable's new full
        // path, and the detector's bundlePath changes to match.
        QTRY_COMPARE_WITH_TIMEOUT(reported.size(), 1, 10000);
        QCOMPARE(reported.front(), root + QLatin1Char('/') + movedExecutable);
        QCOMPARE(detector.bundlePath(), reported.front());
        detector.stop();
    }

    // Nothing that leaves the executable where it is is reported; a later real move still is, once.
    void otherChangesAreNoMove_data()
    {
        QTest::addColumn<QString>("change");

        QTest::newRow("file touched inside") << "touch";
        QTest::newRow("file added inside") << "add";
        QTest::newRow("executable replaced in place") << "upgrade";
        QTest::newRow("moved where its path is too long to tell") << "past PATH_MAX";
    }

    void otherChangesAreNoMove()
    {
        QFETCH(QString, change);
        QTemporaryDir folder;
        const QString root = QFileInfo(folder.path()).canonicalFilePath();
        QVERIFY(makeInstallTree(root, "#!/bin/sh\n", true));
        const QString prefix = root + QLatin1Char('/') + TopFolder;
        NVAppMoveDetector detector(prefix + QStringLiteral("/bin/kestro"), prefix);
        detector.start();
        QSignalSpy reported(&detector, &NVAppMoveDetector::appMoved);

        std::optional<FolderChainPastPathMax> chain;
        if (change == "touch") {
            // Rewrites an existing file inside libexec without moving anything.
            QVERIFY(KSTGeneratedClips::writeFile(prefix + QStringLiteral("/libexec/kestro/ffprobe"), "#!/bin/sh\n\n"));
        } else if (change == "add") {
            QVERIFY(KSTGeneratedClips::writeFile(prefix + QStringLiteral("/libexec/kestro/ffmpeg"), "#!/bin/sh\n"));
        } else if (change == "upgrade") {
            // As a package manager does: the new file written beside the old one, then renamed over it.
            QVERIFY(KSTGeneratedClips::writeFile(prefix + QStringLiteral("/bin/kestro.new"), "#!/bin/sh\n# 2\n"));
            // Renaming over bin/kestro replaces the file at the same path, so the executable stays
            // where the detector last saw it.
            QVERIFY(renamePath(prefix, QStringLiteral("bin/kestro.new"), QStringLiteral("bin/kestro")));
        } else {
            // Moves the whole install into the deepest folder of a chain longer than PATH_MAX,
            // whose path cannot be written out. The move is made through descriptors only.
            chain.emplace(root);
            QCOMPARE(::renameat(chain->baseFd(), "kestro-1.0", chain->endFd(), "kestro-1.0"), 0);
        }
        // Waits three coalescing intervals, so any report that had been collected and held back
        // would already have been emitted.
        QTest::qWait(3 * NVAppMoveDetector::CoalescingInterval);
        QCOMPARE(reported.size(), 0);

        // Then a real move to kestro-final beside the original place. In the chain case the same
        // step also brings the install back out of the chain, so every row expects the same path.
        if (chain)
            QCOMPARE(::renameat(chain->endFd(), "kestro-1.0", chain->baseFd(), "kestro-final"), 0);
        else
            QVERIFY(renamePath(root, TopFolder, QStringLiteral("kestro-final")));
        QTRY_COMPARE_WITH_TIMEOUT(reported.size(), 1, 10000);
        QCOMPARE(reported.front().front().toString(), root + QStringLiteral("/kestro-final/bin/kestro"));
        // A further wait shows the move is reported once and not again for later events.
        QTest::qWait(2 * NVAppMoveDetector::CoalescingInterval);
        QCOMPARE(reported.size(), 1);
    }

    void startAndStop()
    {
        NVAppMoveDetector unstarted(QStringLiteral("/nonexistent/bin/kestro"), QStringLiteral("/nonexistent"));
        try {
            // Calling stop before start throws this exception with exactly this message, and the
            // catch lets the test go on.
            unstarted.stop();
            QFAIL("stop() before start() was accepted");
        } catch (const KSTInternalInconsistencyException &exception) {
            QCOMPARE(QString::fromUtf8(exception.what()), QStringLiteral("-stop should not be called before -start"));
        }
        // An executable that cannot be opened is followed no further, and stops as usual.
        unstarted.start();
        QVERIFY(unstarted.bundlePath().isEmpty());
        unstarted.stop();
    }

    // The columns are: whether the copy is executable, whether an upload is in progress, the
    // answer given to the quit alert, whether a second move happens while the move alert is open,
    // and whether the copy should run.
    void relaunch_data()
    {
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("uploading");
        QTest::addColumn<QString>("quitAnswer");
        QTest::addColumn<bool>("movedAgain");
        QTest::addColumn<bool>("relaunched");

        QTest::newRow("relaunched") << true << false << QString() << false << true;
        QTest::newRow("moved again before the answer") << true << false << QString() << true << true;
        QTest::newRow("upload stopped for it") << true << true << "Quit Anyway" << false << true;
        QTest::newRow("upload goes on") << true << true << "Continue Upload" << false << false;
        QTest::newRow("new copy cannot start") << false << false << QString() << false << false;
    }

    void relaunch()
    {
        QFETCH(bool, executable);
        QFETCH(bool, uploading);
        QFETCH(QString, quitAnswer);
        QFETCH(bool, movedAgain);
        QFETCH(bool, relaunched);
        QTemporaryDir folder;
        const QString root = QFileInfo(folder.path()).canonicalFilePath();
        // The copy writes here. It asks the session bus whether the single-instance name has an
        // owner, then writes its own path, its argument count and that answer to a .new file and
        // renames it over the marker, so the marker appears whole or not at all.
        const QString marker = root + QStringLiteral("/ran");
        // The copy notes how it was started and whether the single-instance name was free for it.
        const QByteArray program = "#!/bin/sh\n"
                                   "owner=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus "
                                   "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:"
            + KSTSingleInstance::ServiceName.toUtf8() + ")\necho \"$0 $# $owner\" > '" + QFile::encodeName(marker)
            + ".new' && mv '" + QFile::encodeName(marker) + ".new' '" + QFile::encodeName(marker) + "'\n";
        QVERIFY(makeInstallTree(root, program, executable));
        const QString prefix = root + QLatin1Char('/') + TopFolder;

        // A connection of its own named after the data tag, so each row claims the name afresh.
        // The scope guard disconnects it when the row ends, which releases any names it holds on
        // the bus.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QTest::currentDataTag());
        const auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(QTest::currentDataTag()); });
        // Asks the bus who owns the single-instance name right now.
        const auto owner = [&bus] { return bus.interface()->serviceOwner(KSTSingleInstance::ServiceName).value(); };
        KSTSingleInstance instance(bus);
        // No other process holds the name, so this connection claims it.
        QCOMPARE(instance.claimOrForward({}), KSTSingleInstance::Outcome::Owner);

        m_defaults = makeDefaults(m_settings.filePath(QStringLiteral("%1.ini").arg(QTest::currentDataTag())));
        m_defaults->setValue(KSTPlaybackSettingsKeys::EnableConnectOnLoad, false);
        KSTPlayerWindowEnvironment environment;
        environment.defaults = m_defaults.get();
        environment.playbackSessions = loopbackSessions(*m_defaults);
        // Empty launch steps, since this test records none of them.
        KSTAppDelegate delegate({}, environment);
        NVAppMoveDetector detector(prefix + QStringLiteral("/bin/kestro"), prefix);
        // The detector, single instance and quit guard are all handed over before launch, and
        // applicationWillFinishLaunching starts the detector.
        delegate.setAppMoveDetector(&detector);
        delegate.setSingleInstance(&instance);
        FakeQuitGuard guard;
        guard.uploading = uploading;
        guard.window.show();
        delegate.setQuitGuard(&guard);
        // Captures log output so the info line about the move can be counted.
        LogCapture logs;
        delegate.applicationWillFinishLaunching();
        QVERIFY(detector.isStarted());
        delegate.applicationDidFinishLaunching();
        QSignalSpy terminating(&delegate, &KSTAppDelegate::willTerminate);

        QVERIFY(renamePath(root, TopFolder, QStringLiteral("moved")));
        QString movedExecutable = root + QStringLiteral("/moved/bin/kestro");
        // The detector's report leads to an alert that offers only a Relaunch button.
        QTRY_COMPARE_WITH_TIMEOUT(alertText(), QStringLiteral("Kestro was moved"), 10000);
        QMessageBox *alert = activeAlert();
        QCOMPARE(alert->informativeText(),
                 QStringLiteral("Kestro detected it was moved to another folder. It needs to relaunch now from the "
                                "new location."));
        QCOMPARE(buttonTitles(alert), QStringList{"Relaunch"});
        // The move is logged exactly once at info level, with the new executable path.
        QVERIFY(logs.texts(KSTLogFlagInfo)
                    .filter(QStringLiteral("Application bundle move detected (to “%1”)").arg(movedExecutable))
                    .size()
                == 1);
        if (movedAgain) {
            // One alert still; its answer starts the copy where the installation is now.
            QVERIFY(renamePath(root, QStringLiteral("moved"), QStringLiteral("moved-again")));
            movedExecutable = root + QStringLiteral("/moved-again/bin/kestro");
            // Waiting for the second move's log line proves the second move was seen while the
            // same alert stays open.
            QTRY_COMPARE_WITH_TIMEOUT(
                logs.texts(KSTLogFlagInfo).filter(QStringLiteral("(to “%1”)").arg(movedExecutable)).size(), 1, 10000);
            QCOMPARE(activeAlert(), alert);
        }
        clickButton(alert, QStringLiteral("Relaunch"));
        // With an upload in progress, the usual quit question follows. Quit Anyway goes on with
        // the relaunch, and Continue Upload drops it.
        if (uploading) {
            QTRY_COMPARE(alertText(), QStringLiteral("Are you sure you want to quit?"));
            clickButton(activeAlert(), quitAnswer);
        }

        if (relaunched) {
            // Started from the new place, without arguments, once the name was given up; then this one ended.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 20000);
            QFile ran(marker);
            QVERIFY(ran.open(QIODevice::ReadOnly));
            // Expected output: the latest moved path, 0 arguments, and false from the ownership
            // check, which shows the name was free when the copy ran.
            QCOMPARE(QString::fromUtf8(ran.readAll()).simplified(),
                     movedExecutable + QStringLiteral(" 0 boolean false"));
            QCOMPARE(terminating.size(), 1);
            // The delegate stopped the detector as it ended.
            QVERIFY(!detector.isStarted());
            return;
        }
        if (!executable) {
            // A copy that cannot execute fails to start, and a second alert asks the user to open
            // the program from its new place. Its first button dismisses it.
            QTRY_COMPARE(
                alertText(),
                QStringLiteral("Kestro could not relaunch itself. Please open it again from its new location."));
            activeAlert()->buttons().front()->click();
        }
        QTRY_VERIFY(!activeAlert());
        // Still running, with its window, its name and its watch.
        QCOMPARE(terminating.size(), 0);
        QVERIFY(!delegate.isTerminating());
        QCOMPARE(delegate.windowManager().windowControllers().size(), 1);
        // baseService is this connection's unique name, so the single-instance name still belongs
        // to this process.
        QCOMPARE(owner(), bus.baseService());
        QVERIFY(detector.isStarted());
        // No copy ran, since the marker was never written.
        QVERIFY(!QFile::exists(marker));
    }
};

QTEST_MAIN(TestAppMove)
#include "tst_app_move.moc"
