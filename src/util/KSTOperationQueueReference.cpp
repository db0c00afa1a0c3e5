/*
 * Forwards an add to the queue's core only while that core is still alive.
 */
#include "util/KSTOperationQueueReference.h"

#include "util/KSTOperationQueueCore.h"

bool KSTOperationQueueReference::addOperation(const std::shared_ptr<KSTOperation> &operation) const
{
    const auto core = m_core.lock();
    return core && core->add(operation);
}
