/*
 * Implements the operation state machine shared with its queue and its dependents. Unfinished
 * dependencies are counted; each finish decrements the count through dependencyDidFinish, and
 * reaching zero or cancelling tells the attached queue via operationBecameReady. start runs main
 * between markExecuting and markFinished; markFinished, effective once, wakes dependents, tells
 * the queue, posts main-thread completions and releases waitUntilFinished callers.
 */
#include "util/KSTOperation.h"

#include "util/KSTMainThread.h"
#include "util/KSTOperationQueueCore.h"

#include <algorithm>

KSTOperation::KSTOperation() = default;

KSTOperation::~KSTOperation() = default;

void KSTOperation::addDependency(const std::shared_ptr<KSTOperation> &operation)
{
    if (!operation || operation.get() == this)
        return;
    // Count the dependency before registering with it: if it finishes in between, the count only
    // stays high for a moment instead of dipping below zero and making this operation ready too early.
    {
        std::lock_guard lock(m_mutex);
        m_dependencies.push_back(operation);
        ++m_unfinishedDependencies;
    }
    bool alreadyFinished = false;
    {
        std::lock_guard lock(operation->m_mutex);
        // Checking and registering under the dependency's own lock means it is either seen
        // finished here or later calls dependencyDidFinish from markFinished, not neither.
        if (operation->m_state == State::Finished)
            alreadyFinished = true;
        else
            operation->m_dependents.push_back(weak_from_this());
    }
    if (alreadyFinished)
        dependencyDidFinish();
}

void KSTOperation::removeDependency(const std::shared_ptr<KSTOperation> &operation)
{
    if (!operation)
        return;
    // Finding this operation among the dependency's waiters means it has not finished yet, so the
    // count still holds one for it to undo.
    bool wasPending = false;
    {
        std::lock_guard lock(operation->m_mutex);
        auto &dependents = operation->m_dependents;
        const auto self = std::find_if(dependents.begin(), dependents.end(),
                                       [this](const std::weak_ptr<KSTOperation> &d) { return d.lock().get() == this; });
        if (self != dependents.end()) {
            dependents.erase(self);
            wasPending = true;
        }
    }
    {
        std::lock_guard lock(m_mutex);
        const auto found = std::find(m_dependencies.begin(), m_dependencies.end(), operation);
        // An operation that is not a dependency returns here with the count unchanged.
        if (found == m_dependencies.end())
            return;
        m_dependencies.erase(found);
    }
    // Undoing the count goes through dependencyDidFinish, so dropping the last unfinished
    // dependency makes this operation ready and tells its queue.
    if (wasPending)
        dependencyDidFinish();
}

std::vector<std::shared_ptr<KSTOperation>> KSTOperation::dependencies() const
{
    std::lock_guard lock(m_mutex);
    return m_dependencies;
}

bool KSTOperation::isReady() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled || m_unfinishedDependencies == 0;
}

bool KSTOperation::isExecuting() const
{
    return m_state == State::Executing;
}

bool KSTOperation::isFinished() const
{
    return m_state == State::Finished;
}

bool KSTOperation::isCancelled() const
{
    return m_cancelled;
}

void KSTOperation::cancel()
{
    // exchange lets only the first cancel announce and notify; later calls return here.
    if (m_cancelled.exchange(true))
        return;
    emit cancelledChanged();
    // A cancelled operation stops waiting for its dependencies, so its queue may start (and finish) it now.
    notifyQueueOfReadiness();
}

void KSTOperation::start()
{
    {
        std::lock_guard lock(m_mutex);
        // m_startRequested also makes a later attachToQueue refuse, so a started operation cannot
        // be queued.
        if (m_startRequested)
            return;
        m_startRequested = true;
    }
    // A cancelled operation skips main and goes straight from ready to finished, without an
    // executing announcement.
    if (isCancelled()) {
        markFinished();
        return;
    }
    markExecuting();
    main();
    markFinished();
}

void KSTOperation::waitUntilFinished()
{
    std::unique_lock lock(m_mutex);
    m_finishedCondition.wait(lock, [this] { return m_state == State::Finished; });
}

void KSTOperation::postToMainThreadWhenFinished(std::function<void()> fn)
{
    {
        std::lock_guard lock(m_mutex);
        // Checked under m_mutex, which markFinished holds while setting the state and taking the
        // list, so fn is either queued and posted by markFinished or posted here.
        if (m_state != State::Finished) {
            m_mainThreadCompletions.push_back(std::move(fn));
            return;
        }
    }
    KSTMainThread::post(std::move(fn));
}

void KSTOperation::markExecuting()
{
    std::lock_guard transition(m_transitionMutex);
    {
        std::lock_guard lock(m_mutex);
        m_startRequested = true;
        if (m_state != State::Ready)
            return;
        m_state = State::Executing;
    }
    emit executingChanged();
}

void KSTOperation::markFinished()
{
    std::vector<std::weak_ptr<KSTOperation>> dependents;
    std::vector<std::function<void()>> mainThreadCompletions;
    std::shared_ptr<KSTOperationQueueCore> queue;
    {
        std::lock_guard transition(m_transitionMutex);
        bool wasExecuting = false;
        {
            std::lock_guard lock(m_mutex);
            // A second call returns here, so dependents, queue and completions are told once.
            if (m_state == State::Finished)
                return;
            m_startRequested = true;
            wasExecuting = m_state == State::Executing;
            m_state = State::Finished;
            dependents.swap(m_dependents);
            mainThreadCompletions.swap(m_mainThreadCompletions);
            queue = m_queue.lock();
        }
        if (wasExecuting)
            emit executingChanged();
        emit finishedChanged();
    }
    // Keep this operation alive until its queue and its waiters are done with it.
    const auto self = weak_from_this().lock();
    for (const auto &dependent : dependents) {
        if (const auto operation = dependent.lock())
            operation->dependencyDidFinish();
    }
    if (queue)
        queue->operationDidFinish(this);
    for (auto &completion : mainThreadCompletions)
        KSTMainThread::post(std::move(completion));
    // Notified under m_mutex so a waiter between its predicate check and its sleep cannot miss the
    // wake-up.
    std::lock_guard lock(m_mutex);
    m_finishedCondition.notify_all();
}

void KSTOperation::dependencyDidFinish()
{
    bool ready = false;
    {
        std::lock_guard lock(m_mutex);
        // Only the decrement that reaches exactly zero notifies the queue; addDependency's early
        // increment can only delay this.
        ready = --m_unfinishedDependencies == 0;
    }
    if (ready)
        notifyQueueOfReadiness();
}

void KSTOperation::notifyQueueOfReadiness()
{
    std::shared_ptr<KSTOperationQueueCore> queue;
    {
        std::lock_guard lock(m_mutex);
        queue = m_queue.lock();
    }
    if (queue)
        queue->operationBecameReady();
}

bool KSTOperation::attachToQueue(const std::weak_ptr<KSTOperationQueueCore> &queue)
{
    std::lock_guard lock(m_mutex);
    // Refused once started or queued; the operation keeps only a weak reference, so it never keeps
    // its queue alive.
    if (m_hasQueue || m_startRequested)
        return false;
    m_hasQueue = true;
    m_queue = queue;
    return true;
}
