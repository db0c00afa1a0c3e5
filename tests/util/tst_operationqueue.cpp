/*
 * Checks KSTOperationQueue and its operations: dependencies order work within and across queues,
 * the width caps how many run at once, cancelled operations finish without running, and
 * notifications arrive in order. Journal records what ran from any thread. Gate holds operations
 * inside their block, counting them, until it is opened, and InstantAsyncOperation finishes on its
 * own thread right after it starts. Passing true to addOperations waits for all of them, which the
 * checks right after rely on.
 */
#include "util/KSTOperationQueue.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <mutex>

namespace {

// Thread-safe record of what ran, in order.
class Journal
{
public:
    void add(const QString &entry)
    {
        std::lock_guard lock(m_mutex);
        m_entries << entry;
    }
    QStringList entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_entries;
};

// Blocks operations until released, and counts how many are inside at once.
class Gate
{
public:
    // Counts itself inside, raises the peak, then blocks until open. The count drops only on the
    // way out, so inside() shows how many are being held.
    void enter()
    {
        std::unique_lock lock(m_mutex);
        m_maxInside = std::max(m_maxInside, ++m_inside);
        m_condition.wait(lock, [this] { return m_open; });
        --m_inside;
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_condition.notify_all();
    }
    int inside() const
    {
        std::lock_guard lock(m_mutex);
        return m_inside;
    }
    int maxInside() const
    {
        std::lock_guard lock(m_mutex);
        return m_maxInside;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_open = false;
    int m_inside = 0;
    int m_maxInside = 0;
};

std::shared_ptr<KSTBlockOperation> recording(Journal &journal, const QString &name)
{
    // The journal is captured by reference, so it has to outlive the operation's run.
    return std::make_shared<KSTBlockOperation>([&journal, name] { journal.add(name); });
}

// An operation that ends on another thread the moment it begins, racing its own start().
class InstantAsyncOperation final : public KSTOperation
{
public:
    // A cancelled operation finishes without ever becoming executing. Otherwise the finish happens
    // on a detached thread that holds a shared pointer, keeping the operation alive until
    // markFinished returns.
    void start() override
    {
        if (isCancelled()) {
            markFinished();
            return;
        }
        markExecuting();
        std::thread([self = shared_from_this(), this] { markFinished(); }).detach();
    }
};

} // namespace

class OperationQueueTest : public QObject
{
    Q_OBJECT

private slots:
    void chainRunsInOrderOnWideQueue()
    {
        Journal journal;
        KSTOperationQueue queue;
        queue.setMaxConcurrentOperationCount(4);
        const auto a = recording(journal, "A"), b = recording(journal, "B"), c = recording(journal, "C");
        b->addDependency(a);
        c->addDependency(b);
        // Added in reverse on a queue of width 4, so only the dependencies keep A before B before
        // C.
        queue.addOperations({c, b, a}, true);
        QCOMPARE(journal.entries(), QStringList({"A", "B", "C"}));
    }

    void dependenciesHoldAcrossQueues()
    {
        // Declared before the queues so that a late operation never outlives what it writes to.
        Journal journal;
        KSTOperationQueue first, middle, last;
        const auto a = recording(journal, "A"), b = recording(journal, "B"), c = recording(journal, "C");
        b->addDependency(a);
        c->addDependency(b);
        // The first queue is held, so a cannot run; b and c on the other queues must wait for it
        // rather than start.
        first.setSuspended(true);
        last.addOperation(c);
        middle.addOperation(b);
        first.addOperation(a);
        QVERIFY(!b->isFinished() && !c->isFinished());
        first.setSuspended(false);
        QTRY_VERIFY_WITH_TIMEOUT(c->isFinished(), 30000);
        QCOMPARE(journal.entries(), QStringList({"A", "B", "C"}));
    }

    // A result made on a worker comes back on the main thread once its operation has finished, also when asked
    // for after the end.
    void mainThreadCompletionFollowsTheFinish()
    {
        KSTOperationQueue queue;
        Gate gate;
        const auto operation = queue.addOperationWithBlock([&gate] { gate.enter(); });
        QThread *const mainThread = QCoreApplication::instance()->thread();
        std::atomic<QThread *> before = nullptr, after = nullptr;
        operation->postToMainThreadWhenFinished([&] { before = QThread::currentThread(); });
        // The operation is still held in the gate, so no completion may have arrived yet.
        QCoreApplication::processEvents();
        QCOMPARE(before.load(), nullptr);
        gate.open();
        QTRY_COMPARE(before.load(), mainThread);
        // Asked again after the finish, the call still goes through the event loop rather than
        // running here.
        operation->postToMainThreadWhenFinished([&] { after = QThread::currentThread(); });
        QCOMPARE(after.load(), nullptr); // never inline
        QTRY_COMPARE(after.load(), mainThread);
    }

    void removedDependencyNoLongerHoldsBack()
    {
        KSTOperationQueue stalled, queue;
        stalled.setSuspended(true);
        const auto blocker = stalled.addOperationWithBlock([] {});
        std::atomic<bool> ran = false;
        const auto operation = std::make_shared<KSTBlockOperation>([&ran] { ran = true; });
        operation->addDependency(blocker);
        queue.addOperation(operation);
        // The blocker sits in a suspended queue and never runs, so only removing the dependency
        // lets the operation start.
        QVERIFY(!operation->isReady());
        operation->removeDependency(blocker);
        operation->waitUntilFinished();
        QVERIFY(ran);
        QVERIFY(operation->dependencies().empty());
        stalled.setSuspended(false);
    }

    void widthOneIsFirstInFirstOut()
    {
        Journal journal;
        std::atomic<int> inside = 0, maxInside = 0;
        KSTOperationQueue queue;
        queue.setMaxConcurrentOperationCount(1);
        QStringList expected;
        std::vector<std::shared_ptr<KSTOperation>> operations;
        for (int i = 0; i < 50; ++i) {
            expected << QString::number(i);
            operations.push_back(std::make_shared<KSTBlockOperation>([&, i] {
                maxInside = std::max(maxInside.load(), ++inside);
                journal.add(QString::number(i));
                --inside;
            }));
        }
        // Width 1 runs the 50 blocks one at a time, in the order they were added.
        queue.addOperations(operations, true);
        QCOMPARE(journal.entries(), expected);
        QCOMPARE(maxInside.load(), 1);
    }

    void widthLimitsConcurrentOperations()
    {
        Gate gate;
        KSTOperationQueue queue;
        queue.setMaxConcurrentOperationCount(3);
        for (int i = 0; i < 9; ++i)
            queue.addOperationWithBlock([&gate] { gate.enter(); });
        // Nine are queued, but only three may enter the gate before it opens.
        QTRY_COMPARE(gate.inside(), 3);
        gate.open();
        queue.waitUntilAllOperationsAreFinished();
        QCOMPARE(gate.maxInside(), 3);
        QVERIFY(queue.operations().empty());
    }

    void cancelledBeforeStartFinishesWithoutRunning_data()
    {
        QTest::addColumn<bool>("waitsOnDependency");
        QTest::newRow("no dependency") << false;
        QTest::newRow("dependency that never runs") << true;
    }

    void cancelledBeforeStartFinishesWithoutRunning()
    {
        QFETCH(bool, waitsOnDependency);
        KSTOperationQueue stalled, queue;
        stalled.setSuspended(true);
        std::atomic<bool> ran = false;
        const auto blocker = std::make_shared<KSTBlockOperation>([] {});
        const auto operation = std::make_shared<KSTBlockOperation>([&ran] { ran = true; });
        bool becameExecuting = false;
        connect(operation.get(), &KSTOperation::executingChanged, this, [&] { becameExecuting = true; });
        // With a dependency, the cancel arrives while the operation is queued and waiting; without
        // one, it is cancelled before it is ever added.
        if (waitsOnDependency) {
            operation->addDependency(blocker);
            stalled.addOperation(blocker);
            queue.addOperation(operation);
        }
        operation->cancel();
        if (!waitsOnDependency)
            queue.addOperation(operation);
        operation->waitUntilFinished();
        // Signals emitted on another thread reach this object through the event loop, so they are
        // delivered here before becameExecuting is checked.
        QCoreApplication::processEvents();
        QVERIFY(operation->isFinished());
        QVERIFY(!ran);
        QVERIFY(!becameExecuting);
        stalled.setSuspended(false);
    }

    void observersSeeExecutingBeforeFinished_data()
    {
        QTest::addColumn<bool>("asynchronous");
        QTest::newRow("synchronous") << false;
        QTest::newRow("finished from another thread at once") << true;
    }

    void observersSeeExecutingBeforeFinished()
    {
        QFETCH(bool, asynchronous);
        KSTOperationQueue queue;
        std::vector<std::shared_ptr<KSTOperation>> operations;
        std::vector<std::shared_ptr<QStringList>> seen;
        // A hundred operations give the asynchronous finish many chances to overtake the start.
        for (int i = 0; i < 100; ++i) {
            std::shared_ptr<KSTOperation> operation;
            if (asynchronous)
                operation = std::make_shared<InstantAsyncOperation>();
            else
                operation = std::make_shared<KSTBlockOperation>([] {});
            auto log = std::make_shared<QStringList>();
            // Queued to this thread: the order of delivery is the order of announcement.
            connect(operation.get(), &KSTOperation::executingChanged, this, [log] { *log << "executing"; });
            connect(operation.get(), &KSTOperation::finishedChanged, this, [log] { *log << "finished"; });
            operations.push_back(operation);
            seen.push_back(log);
        }
        queue.addOperations(operations, true);
        for (const auto &log : seen) {
            QTRY_COMPARE(log->size(), 3);
            // executingChanged fires twice, on becoming executing and on ceasing to be, and both
            // must come before finished.
            QCOMPARE(*log, QStringList({"executing", "executing", "finished"}));
        }
    }

    void cancelAllFinishesEverythingQueued()
    {
        KSTOperationQueue queue;
        queue.setSuspended(true);
        std::atomic<int> ran = 0;
        std::vector<std::shared_ptr<KSTOperation>> operations;
        for (int i = 0; i < 5; ++i)
            operations.push_back(queue.addOperationWithBlock([&ran] { ++ran; }));
        // Cancelled while the queue is still suspended, so none has started.
        queue.cancelAllOperations();
        queue.setSuspended(false);
        queue.waitUntilAllOperationsAreFinished();
        QCOMPARE(ran.load(), 0);
        for (const auto &operation : operations)
            QVERIFY(operation->isFinished() && operation->isCancelled());
    }

    void destroyedQueueCancelsAndWaits()
    {
        std::atomic<bool> runningSawCancel = false, pendingRan = false;
        std::shared_ptr<KSTOperation> running, pending;
        std::atomic<bool> started = false;
        {
            KSTOperationQueue queue;
            queue.setMaxConcurrentOperationCount(1);
            running = std::make_shared<KSTBlockOperation>([&] {
                started = true;
                // The block returns only once it sees the cancel, so destroying the queue has to
                // cancel it and then wait.
                while (!running->isCancelled())
                    QThread::yieldCurrentThread();
                runningSawCancel = true;
            });
            queue.addOperation(running);
            pending = queue.addOperationWithBlock([&pendingRan] { pendingRan = true; });
            // The running block has started before the queue goes out of scope, and pending is
            // still waiting behind it at width 1.
            QTRY_VERIFY(started);
        }
        QVERIFY(runningSawCancel);
        QVERIFY(!pendingRan);
        // pending never ran but still ends up finished.
        QVERIFY(running->isFinished() && pending->isFinished());
    }
};

QTEST_GUILESS_MAIN(OperationQueueTest)
#include "tst_operationqueue.moc"
