/*
 * Checks that KSTMainThread::post runs its callables on the main thread, later and never during
 * the call, in the order they were posted. A callable whose context object is destroyed before it
 * runs is dropped.
 */
#include "util/KSTMainThread.h"

#include <QCoreApplication>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

class MainThreadTest : public QObject
{
    Q_OBJECT

private slots:
    void postedCallsRunOnTheMainThreadInOrder()
    {
        QObject context;
        std::vector<int> order;
        std::atomic<QThread *> ranOn = nullptr;
        std::thread worker([&] {
            KSTMainThread::post(&context, [&] {
                ranOn = QThread::currentThread();
                order.push_back(1);
            });
            KSTMainThread::post([&] { order.push_back(2); });
        });
        worker.join();
        // Both calls were posted from the worker; QTRY spins the event loop until they have run.
        QTRY_COMPARE(order.size(), size_t(2));
        QCOMPARE(ranOn.load(), QCoreApplication::instance()->thread());
        QCOMPARE(order, (std::vector<int>{1, 2}));
    }

    void neverRunsInline()
    {
        bool ran = false;
        KSTMainThread::post(this, [&ran] { ran = true; });
        QVERIFY(!ran);
        QTRY_VERIFY(ran);
    }

    void droppedWhenTheContextIsGone()
    {
        auto context = std::make_unique<QObject>();
        bool ranForGone = false;
        bool ranAfter = false;
        std::thread worker([&] { KSTMainThread::post(context.get(), [&ranForGone] { ranForGone = true; }); });
        worker.join();
        context.reset();
        KSTMainThread::post(this, [&ranAfter] { ranAfter = true; });
        // ranAfter was posted later, so once it has run, the earlier call would already have run
        // had it not been dropped.
        QTRY_VERIFY(ranAfter);
        QVERIFY(!ranForGone);
    }
};

QTEST_GUILESS_MAIN(MainThreadTest)
#include "tst_main_thread.moc"
