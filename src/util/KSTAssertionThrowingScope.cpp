/*
 * A per-thread counter of live scopes; isActive checks whether the calling thread's count is above
 * zero.
 */
#include "util/KSTAssertionThrowingScope.h"

namespace {

thread_local int scopeDepth = 0;

} // namespace

KSTAssertionThrowingScope::KSTAssertionThrowingScope()
{
    ++scopeDepth;
}

KSTAssertionThrowingScope::~KSTAssertionThrowingScope()
{
    --scopeDepth;
}

bool KSTAssertionThrowingScope::isActive()
{
    return scopeDepth > 0;
}
