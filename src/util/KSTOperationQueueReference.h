#pragma once

#include <memory>

class KSTOperation;
class KSTOperationQueueCore;

// Names a queue without keeping it: adding through it once the queue is being destroyed adds nothing.
// For completions that arrive later from another thread, when the queue's owner may be gone. Copyable; usable
// from any thread. Made by KSTOperationQueue::reference().
class KSTOperationQueueReference final
{
public:
    // False (and the operation left alone) when the queue is gone.
    bool addOperation(const std::shared_ptr<KSTOperation> &operation) const;

private:
    friend class KSTOperationQueue;
    std::weak_ptr<KSTOperationQueueCore> m_core;
};
