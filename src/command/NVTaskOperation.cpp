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
    if (isExecuting() || isFinished())
        return;
    const auto task = this->task();
    if (isCancelled() || !task) {
        markFinished();
        return;
    }
    const std::weak_ptr<KSTOperation> weakSelf = weak_from_this();
    task->setTerminationHandler([weakSelf](const KSTProcessResult &result) {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        auto *operation = static_cast<NVTaskOperation *>(self.get());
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
    KSTOperation::cancel();
    if (const auto task = this->task())
        task->terminate();
}

void NVTaskOperation::taskDidTerminate(const KSTProcessResult &)
{
    std::lock_guard lock(m_taskMutex);
    m_task.reset();
}

NVCollectTaskOutputOperation::NVCollectTaskOutputOperation(std::shared_ptr<KSTProcess> task)
    : NVTaskOperation(std::move(task))
{
    if (const auto process = this->task())
        process->setStandardError(KSTProcess::Output::Discard);
}

void NVCollectTaskOutputOperation::start()
{
    {
        std::lock_guard lock(m_outputMutex);
        m_standardOutputData.clear();
    }
    if (const auto process = task()) {
        const std::weak_ptr<KSTOperation> weakSelf = weak_from_this();
        process->setStandardOutputHandler([weakSelf](const QByteArray &bytes) {
            if (const auto self = weakSelf.lock())
                static_cast<NVCollectTaskOutputOperation *>(self.get())->appendStandardOutputData(bytes);
        });
    }
    NVTaskOperation::start();
}

QByteArray NVCollectTaskOutputOperation::standardOutputData() const
{
    std::lock_guard lock(m_outputMutex);
    return m_standardOutputData;
}

int NVCollectTaskOutputOperation::taskTerminationStatus() const
{
    std::lock_guard lock(m_outputMutex);
    return m_taskTerminationStatus;
}

void NVCollectTaskOutputOperation::appendStandardOutputData(const QByteArray &bytes)
{
    std::lock_guard lock(m_outputMutex);
    m_standardOutputData += bytes;
}

void NVCollectTaskOutputOperation::taskDidTerminate(const KSTProcessResult &result)
{
    {
        std::lock_guard lock(m_outputMutex);
        m_taskTerminationStatus = result.status;
    }
    NVTaskOperation::taskDidTerminate(result);
}
