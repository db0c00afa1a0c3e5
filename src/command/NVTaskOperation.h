#pragma once

#include "util/KSTOperation.h"
#include "util/KSTProcess.h"

#include <memory>
#include <mutex>

// Runs one process; finished once the process has ended (and its output with it). Cancelling terminates the
// process (SIGTERM); cancelled before it starts, it finishes at once without launching anything and never
// becomes executing. A process that cannot be launched logs a warning and ends with status 127. Held by
// std::shared_ptr, as every KSTOperation: by whoever made it, and by its queue until it has finished.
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
