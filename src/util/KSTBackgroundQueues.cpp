#include "util/KSTBackgroundQueues.h"

#include <QThread>

#include <algorithm>

KSTBackgroundQueues &KSTBackgroundQueues::shared()
{
    // Never destroyed (see the header).
    static auto *const queues = new KSTBackgroundQueues;
    return *queues;
}

KSTBackgroundQueues::KSTBackgroundQueues()
{
    // Probing is the slow step of loading and each probe is a process: one at a time per processor.
    m_movieLoading.setMaxConcurrentOperationCount(std::max(1, QThread::idealThreadCount()));
    m_keychainCalls.setMaxConcurrentOperationCount(1);
}

void KSTBackgroundQueues::release(std::unique_ptr<KSTOperationQueue> queue)
{
    queue->cancelAllOperations();
    if (queue->operations().empty())
        return;
    // Not drained with the others: it only waits for ends already asked for.
    m_releasedQueues.addOperationWithBlock(
        [released = std::shared_ptr<KSTOperationQueue>(std::move(queue))]() mutable { released.reset(); });
}

void KSTBackgroundQueues::drain()
{
    for (KSTOperationQueue *queue : {&m_movieLoading, &m_movieReloads, &m_keychainCalls})
        queue->cancelAllOperations();
}
