/*
 * Tests the two ways a failed KST_ASSERT behaves. It raises KSTInternalInconsistencyException in a
 * test function, in a worker thread, or inside a KSTAssertionThrowingScope. In a plain event-loop
 * slot of a release build, it instead logs "Broken invariant" and returns from the enclosing
 * function. check turns each outcome into a number, inEventLoop runs work inside a short event
 * loop, and captured log text shows whether the error was logged.
 */
#include "../support/LogCapture.h"

#include "util/KSTAssertionThrowingScope.h"
#include "util/KSTInternalInconsistencyException.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <thread>

namespace {

// Where the scripted check runs. The data table stores it as an int, and failedAssertion casts it
// back.
enum class Where { TestFunction, WorkerThread, EventLoop, EventLoopInThrowingScope };

// 1 when the invariant holds, -1 when a failed assertion returned, 0 when it raised.
int check(bool holds)
{
    // The macro's third argument is what the lambda returns when the assertion fails without
    // raising, which gives -1. A caught exception with a different text gives -2.
    try {
        const auto value = [holds] {
            KST_ASSERT(holds, "the scripted invariant holds", -1);
            return 1;
        };
        return value();
    } catch (const KSTInternalInconsistencyException &exception) {
        return QByteArray(exception.what()) == "the scripted invariant holds" ? 0 : -2;
    }
}

// Runs `work` in a slot of a running event loop, as the application's main thread runs everything.
template <typename Work>
void inEventLoop(Work work)
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, work);
    // Posted after the work: the loop turns on after it.
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

class TestAssertion : public QObject
{
    Q_OBJECT

private slots:
    void failedAssertion_data()
    {
        QTest::addColumn<int>("where");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("logged");
        QTest::newRow("test function raises") << int(Where::TestFunction) << 0 << false;
        QTest::newRow("worker thread raises") << int(Where::WorkerThread) << 0 << false;
        QTest::newRow("event loop logs and returns") << int(Where::EventLoop) << -1 << true;
        QTest::newRow("throwing scope raises in the event loop") << int(Where::EventLoopInThrowingScope) << 0 << false;
    }

    void failedAssertion()
    {
        QFETCH(int, where);
#ifndef NDEBUG
        if (Where(where) == Where::EventLoop)
            QSKIP("A debug build aborts on a broken invariant in an event loop");
#endif
        const LogCapture log;
        // Both start at 2, a value check never returns, so an unchanged value shows the work never
        // ran.
        int passed = 2;
        int failed = 2;
        const auto run = [&] {
            passed = check(true);
            failed = check(false);
        };
        switch (Where(where)) {
        case Where::TestFunction:
            run();
            break;
        case Where::WorkerThread:
            // The thread is joined before the results are read.
            std::thread(run).join();
            break;
        case Where::EventLoop:
            inEventLoop(run);
            break;
        case Where::EventLoopInThrowingScope:
            // The scope is active only while this slot runs, and the final isActive check confirms
            // it ended when the slot left.
            inEventLoop([&] {
                const KSTAssertionThrowingScope scope;
                run();
            });
            break;
        }
        QCOMPARE(passed, 1);
        QTEST(failed, "outcome");
        QFETCH(bool, logged);
        // Only the event-loop case, where the assertion returns, logs the broken invariant; the
        // cases that raise log nothing.
        QCOMPARE(log.texts(KSTLogFlagError).filter("Broken invariant: the scripted invariant holds").size(),
                 logged ? 1 : 0);
        QVERIFY(!KSTAssertionThrowingScope::isActive());
    }

    // In a void function the macro returns with no value. The line after it is skipped, and the
    // event loop goes on to run later work.
    void voidFunctionReturnsInTheEventLoop()
    {
#ifndef NDEBUG
        QSKIP("A debug build aborts on a broken invariant in an event loop");
#endif
        const LogCapture log;
        bool pastTheAssertion = false;
        bool loopWentOn = false;
        inEventLoop([&] {
            const auto work = [&] {
                KST_ASSERT(false, "a void function returns");
                pastTheAssertion = true;
            };
            work();
            // Posted from inside the slot, this timer may fire after the loop has quit.
            // QTRY_VERIFY keeps processing events while it waits for it.
            QTimer::singleShot(0, [&] { loopWentOn = true; });
        });
        QVERIFY(!pastTheAssertion);
        QTRY_VERIFY(loopWentOn);
        QCOMPARE(log.texts(KSTLogFlagError).filter("Broken invariant: a void function returns").size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestAssertion)
#include "tst_assertion.moc"
