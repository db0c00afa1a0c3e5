#pragma once

#include "util/KSTOperationQueue.h"

#include <memory>

// The operation queues the whole process shares, one per kind of work that outlives whoever asked for it. A process
// resource: made on first use and never destroyed, because work that has started may still run while the process
// ends (a probe runs up to its time-out, a keychain call may wait for the user), and nothing must wait for it then.
// main() drains the queues once its event loop has ended; a test that used them may drain them the same way.
//
// Threads: any thread may use the queues.
class KSTBackgroundQueues final
{
public:
    static KSTBackgroundQueues &shared();

    // Probes of the movies batches load: as wide as the machine, every batch shares it.
    KSTOperationQueue &movieLoading() { return m_movieLoading; }
    // Probes of a movie that needs a reload before its start. The player that asked never waits for one, so
    // releasing it mid-load returns at once.
    KSTOperationQueue &movieReloads() { return m_movieReloads; }
    // Keychain calls that may wait for the user to answer a prompt: one at a time, in the order asked.
    KSTOperationQueue &keychainCalls() { return m_keychainCalls; }

    // Takes a queue its owner lets go of without waiting for its operations (a queue's destructor waits until each
    // has ended, a process-running one until its process has): cancels them, and destroys the queue on a worker of
    // its own once they have ended. At once when none is left.
    void release(std::unique_ptr<KSTOperationQueue> queue);

    // Cancels the work that has not started, so none starts while the process ends; what runs ends with it.
    void drain();

private:
    KSTBackgroundQueues();

    KSTOperationQueue m_movieLoading;
    KSTOperationQueue m_movieReloads;
    KSTOperationQueue m_keychainCalls;
    KSTOperationQueue m_releasedQueues;
};
