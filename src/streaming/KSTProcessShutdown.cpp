#include "streaming/KSTProcessShutdown.h"

#include "util/KSTMainThread.h"
#include "util/KSTProcess.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <csignal>
// glibc 2.36's header lacks the C linkage block.
extern "C" {
#include <sys/pidfd.h>
}
#include <unistd.h>

namespace {

constexpr std::chrono::seconds kEscalationDelay{2};

void killIfRunning(KSTProcess &process)
{
    if (!process.isRunning())
        return;
    const int pidfd = pidfd_open(process.processIdentifier(), 0);
    if (pidfd < 0)
        return;
    // Still running after the descriptor was opened: it names our child, not a later process with a reused pid.
    if (process.isRunning())
        pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
    close(pidfd);
}

void after(std::function<void()> step)
{
    KSTMainThread::post([step = std::move(step)] { QTimer::singleShot(kEscalationDelay, qApp, step); });
}

} // namespace

void KSTProcessShutdown::shutDownProcess(const std::shared_ptr<KSTProcess> &process)
{
    if (!process)
        return;
    process->interrupt();
    const std::weak_ptr<KSTProcess> weakProcess = process;
    after([weakProcess] {
        const auto process = weakProcess.lock();
        if (!process || !process->isRunning())
            return;
        process->terminate();
        after([weakProcess] {
            if (const auto process = weakProcess.lock())
                killIfRunning(*process);
        });
    });
}
