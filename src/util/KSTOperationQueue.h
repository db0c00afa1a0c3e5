#pragma once

// Runs KSTOperations: at most maxConcurrentOperationCount() at a time, each once it is ready, in the order added
// among the ready ones (so a queue of width 1 is first-in, first-out). The queue runs operations on worker threads
// of its own, made as work needs them and joined when the queue is destroyed. An asynchronous operation holds its
// slot until it has finished, not merely until start() returns. Results go back to the main thread with
// KSTOperation::postToMainThreadWhenFinished or KSTMainThread::post.
//
// Destroying a queue cancels its operations and waits for all of them to finish, so no operation may wait for the
// thread that lets the queue go (the main thread, usually): an operation that needs the main thread posts to it
// and goes on, or finishes when cancelled without waiting. Never destroy a queue on one of its own workers.

#include "util/KSTBlockOperation.h"
#include "util/KSTOperation.h"

#include <functional>
#include <memory>
#include <vector>

class KSTOperationQueueCore;

class KSTOperationQueue final
{
public:
    // No limit beyond the queue's own thread cap.
    static constexpr int DefaultMaxConcurrentOperationCount = -1;

    KSTOperationQueue();
    ~KSTOperationQueue();
    KSTOperationQueue(const KSTOperationQueue &) = delete;
    KSTOperationQueue &operator=(const KSTOperationQueue &) = delete;

    // An operation belongs to one queue at most and is added once; it must not have been started.
    void addOperation(const std::shared_ptr<KSTOperation> &operation);
    std::shared_ptr<KSTBlockOperation> addOperationWithBlock(std::function<void()> block);
    // Adds them all, then, when asked, waits until each has finished (never on the thread that runs them).
    void addOperations(const std::vector<std::shared_ptr<KSTOperation>> &operations, bool waitUntilFinished);

    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;
    // A suspended queue starts nothing new; running operations go on.
    void setSuspended(bool suspended);
    bool isSuspended() const;

    // Operations added and not yet finished.
    std::vector<std::shared_ptr<KSTOperation>> operations() const;
    void cancelAllOperations();
    // Blocks until every operation added has finished. Never call it from one of the queue's own operations.
    void waitUntilAllOperationsAreFinished();

private:
    std::shared_ptr<KSTOperationQueueCore> m_core;
};
