/*
 * Runs a task while buffering its standard output under a mutex. The runner's output handler feeds
 * the buffer and the termination hook records the status. Both happen before the base class marks
 * the operation finished.
 */
#include "command/NVCollectTaskOutputOperation.h"

NVCollectTaskOutputOperation::NVCollectTaskOutputOperation(std::shared_ptr<KSTProcess> task)
    : NVTaskOperation(std::move(task))
{
    // Set at construction, before any start, so standard error is never collected.
    if (const auto process = this->task())
        process->setStandardError(KSTProcess::Output::Discard);
}

void NVCollectTaskOutputOperation::start()
{
    {
        std::lock_guard lock(m_outputMutex);
        // Clearing here means a restarted operation does not append to an earlier run's output.
        m_standardOutputData.clear();
    }
    if (const auto process = task()) {
        // The handler holds only a weak pointer, so it does not keep the operation alive; output
        // that arrives after the operation is gone is dropped.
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
        // Stored before the base class resets the task. The handler marks the operation finished
        // only after this returns, so anyone who sees it finished also sees the status.
        m_taskTerminationStatus = result.status;
    }
    NVTaskOperation::taskDidTerminate(result);
}
