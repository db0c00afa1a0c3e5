/*
 * A thin owner of a shared KSTOperationQueueCore: each call is forwarded to the core, which holds
 * the pending and started operations and the worker threads. Destruction drives the core's
 * shutdown in a fixed order: cancel, wait for the queue to empty, then stop and join the workers.
 */
#include "util/KSTOperationQueue.h"

#include "util/KSTOperationQueueCore.h"

KSTOperationQueue::KSTOperationQueue()
    : m_core(std::make_shared<KSTOperationQueueCore>())
{
}

KSTOperationQueue::~KSTOperationQueue()
{
    m_core->cancelAll();
    m_core->waitUntilAllFinished();
    // Workers are still needed to run and finish operations during the wait above, so they are
    // stopped only once the queue is empty; stopWorkers joins them.
    m_core->stopWorkers();
}

void KSTOperationQueue::addOperation(const std::shared_ptr<KSTOperation> &operation)
{
    m_core->add(operation);
}

std::shared_ptr<KSTBlockOperation> KSTOperationQueue::addOperationWithBlock(std::function<void()> block)
{
    auto operation = std::make_shared<KSTBlockOperation>(std::move(block));
    // Whether the core accepted the operation is not reported; the operation is returned either
    // way.
    m_core->add(operation);
    return operation;
}

void KSTOperationQueue::addOperations(const std::vector<std::shared_ptr<KSTOperation>> &operations,
                                      bool waitUntilFinished)
{
    for (const auto &operation : operations)
        m_core->add(operation);
    if (!waitUntilFinished)
        return;
    // All are added before any wait, so an operation that becomes ready only through a later one
    // in the list can still run.
    for (const auto &operation : operations)
        operation->waitUntilFinished();
}

void KSTOperationQueue::setMaxConcurrentOperationCount(int count)
{
    m_core->setMaxConcurrentOperationCount(count);
}

int KSTOperationQueue::maxConcurrentOperationCount() const
{
    return m_core->maxConcurrentOperationCount();
}

void KSTOperationQueue::setSuspended(bool suspended)
{
    m_core->setSuspended(suspended);
}

bool KSTOperationQueue::isSuspended() const
{
    return m_core->isSuspended();
}

std::vector<std::shared_ptr<KSTOperation>> KSTOperationQueue::operations() const
{
    return m_core->operations();
}

void KSTOperationQueue::cancelAllOperations()
{
    m_core->cancelAll();
}

void KSTOperationQueue::waitUntilAllOperationsAreFinished()
{
    m_core->waitUntilAllFinished();
}
