/*
 * Tests for KSTMainThreadBridge, which lets a worker thread hand work to the main thread and wait
 * for its result. Each blocking call runs on a separate thread through onWorker or std::async, so
 * the main thread is left free to run the work the bridge posts. The cases check that callSync
 * runs on the main thread, that exceptions thrown there reach the waiter, and that only the first
 * of repeated async completions counts. They also check that cancel() wakes waiters and refuses
 * later calls, and that a callSync whose deadline passes before the main loop turns never runs.
 */
#include "streaming/KSTMainThreadBridge.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <future>
#include <stdexcept>
#include <thread>

// Runs `work` on a thread of its own and keeps the main event loop turning until it has ended.
template <typename Work>
auto onWorker(Work work)
{
    // std::launch::async forces a new thread. Polling every millisecond while processing events
    // lets the work posted to the main thread run; a bare get() would leave the main loop idle
    // until the worker gave up.
    auto future = std::async(std::launch::async, work);
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        QCoreApplication::processEvents();
    return future.get();
}

class MainThreadBridgeTest : public QObject
{
    Q_OBJECT

private slots:
    void callSyncRunsOnTheMainThread();
    void exceptionsComeBackToTheWaiter();
    void completionCountsOnce();
    void cancelWakesWaitersAndStopsLaterWork();
    void callSyncGivenUpNeverRuns();
};

void MainThreadBridgeTest::callSyncRunsOnTheMainThread()
{
    KSTMainThreadBridge bridge;
    const bool onMain = onWorker([&] {
        // The 60-second deadline is only an upper bound; onWorker keeps events flowing, so the
        // call is expected to return at once.
        return bridge.callSync<bool>([] { return QThread::currentThread() == QCoreApplication::instance()->thread(); },
                                     std::chrono::seconds(60));
    });
    QVERIFY(onMain);
}

void MainThreadBridgeTest::exceptionsComeBackToTheWaiter()
{
    KSTMainThreadBridge bridge;
    const QString text = onWorker([&] {
        try {
            // The runtime_error is thrown on the main thread; the test expects the same type and
            // message to be rethrown here in the worker.
            bridge.callSync<int>([]() -> int { throw std::runtime_error("answer failed"); }, std::chrono::seconds(60));
        } catch (const std::runtime_error &error) {
            return QString(error.what());
        }
        // Reached only if callSync returned without throwing, which makes the comparison fail.
        return QString();
    });
    QCOMPARE(text, "answer failed");
}

void MainThreadBridgeTest::completionCountsOnce()
{
    KSTMainThreadBridge bridge;
    std::thread completer;
    const KSTHLSData data = onWorker([&] {
        return bridge.callAsync(
            [&](KSTHLSDataCompletion completion) {
                // Completion is called twice from yet another thread; only the first value should
                // become the result, and the second call must be harmless.
                completer = std::thread([completion] {
                    completion(QByteArray("first"));
                    completion(QByteArray("second"));
                });
            },
            std::chrono::seconds(60));
    });
    // A std::thread that is still joinable when destroyed calls std::terminate, so it is joined
    // before the test ends.
    completer.join();
    QVERIFY(data == KSTHLSData(QByteArray("first")));
}

void MainThreadBridgeTest::cancelWakesWaitersAndStopsLaterWork()
{
    KSTMainThreadBridge bridge;
    KSTHLSDataCompletion kept;
    // Plain std::async rather than onWorker, because the main thread must stay here to call
    // cancel() while the worker waits.
    auto waiter = std::async(std::launch::async, [&] {
        try {
            bridge.callAsync([&](KSTHLSDataCompletion completion) { kept = completion; }, std::chrono::seconds(60));
        } catch (const KSTBridgeCancelled &) {
            return true;
        }
        return false;
    });
    // Spins the event loop until the posted work has run and stored its completion, so cancel()
    // comes after the work has started.
    QTRY_VERIFY_WITH_TIMEOUT(bool(kept), 30000);
    bridge.cancel();
    QVERIFY(waiter.get());

    bool ran = false;
    const bool cancelled = onWorker([&] {
        try {
            bridge.callSync<int>(
                [&] {
                    ran = true;
                    return 1;
                },
                std::chrono::seconds(60));
        } catch (const KSTBridgeCancelled &) {
            return true;
        }
        return false;
    });
    QVERIFY(cancelled);
    // Gives any queued work a chance to run, so ran staying false shows the call was dropped
    // rather than only delayed.
    QCoreApplication::processEvents();
    QVERIFY(!ran);
    kept(QByteArray("late")); // reaches nobody, harms nothing
}

void MainThreadBridgeTest::callSyncGivenUpNeverRuns()
{
    KSTMainThreadBridge bridge;
    bool ran = false;
    // The main thread turns no event loop while the worker waits: the deadline passes before the call can start.
    auto waiter = std::async(std::launch::async, [&] {
        try {
            bridge.callSync<int>(
                [&] {
                    ran = true;
                    return 1;
                },
                std::chrono::milliseconds(50));
        } catch (const KSTBridgeTimedOut &) {
            return true;
        }
        return false;
    });
    // get() blocks the main thread without processing events; it returns only once the worker has
    // left through the timeout.
    QVERIFY(waiter.get());
    // Turning the loop after the timeout shows that a call which was given up is dropped and does
    // not run late.
    QCoreApplication::processEvents();
    QVERIFY(!ran);
}

QTEST_GUILESS_MAIN(MainThreadBridgeTest)
#include "tst_hls_bridge.moc"
