#pragma once

#include "util/KSTOperation.h"

#include <functional>

// An operation that runs one function, on the thread that runs the operation. Held by std::shared_ptr: by whoever
// made it, and by its queue until it has finished (KSTOperationQueue::addOperationWithBlock makes one).
class KSTBlockOperation final : public KSTOperation
{
    Q_OBJECT

public:
    explicit KSTBlockOperation(std::function<void()> block);

protected:
    void main() override;

private:
    std::function<void()> m_block;
};
