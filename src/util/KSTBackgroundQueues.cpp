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

void KSTBackgroundQueues::drain()
{
    for (KSTOperationQueue *queue : {&m_movieLoading, &m_movieReloads, &m_keychainCalls})
        queue->cancelAllOperations();
}
