// Quitting with a problem report open, through the application's own quit paths and its event loop: the user is
// asked before any window closes; a cancelled quit leaves everything as it was and a later one works; a signal
// ends the application whatever is asked at the time.
#include "AlertTestSupport.h"
#include "PlayerTestSupport.h"
#include "app/KSTAppDelegate.h"
#include "app/KSTApplicationActions.h"
#include "app/KSTSignalPipe.h"
#include "app/KSTWindowManager.h"
#include "app/report/KSTReportProblemWindowController.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "ui/KSTPlayerWindowController.h"
#include "util/KSTUserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

using namespace AlertTestSupport;
using namespace PlayerTestSupport;

class TestQuitSequence : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    std::unique_ptr<KSTUserDefaults> m_defaults;
    std::unique_ptr<KSTAppDelegate> m_delegate;

    KSTApplicationActions &actions() const { return m_delegate->applicationActions(); }

    // Each test's own, so that no test restores another's windows.
    QString stateFolder() const
    {
        return m_folder.filePath(
            QStringLiteral("windows-%1-%2")
                .arg(QString::fromLatin1(QTest::currentTestFunction()), QString::fromLatin1(QTest::currentDataTag())));
    }

    KSTReportProblemWindowController *editedReport()
    {
        actions().reportProblem();
        KSTReportProblemWindowController *report = actions().reportProblemWindowController();
        auto *description = report->window()->findChild<QPlainTextEdit *>();
        if (description)
            QTest::keyClicks(description, QStringLiteral("It stops after a minute."));
        return report;
    }

    // The Quit item of a player window's menu bar (Ctrl+Q where the desktop's theme binds it).
    static QAction *quitAction(KSTPlayerWindowController *window)
    {
        for (QAction *action : window->window()->findChildren<QAction *>())
            if (action->text() == QLatin1String("&Quit Kestro"))
                return action;
        return nullptr;
    }

    // Runs the application's event loop until it is ended, with `step` as its first event; the loop's status,
    // or -1 when the application never ended it.
    static int runEventLoop(std::function<void()> step)
    {
        QTimer::singleShot(0, qApp, std::move(step));
        QTimer safety;
        safety.setSingleShot(true);
        QObject::connect(&safety, &QTimer::timeout, qApp, [] { QCoreApplication::exit(-1); });
        safety.start(120000);
        return QCoreApplication::exec();
    }

private slots:
    void initTestCase()
    {
        isolateSettings(m_folder);
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init()
    {
        m_defaults = makeDefaults(m_folder.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".ini"));
        m_defaults->setValue(KSTPlaybackSettingsKeys::EnableConnectOnLoad, false);
        KSTPlayerWindowEnvironment environment;
        environment.defaults = m_defaults.get();
        environment.playbackSessions = loopbackSessions(*m_defaults);
        m_delegate = std::make_unique<KSTAppDelegate>(KSTAppDelegate::LaunchSteps{}, environment);
        m_delegate->windowManager().setStateFolder(stateFolder());
        m_delegate->applicationDidFinishLaunching();
    }

    void cleanup()
    {
        m_delegate.reset();
        m_defaults.reset();
    }

    void editedReportHoldsTheQuitUntilTheUserAnswers_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("Quit item") << "Quit item";
        QTest::newRow("last player window closed") << "last window";
        QTest::newRow("session ending") << "session";
    }

    void editedReportHoldsTheQuitUntilTheUserAnswers()
    {
        QFETCH(QString, request);
        KSTPlayerWindowController *player = m_delegate->windowManager().currentPlayerWindowController();
        QVERIFY(player);
        QVERIFY(quitAction(player) && quitAction(player)->isEnabled());
        KSTReportProblemWindowController *report = editedReport();
        QSignalSpy terminating(m_delegate.get(), &KSTAppDelegate::willTerminate);
        const auto ask = [&] {
            if (request == QLatin1String("Quit item"))
                quitAction(player)->trigger();
            else if (request == QLatin1String("last window"))
                player->window()->close();
            else
                m_delegate->requestQuit();
        };
        const int playerWindows = request == QLatin1String("last window") ? 0 : 1;

        // Asked first, with every window still there; Cancel keeps all of it and asks nothing more.
        ask();
        QVERIFY(!m_delegate->isTerminating());
        QTRY_VERIFY(activeAlert());
        QCOMPARE(activeAlert()->text(), QStringLiteral("Close this problem report?"));
        QCOMPARE(m_delegate->windowManager().windowControllers().size(), playerWindows);
        clickButton(activeAlert(), QStringLiteral("Cancel"));
        QTRY_VERIFY(!activeAlert());
        QVERIFY(report->window()->isVisible());
        QCOMPARE(m_delegate->windowManager().windowControllers().size(), playerWindows);
        QCOMPARE(terminating.size(), 0);
        QVERIFY(!m_delegate->isTerminating());

        // A later quit asks again; "Close" ends the event loop with every window closed.
        const int status = runEventLoop([&] {
            if (playerWindows > 0)
                ask();
            else
                m_delegate->requestQuit(); // the desktop's Quit: no player window is left to close
            QTimer::singleShot(0, qApp, [] {
                if (QMessageBox *alert = activeAlert())
                    clickButton(alert, QStringLiteral("Close"));
            });
        });
        QCOMPARE(status, 0);
        QCOMPARE(terminating.size(), 1);
        QVERIFY(m_delegate->windowManager().windowControllers().isEmpty());
        QVERIFY(!report->window()->isVisible());
    }

    // After the last player window's quit was cancelled, closing the report itself ends the application.
    void closingTheLastWindowAfterACancelledQuitQuits()
    {
        KSTReportProblemWindowController *report = editedReport();
        m_delegate->windowManager().currentPlayerWindowController()->window()->close();
        QTRY_VERIFY(activeAlert());
        clickButton(activeAlert(), QStringLiteral("Cancel"));
        QTRY_VERIFY(!activeAlert());
        const int status = runEventLoop([&] {
            report->cancel();
            QTimer::singleShot(0, qApp, [] {
                if (QMessageBox *alert = activeAlert())
                    clickButton(alert, QStringLiteral("Close"));
            });
        });
        QCOMPARE(status, 0);
        QVERIFY(m_delegate->isTerminating());
    }

    // SIGTERM asks nothing: with the question up it still saves the windows' states and ends the loop.
    void signalEndsTheApplicationWhateverIsAsked()
    {
        KSTSignalPipe signalPipe;
        connect(&signalPipe, &KSTSignalPipe::signalReceived, m_delegate.get(), &KSTAppDelegate::terminate);
        editedReport();
        m_delegate->requestQuit();
        QTRY_VERIFY(activeAlert());
        const int status = runEventLoop([] { ::raise(SIGTERM); });
        QCOMPARE(status, 0);
        QVERIFY(m_delegate->isTerminating());
        QVERIFY(m_delegate->windowManager().windowControllers().isEmpty());
        QCOMPARE(QDir(stateFolder()).entryList({"*.cbor"}, QDir::Files).size(), 1);
    }
};

QTEST_MAIN(TestQuitSequence)
#include "tst_quit_sequence.moc"
