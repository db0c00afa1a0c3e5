#pragma once

// Operations that run one external tool each inside an operation queue.

#include "util/KSTOperation.h"
#include "util/KSTProcess.h"

#include <QByteArray>

#include <memory>
#include <mutex>

// Runs one process; finished once the process has ended (and its output with it). Cancelling terminates the
// process (SIGTERM); cancelled before it starts, it finishes at once without launching anything and never
// becomes executing. A process that cannot be launched logs a warning and ends with status 127.
class NVTaskOperation : public KSTOperation
{
    Q_OBJECT

public:
    explicit NVTaskOperation(std::shared_ptr<KSTProcess> task);

    // The process, until it has terminated; then none.
    std::shared_ptr<KSTProcess> task() const;

    void start() override;
    void cancel() override;

protected:
    // Runs on the runner's reaper thread when the process has ended, before the operation is finished.
    // Subclasses extend it and call the base, which lets go of the process.
    virtual void taskDidTerminate(const KSTProcessResult &result);

private:
    mutable std::mutex m_taskMutex;
    std::shared_ptr<KSTProcess> m_task; // guarded by m_taskMutex
};

// Runs a process and keeps everything it writes to standard output; its standard error is discarded.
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
