/*
 * Wraps one process as an operation. Start installs a termination handler that calls the
 * taskDidTerminate hook and then marks the operation finished. Cancel terminates the process. The
 * process pointer is read and reset under its own mutex, because the reaper thread resets it while
 * other threads read it.
 */
#include "command/NVTaskOperation.h"

#include "command/NVTaskConvenience.h"
#include "util/KSTLog.h"

#include <QFileInfo>

NVTaskOperation::NVTaskOperation(std::shared_ptr<KSTProcess> task)
    : m_task(std::move(task))
{
}

std::shared_ptr<KSTProcess> NVTaskOperation::task() const
{
    std::lock_guard lock(m_taskMutex);
    return m_task;
}

void NVTaskOperation::start()
{
    // A second start, while running or after finishing, does nothing.
    if (isExecuting() || isFinished())
        return;
    const auto task = this->task();
    // A cancel that came before start, or a task already released by an earlier run, finishes the
    // operation without launching anything.
    if (isCancelled() || !task) {
        markFinished();
        return;
    }
    // A weak pointer, so a process that outlives its operation calls into nothing.
    const std::weak_ptr<KSTOperation> weakSelf = weak_from_this();
    task->setTerminationHandler([weakSelf](const KSTProcessResult &result) {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        auto *operation = static_cast<NVTaskOperation *>(self.get());
        // The subclass hook runs before markFinished, so anything it records is in place by the
        // time waiters see the operation finished.
        operation->taskDidTerminate(result);
        operation->markFinished();
    });
    KST_LOG_DEBUG(KSTLogContextGeneral, this, "Starting task ‘%s’ with arguments: \"%s\"",
                  qUtf8Printable(QFileInfo(task->launchPath()).fileName()),
                  qUtf8Printable(task->arguments().join("\" \"")));
    // Executing is announced before the launch, so that a process that ends at once cannot overtake it.
    markExecuting();
    if (task->launch() != 0)
        KST_LOG_WARN(KSTLogContextGeneral, this, "Failed to launch task '%s'",
                     qUtf8Printable(nv_commandLineDescription(*task)));
    else if (isCancelled()) // cancelled while launching: cancel() found nothing running yet
        task->terminate();
}

void NVTaskOperation::cancel()
{
    // The cancelled flag is set before terminating. A start that is in the middle of launching
    // sees the flag after launch and terminates the process itself.
    KSTOperation::cancel();
    if (const auto task = this->task())
        task->terminate();
}

void NVTaskOperation::taskDidTerminate(const KSTProcessResult &)
{
    std::lock_guard lock(m_taskMutex);
    // Drops the operation's reference to the process. After this, task() returns null, so a later
    // start finishes at once without launching.
    m_task.reset();
}
