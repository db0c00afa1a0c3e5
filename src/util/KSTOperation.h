#pragma once

// A unit of work that runs once, usually on a KSTOperationQueue.
//
// Operations are shared: make them with std::make_shared. The state goes ready → executing → finished, or straight
// from ready to finished for an operation cancelled before it started (its work never runs). Each change is
// announced with executingChanged()/finishedChanged() on the thread that makes it; announcements of one operation
// never overlap, so every observer sees executing before finished, even for work that ends at once. A directly
// connected slot runs while the state is being changed: it may read the state and cancel, but must not start the
// operation or wait for it. Observers on another thread connect with a context object (queued) as usual.
//
// Synchronous work overrides main(). Work that finishes later (a child process, a reply) overrides start(), calls
// markExecuting() when it begins and markFinished() exactly once when it ends, from any thread.

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class KSTOperationQueueCore;

class KSTOperation : public QObject, public std::enable_shared_from_this<KSTOperation>
{
    Q_OBJECT
    Q_PROPERTY(bool executing READ isExecuting NOTIFY executingChanged)
    Q_PROPERTY(bool finished READ isFinished NOTIFY finishedChanged)
    Q_PROPERTY(bool cancelled READ isCancelled NOTIFY cancelledChanged)

public:
    KSTOperation();
    ~KSTOperation() override;

    // The operation becomes ready once every dependency has finished, on whatever queue (the main queue too).
    // Add dependencies before the operation is queued; a finished dependency counts as met.
    void addDependency(const std::shared_ptr<KSTOperation> &operation);
    void removeDependency(const std::shared_ptr<KSTOperation> &operation);
    std::vector<std::shared_ptr<KSTOperation>> dependencies() const;

    // Ready: every dependency finished, or cancelled (a cancelled operation no longer waits, so it can finish).
    bool isReady() const;
    bool isExecuting() const;
    bool isFinished() const;
    bool isCancelled() const;

    // Marks the operation cancelled. Work not yet started never runs; running work checks isCancelled().
    virtual void cancel();

    // Runs the operation on the calling thread; a queue calls it. Only the first call does anything.
    virtual void start();

    // Blocks until the operation has finished. Never call it on the thread that has to run the operation.
    void waitUntilFinished();

    // Posts fn to the main thread (KSTMainThread::post without a context) once the operation has finished, or at
    // once when it already has: the way a result made on a worker comes back. fn must hold what it touches.
    void postToMainThreadWhenFinished(std::function<void()> fn);

signals:
    void executingChanged();
    void finishedChanged();
    void cancelledChanged();

protected:
    // The work of a synchronous operation, run by start() between executing and finished.
    virtual void main() {}

    // For operations that override start(). markExecuting() from ready only; markFinished() once, from any state.
    void markExecuting();
    void markFinished();

private:
    enum class State { Ready, Executing, Finished };
    friend class KSTOperationQueueCore;

    void dependencyDidFinish();
    void notifyQueueOfReadiness();
    // Returns false when the operation already belongs to a queue.
    bool attachToQueue(const std::weak_ptr<KSTOperationQueueCore> &queue);

    // Serialises state announcements, so that observers see them in order.
    std::mutex m_transitionMutex;

    mutable std::mutex m_mutex;
    std::condition_variable m_finishedCondition;
    // Guarded by m_mutex.
    std::vector<std::shared_ptr<KSTOperation>> m_dependencies;
    std::vector<std::weak_ptr<KSTOperation>> m_dependents;
    std::vector<std::function<void()>> m_mainThreadCompletions;
    int m_unfinishedDependencies = 0;
    bool m_startRequested = false;
    std::weak_ptr<KSTOperationQueueCore> m_queue;
    bool m_hasQueue = false;

    std::atomic<State> m_state{State::Ready};
    std::atomic<bool> m_cancelled{false};
};
