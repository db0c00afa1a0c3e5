#pragma once

// The shared state behind a KSTOperationQueue. Operations reach it through weak pointers: one that finishes after
// its queue object is gone finds nothing. Its worker threads hold it while they run; the queue joins them.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class KSTOperation;

class KSTOperationQueueCore final : public std::enable_shared_from_this<KSTOperationQueueCore>
{
public:
    KSTOperationQueueCore();

    bool add(const std::shared_ptr<KSTOperation> &operation);
    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;
    void setSuspended(bool suspended);
    bool isSuspended() const;
    std::vector<std::shared_ptr<KSTOperation>> operations() const;
    void cancelAll();
    void waitUntilAllFinished();
    // Lets the workers end once nothing is left and joins them; never called on one of them.
    void stopWorkers();

    // Called by operations.
    void operationBecameReady();
    void operationDidFinish(KSTOperation *operation);

private:
    // Guarded by m_mutex: the next ready operation in the order added, when one may start now.
    std::shared_ptr<KSTOperation> takeNextRunnable();
    void spawnWorkerIfNeeded();
    void runWorker();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    // Guarded by m_mutex.
    std::deque<std::shared_ptr<KSTOperation>> m_pending;
    std::vector<std::shared_ptr<KSTOperation>> m_started;
    int m_maxConcurrent;
    bool m_suspended = false;
    bool m_stopping = false;
    std::vector<std::thread> m_workers; // owned here, joined by stopWorkers()
    int m_idleWorkers = 0;
};
