/*
 * Schedules operations onto lazily created worker threads under one mutex and one condition
 * variable. add() appends to m_pending; a worker takes the first ready operation within the limit,
 * moves it to m_started and runs start() outside the lock; operationDidFinish() drops it. Each
 * state change notifies m_changed so idle workers and waiters re-check. stopWorkers() sets
 * m_stopping, after which workers run what is left pending and return, and it joins them.
 */
#include "util/KSTOperationQueueCore.h"

#include "util/KSTOperation.h"
#include "util/KSTOperationQueue.h"

#include <QtGlobal>

#include <algorithm>

namespace {
// Worker threads a queue without its own limit may grow to; they are made only as work needs them.
constexpr int DefaultWorkerCap = 64;
}

KSTOperationQueueCore::KSTOperationQueueCore()
    : m_maxConcurrent(KSTOperationQueue::DefaultMaxConcurrentOperationCount)
{
}

bool KSTOperationQueueCore::add(const std::shared_ptr<KSTOperation> &operation)
{
    std::lock_guard lock(m_mutex);
    // An add is refused for a null operation, for one attachToQueue refuses, and for any add once
    // stopWorkers has begun.
    if (m_stopping || !operation || !operation->attachToQueue(weak_from_this()))
        return false;
    m_pending.push_back(operation);
    // An idle worker is woken by the notify; a new thread is made only when none is idle.
    spawnWorkerIfNeeded();
    m_changed.notify_all();
    return true;
}

void KSTOperationQueueCore::setMaxConcurrentOperationCount(int count)
{
    std::lock_guard lock(m_mutex);
    // Zero or negative means no limit: setMaxConcurrentOperationCount(0) stores -1, and
    // spawnWorkerIfNeeded then caps threads at DefaultWorkerCap, 64.
    m_maxConcurrent = count > 0 ? count : KSTOperationQueue::DefaultMaxConcurrentOperationCount;
    spawnWorkerIfNeeded();
    m_changed.notify_all();
}

int KSTOperationQueueCore::maxConcurrentOperationCount() const
{
    std::lock_guard lock(m_mutex);
    return m_maxConcurrent;
}

void KSTOperationQueueCore::setSuspended(bool suspended)
{
    std::lock_guard lock(m_mutex);
    m_suspended = suspended;
    // Resuming must wake idle workers, which otherwise sleep until the next change.
    spawnWorkerIfNeeded();
    m_changed.notify_all();
}

bool KSTOperationQueueCore::isSuspended() const
{
    std::lock_guard lock(m_mutex);
    return m_suspended;
}

std::vector<std::shared_ptr<KSTOperation>> KSTOperationQueueCore::operations() const
{
    std::lock_guard lock(m_mutex);
    // Started operations come first, then pending ones in added order; the returned pointers keep
    // each operation alive while the caller holds them.
    std::vector<std::shared_ptr<KSTOperation>> all(m_started.begin(), m_started.end());
    all.insert(all.end(), m_pending.begin(), m_pending.end());
    return all;
}

void KSTOperationQueueCore::cancelAll()
{
    // Cancelling calls back into this queue, so it happens outside the lock.
    for (const auto &operation : operations())
        operation->cancel();
}

void KSTOperationQueueCore::waitUntilAllFinished()
{
    std::unique_lock lock(m_mutex);
    // Returns only when both lists are empty; operationDidFinish notifies on each removal.
    m_changed.wait(lock, [this] { return m_pending.empty() && m_started.empty(); });
}

void KSTOperationQueueCore::stopWorkers()
{
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        // Setting m_stopping under the lock stops new adds and new threads; the workers are
        // swapped out so they are joined without the lock, which each worker needs in order to
        // exit.
        m_stopping = true;
        workers.swap(m_workers);
        m_changed.notify_all();
    }
    for (auto &worker : workers) {
        // A worker cannot join itself: letting a queue go on one of its own workers is a programming error.
        Q_ASSERT(worker.get_id() != std::this_thread::get_id());
        // Each join returns once that worker has seen m_stopping with nothing pending.
        worker.join();
    }
}

void KSTOperationQueueCore::operationBecameReady()
{
    std::lock_guard lock(m_mutex);
    // A newly ready operation may now be runnable, so idle workers re-scan m_pending.
    spawnWorkerIfNeeded();
    m_changed.notify_all();
}

void KSTOperationQueueCore::operationDidFinish(KSTOperation *operation)
{
    // Declared before the lock, so the lock is released first and, if this was the last reference,
    // the operation is destroyed outside it.
    std::shared_ptr<KSTOperation> released; // let go outside the lock
    std::lock_guard lock(m_mutex);
    const auto isThis = [operation](const std::shared_ptr<KSTOperation> &o) { return o.get() == operation; };
    // Matched by address; an operation in neither list changes nothing but still notifies.
    if (const auto found = std::find_if(m_started.begin(), m_started.end(), isThis); found != m_started.end()) {
        released = std::move(*found);
        m_started.erase(found);
    } else if (const auto pending = std::find_if(m_pending.begin(), m_pending.end(), isThis);
               pending != m_pending.end()) {
        // Started by hand while waiting here.
        released = std::move(*pending);
        m_pending.erase(pending);
    }
    m_changed.notify_all();
}

std::shared_ptr<KSTOperation> KSTOperationQueueCore::takeNextRunnable()
{
    // Called with m_mutex held. With a limit of 2 and two operations started, nothing is taken
    // even when ready operations are pending.
    if (m_suspended)
        return nullptr;
    if (m_maxConcurrent > 0 && int(m_started.size()) >= m_maxConcurrent)
        return nullptr;
    // The first ready one in added order is taken, so an unready operation at the front does not
    // hold back ready ones behind it.
    const auto ready = std::find_if(m_pending.begin(), m_pending.end(),
                                    [](const std::shared_ptr<KSTOperation> &o) { return o->isReady(); });
    if (ready == m_pending.end())
        return nullptr;
    auto operation = std::move(*ready);
    m_pending.erase(ready);
    // Counted as started before start() runs, so the limit holds while the worker runs outside the
    // lock.
    m_started.push_back(operation);
    return operation;
}

void KSTOperationQueueCore::spawnWorkerIfNeeded()
{
    // With the limit at 3 and three threads made, no fourth thread is made even when idle workers
    // are zero.
    const int cap = m_maxConcurrent > 0 ? m_maxConcurrent : DefaultWorkerCap;
    if (m_stopping || m_idleWorkers > 0 || int(m_workers.size()) >= cap || m_pending.empty())
        return;
    // The thread holds the core through shared_from_this, so the core lives at least until every
    // worker returns.
    m_workers.emplace_back([core = shared_from_this()] { core->runWorker(); });
}

void KSTOperationQueueCore::runWorker()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (auto operation = takeNextRunnable()) {
            // Whatever else is ready needs another thread while this one is busy.
            spawnWorkerIfNeeded();
            lock.unlock();
            // start() runs without the lock because operations call back into operationDidFinish
            // and operationBecameReady, which take it.
            operation->start();
            // The worker's reference is dropped before relocking, so a last release does not
            // destroy the operation under the lock.
            operation.reset();
            lock.lock();
            continue;
        }
        // While stopping, a worker still runs whatever is pending and exits only when nothing is
        // left.
        if (m_stopping && m_pending.empty())
            return;
        // Counting waiting workers lets spawnWorkerIfNeeded wake one instead of making a thread.
        ++m_idleWorkers;
        m_changed.wait(lock);
        --m_idleWorkers;
    }
}
