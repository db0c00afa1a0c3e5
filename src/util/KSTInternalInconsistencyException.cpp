#include "util/KSTInternalInconsistencyException.h"

#include "util/KSTAssertionThrowingScope.h"
#include "util/KSTLog.h"

#include <QThread>

#include <cstdlib>

void KSTAssertion::fail(const char *text)
{
    if (KSTAssertionThrowingScope::isActive() || QThread::currentThread()->loopLevel() == 0)
        throw KSTInternalInconsistencyException(text);
    // Errors are written synchronously: the line is in every log before an abort.
    KST_LOG_ERROR(KSTLogContextGeneral, nullptr, "Broken invariant: %s", text);
#ifndef NDEBUG
    std::abort();
#endif
}
