#pragma once

#include "command/NVTaskOperation.h"

#include <QByteArray>

#include <memory>
#include <mutex>

// Runs a process and keeps everything it writes to standard output; its standard error is discarded. The output
// is appended on the runner's reader thread and may be read from any thread. Held as NVTaskOperation says.
class NVCollectTaskOutputOperation final : public NVTaskOperation
{
    Q_OBJECT

public:
    explicit NVCollectTaskOutputOperation(std::shared_ptr<KSTProcess> task);

    void start() override;

    // The output so far; all of it once the operation has finished.
    QByteArray standardOutputData() const;
    // The exit code or ending signal, valid once finished (127 when the process could not be launched).
    int taskTerminationStatus() const;

    void appendStandardOutputData(const QByteArray &bytes);

protected:
    void taskDidTerminate(const KSTProcessResult &result) override;

private:
    mutable std::mutex m_outputMutex;
    // Guarded by m_outputMutex.
    QByteArray m_standardOutputData;
    int m_taskTerminationStatus = 0;
};
