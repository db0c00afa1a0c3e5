/*
 * Drives KSTWindowManager with real KSTPlayerWindowController windows. It checks which window is
 * current, where a window opened with Ctrl+N is placed, and where opened URLs go. Settings are
 * isolated into a temporary folder once, in initTestCase, and every manager's factory builds its
 * controllers from the shared m_environment, whose defaults point at that folder's settings file.
 * Focus changes arrive asynchronously from the desktop, so each step waits until the expected
 * window really holds focus before the next one.
 */
#include "PlayerTestSupport.h"
#include "app/KSTWindowManager.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaylist.h"
#include "ui/KSTPlayerWindowController.h"
#include "ui/common/KSTUISettingsKeys.h"
#include "util/KSTUserDefaults.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace PlayerTestSupport;

// Which player window is current, as windows are made, activated and closed.
class TestWindowManager : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    // Owned here so that the pointer handed to m_environment.defaults stays valid for every
    // controller made during the test case.
    std::unique_ptr<KSTUserDefaults> m_defaults;
    KSTPlayerWindowEnvironment m_environment;

    // Each call gives a fresh manager whose factory makes controllers from m_environment.
    // initTestCase must already have set its defaults.
    std::unique_ptr<KSTWindowManager> makeManager()
    {
        return std::make_unique<KSTWindowManager>([this] { return new KSTPlayerWindowController(m_environment); });
    }

private slots:
    void initTestCase()
    {
        isolateSettings(m_folder);
        m_defaults = makeDefaults(m_folder.filePath(QStringLiteral("settings.ini")));
        m_environment.defaults = m_defaults.get();
    }

    // Steps: "new X", "activate X", "activate other" (a window that is no player window), "close X".
    void currentWindow_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("current");
        // Expected count of currentPlayerChanged emissions. Each change of the current window
        // counts, including the change to none when the last window closes.
        QTest::addColumn<int>("announcements");
        QTest::addColumn<int>("windows");

        QTest::newRow("new window is current at once") << QStringList{"new A"} << "A" << 1 << 1;
        QTest::newRow("the newer window") << QStringList{"new A", "new B"} << "B" << 2 << 2;
        QTest::newRow("activating another player window")
            << QStringList{"new A", "new B", "activate A"} << "A" << 3 << 2;
        QTest::newRow("activating the current one") << QStringList{"new A", "new B", "activate B"} << "B" << 2 << 2;
        QTest::newRow("activating a window that is no player window")
            << QStringList{"new A", "new B", "activate other"} << "B" << 2 << 2;
        // Traced: new A, B and C give 3 announcements, activating A then C gives 5, and closing C
        // falls back to A, the more recently activated of the rest, for 6.
        QTest::newRow("closing current: the more recently activated remains")
            << QStringList{"new A", "new B", "new C", "activate A", "activate C", "close C"} << "A" << 6 << 2;
        QTest::newRow("closing another window") << QStringList{"new A", "new B", "close A"} << "B" << 2 << 1;
        QTest::newRow("closing the last") << QStringList{"new A", "close A"} << "" << 2 << 0;
    }

    void currentWindow()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, current);
        QFETCH(int, announcements);
        QFETCH(int, windows);
        auto manager = makeManager();
        QSignalSpy announced(manager.get(), &KSTCurrentPlayerSource::currentPlayerChanged);
        QSignalSpy lastClosed(manager.get(), &KSTWindowManager::lastWindowClosed);
        // A closed controller stays in this map. For an empty current, named.value returns
        // nullptr, which is what the comparisons expect.
        QMap<QString, KSTPlayerWindowController *> named;
        QWidget other;
        for (const QString &step : steps) {
            // "activate other" splits into the verb "activate" and the name "other". The name is
            // everything after the first space.
            const QString verb = step.section(u' ', 0, 0);
            const QString name = step.section(u' ', 1);
            if (verb == QLatin1String("new")) {
                named[name] = manager->newWindow();
                // The desktop's activation of the new window arrives later; it must not move current again.
                QTRY_COMPARE(QGuiApplication::focusWindow(), named[name]->window()->windowHandle());
            } else if (verb == QLatin1String("close")) {
                named[name]->window()->close();
            } else if (name == QLatin1String("other")) {
                other.show();
                other.activateWindow();
                QTRY_COMPARE(QGuiApplication::focusWindow(), other.windowHandle());
            } else {
                named[name]->window()->activateWindow();
                QTRY_COMPARE(QGuiApplication::focusWindow(), named[name]->window()->windowHandle());
            }
        }
        QCOMPARE(manager->currentPlayerWindowController(), named.value(current));
        // An empty current expects no current controller and a null player; otherwise the current
        // window's own player.
        QCOMPARE(manager->currentPlayer(), current.isEmpty() ? nullptr : &named[current]->player());
        QCOMPARE(announced.size(), announcements);
        QCOMPARE(manager->windowControllers().size(), windows);
        // lastWindowClosed is expected exactly once when no window remains, and not at all while
        // any is left.
        QCOMPARE(lastClosed.size(), windows == 0 ? 1 : 0);
    }

    void newWindowOpensOffset_data()
    {
        QTest::addColumn<bool>("atTheBottomRight"); // the first window moved to the screen's bottom right corner
        QTest::newRow("first window in the middle") << false;
        QTest::newRow("first window at the bottom right") << true;
    }

    // Ctrl+N opens a window beside the one it was pressed in, down and right of it so that the title bar before it
    // stays readable, or at the top left of the screen where that would leave the screen; never exactly over it.
    // Its frame lies wholly on the screen, as the desktop placed it.
    void newWindowOpensOffset()
    {
        QFETCH(bool, atTheBottomRight);
        auto manager = makeManager();
        KSTPlayerWindowController *first = manager->newWindow();
        QWidget *firstWindow = first->window();
        QVERIFY(QTest::qWaitForWindowActive(firstWindow));
        const QRect available = firstWindow->screen()->availableGeometry();
        if (atTheBottomRight) {
            const QSize size = firstWindow->frameGeometry().size();
            // Example: for an available area of 0,0 to 1919,1079 and an 800×600 frame, the top
            // left becomes 1120,480, which puts the frame's bottomRight at 1919,1079.
            // QRect::bottomRight lies one pixel inside the far edge, hence the added 1,1.
            firstWindow->move(available.bottomRight() - QPoint(size.width(), size.height()) + QPoint(1, 1));
            QTRY_COMPARE(firstWindow->frameGeometry().bottomRight(), available.bottomRight());
        }
        const QRect firstFrame = firstWindow->frameGeometry();

        QTest::keySequence(firstWindow, QKeySequence::New);
        QTRY_COMPARE(manager->windowControllers().size(), 2);
        QWidget *secondWindow = manager->windowControllers().last()->window();
        QVERIFY(QTest::qWaitForWindowExposed(secondWindow));
        // Waits because the desktop may still move the new window after it is first exposed.
        QTRY_VERIFY(available.contains(secondWindow->frameGeometry()));
        const QRect secondFrame = secondWindow->frameGeometry();
        if (atTheBottomRight) {
            QCOMPARE(secondFrame.topLeft(), available.topLeft());
        } else {
            // Lower than the first window's title bar, so that it stays readable.
            const int titleBar = firstWindow->geometry().top() - firstFrame.top();
            QVERIFY2(secondFrame.top() - firstFrame.top() > titleBar,
                     qPrintable(QStringLiteral("%1 below a title bar of %2")
                                    .arg(secondFrame.top() - firstFrame.top())
                                    .arg(titleBar)));
            QVERIFY(secondFrame.left() > firstFrame.left());
            // Equal steps right and down, so the offset runs along the diagonal.
            QCOMPARE(secondFrame.left() - firstFrame.left(), secondFrame.top() - firstFrame.top());
        }

        // And the next one from that one.
        QVERIFY(QTest::qWaitForWindowActive(secondWindow));
        QTest::keySequence(secondWindow, QKeySequence::New);
        QTRY_COMPARE(manager->windowControllers().size(), 3);
        QVERIFY(QTest::qWaitForWindowExposed(manager->windowControllers().last()->window()));
        const QRect thirdFrame = manager->windowControllers().last()->window()->frameGeometry();
        const QPoint step = thirdFrame.topLeft() - secondFrame.topLeft();
        QVERIFY(step.x() > 0 && step.x() == step.y());
        // In the bottom-right case the second window sits at the screen's top left, so its step to
        // the third need not match the first step. There it is only required to be positive and
        // diagonal.
        if (!atTheBottomRight)
            QCOMPARE(step, secondFrame.topLeft() - firstFrame.topLeft());
    }

    void openingGoesToTheCurrentWindowAndMakesOneWhenNone()
    {
        QTemporaryDir tools;
        QVERIFY(useProbeOnlyTools(tools));
        const QString clip = m_folder.filePath(QStringLiteral("a.mp4"));
        QVERIFY(makeClip(clip, 1));
        auto manager = makeManager();
        // With no window yet, openURLs makes one, and that window becomes current.
        manager->openURLs({QUrl::fromLocalFile(clip)});
        QCOMPARE(manager->windowControllers().size(), 1);
        KSTPlayerWindowController *first = manager->currentPlayerWindowController();
        QTRY_COMPARE_WITH_TIMEOUT(first->playlist().count(), 1, 60000);

        // A minimised window still counts.
        first->window()->showMinimized();
        // A minimised window still counts as present, so no second window may be made, here or by
        // the next open.
        manager->ensurePlayerWindowPresence();
        manager->openURLs({QUrl::fromLocalFile(clip)});
        QCOMPARE(manager->windowControllers().size(), 1);
        // Waits for the load to end, so that the items and movie captured next are settled.
        QTRY_VERIFY_WITH_TIMEOUT(!first->playlist().isLoading(), 60000);

        // A file that is no movie, opened as a script opens it, replaces nothing: the alert names it and the
        // window keeps its movie.
        const QList<KSTMoviePtr> kept = first->playlist().items();
        const KSTMoviePtr playing = first->player().movie();
        QVERIFY(playing);
        const QString notes = m_folder.filePath(QStringLiteral("notes.mp4"));
        QVERIFY(KSTGeneratedClips::writeFile(notes, "notes"));
        // With replacing turned on, a file that fails to load must still leave the playlist and
        // the playing movie as they were.
        m_defaults->setValue(KSTUISettingsKeys::ReplacePlaylistWhenOpeningFiles, true);
        manager->openURLs({QUrl::fromLocalFile(notes)});
        // The alert is modal and appears asynchronously, hence the wait. Deleting it afterwards
        // leaves no modal widget behind for later tests.
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()), 60000);
        QVERIFY(qobject_cast<QMessageBox *>(QApplication::activeModalWidget())->text().contains(u"notes.mp4"));
        QCOMPARE(first->playlist().items(), kept);
        QCOMPARE(first->player().movie(), playing);
        delete QApplication::activeModalWidget();
    }
};

QTEST_MAIN(TestWindowManager)
#include "tst_window_manager.moc"
