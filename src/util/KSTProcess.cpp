/*
 * Holds one child process's set-up and state behind a mutex and leaves launching, reading and
 * reaping to the shared KSTProcessRunner, which reads the fields set here and writes back the
 * running state, pid, pidfd and result. Setters only record choices until launch() hands the
 * process to the runner. waitUntilFinished() sleeps on m_finishedCondition until the runner marks
 * the process finished. Signals go through the pidfd the runner stores here.
 */
#include "util/KSTProcess.h"

#include "util/KSTProcessRunner.h"

#include <cerrno>
#include <csignal>
// glibc 2.36's header lacks the C linkage block.
extern "C" {
#include <sys/pidfd.h>
}

std::shared_ptr<KSTProcess> KSTProcess::create(const QString &launchPath, const QStringList &arguments)
{
    // The constructor is private and launch() relies on shared_from_this, which needs an object
    // owned by a shared_ptr; create() guarantees that.
    return std::shared_ptr<KSTProcess>(new KSTProcess(launchPath, arguments));
}

KSTProcess::KSTProcess(const QString &launchPath, const QStringList &arguments)
    : m_launchPath(launchPath)
    , m_arguments(arguments)
{
}

KSTProcess::~KSTProcess() = default;

QString KSTProcess::launchPath() const
{
    std::lock_guard lock(m_mutex);
    return m_launchPath;
}

QStringList KSTProcess::arguments() const
{
    std::lock_guard lock(m_mutex);
    return m_arguments;
}

void KSTProcess::setArguments(const QStringList &arguments)
{
    std::lock_guard lock(m_mutex);
    m_arguments = arguments;
}

void KSTProcess::appendArguments(const QStringList &arguments)
{
    std::lock_guard lock(m_mutex);
    m_arguments += arguments;
}

void KSTProcess::setStandardInput(const QByteArray &bytes)
{
    std::lock_guard lock(m_mutex);
    m_standardInput = bytes;
}

void KSTProcess::setStandardOutput(Output output)
{
    std::lock_guard lock(m_mutex);
    m_standardOutput = output;
}

void KSTProcess::setStandardError(Output output)
{
    std::lock_guard lock(m_mutex);
    m_standardError = output;
}

void KSTProcess::setStandardOutputHandler(DataHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_standardOutputHandler = std::move(handler);
    // Setting a handler also switches the stream, so a later setStandardOutput call overrides this
    // choice.
    m_standardOutput = Output::Handler;
}

void KSTProcess::setStandardErrorHandler(DataHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_standardErrorHandler = std::move(handler);
    m_standardError = Output::Handler;
}

void KSTProcess::setStandardOutputReceiver(Receiver receiver)
{
    std::lock_guard lock(m_mutex);
    m_standardOutputReceiver = std::move(receiver);
    // The runner reads into a receiver that has room set in preference to any handler, so a later
    // setStandardOutputHandler does not displace it.
    m_standardOutputHandler = nullptr;
    m_standardOutput = Output::Handler;
}

void KSTProcess::setTimeout(std::chrono::milliseconds timeout)
{
    std::lock_guard lock(m_mutex);
    m_timeout = timeout;
}

void KSTProcess::setTerminationHandler(TerminationHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_terminationHandler = std::move(handler);
}

KSTProcess::TerminationHandler KSTProcess::terminationHandler() const
{
    std::lock_guard lock(m_mutex);
    return m_terminationHandler;
}

int KSTProcess::launch()
{
    // The runner checks and sets m_launched under m_mutex, so concurrent calls start at most one
    // child and the others get EALREADY.
    return KSTProcessRunner::shared().launch(shared_from_this());
}

bool KSTProcess::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

pid_t KSTProcess::processIdentifier() const
{
    std::lock_guard lock(m_mutex);
    return m_pid;
}

void KSTProcess::terminate()
{
    sendSignal(SIGTERM);
}

void KSTProcess::interrupt()
{
    sendSignal(SIGINT);
}

void KSTProcess::sendSignal(int signal)
{
    // Through the pidfd: once the child is reaped its pid may belong to someone else, the pidfd never.
    std::lock_guard lock(m_mutex);
    // m_pidfd is -1 before launch and after reaping, so a signal then is dropped; holding the lock
    // keeps the reaper from closing the pidfd during the call.
    if (m_running && m_pidfd >= 0)
        pidfd_send_signal(m_pidfd, signal, nullptr, 0);
}

void KSTProcess::setStandardOutputPaused(bool paused)
{
    // exchange returns the previous value, so the reaper is woken to rebuild its poll set only on
    // a real change; pausing twice wakes it once.
    if (m_outputPaused.exchange(paused) != paused)
        KSTProcessRunner::shared().wakeReaper();
}

bool KSTProcess::hasFinished() const
{
    std::lock_guard lock(m_mutex);
    return m_finished;
}

int KSTProcess::terminationStatus() const
{
    std::lock_guard lock(m_mutex);
    return m_result.status;
}

KSTProcessResult KSTProcess::waitUntilFinished()
{
    std::unique_lock lock(m_mutex);
    // Also returns at once for a process never launched, with the default result: FailedToLaunch,
    // status 127.
    m_finishedCondition.wait(lock, [this] { return m_finished || !m_launched; });
    return m_result;
}

void KSTProcess::ignoreSigpipe()
{
    // Applies to the whole application; the runner resets every disposition to its default in the
    // child before exec.
    signal(SIGPIPE, SIG_IGN);
}
