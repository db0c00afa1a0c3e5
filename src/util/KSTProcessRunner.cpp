#include "util/KSTProcessRunner.h"

#include "util/KSTLog.h"
#include "util/KSTProcess.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
// glibc 2.36's header lacks the C linkage block.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto KillDelay = std::chrono::seconds(2);
constexpr qsizetype ReadChunk = 64 * 1024;
// A streamed output's pipe, and the most one read takes of it into a receiver's storage.
constexpr int StreamedPipeSize = 1024 * 1024;
constexpr qsizetype ReceiverReadSize = 256 * 1024;
// Reads per stream and wake-up, so one busy child cannot starve the others.
constexpr int ReadsPerWakeUp = 16;
constexpr size_t ChildStackSize = 64 * 1024;

enum Stream { Input = 0, StandardOutput = 1, StandardError = 2 };

// What the child needs; it lives on the launcher's stack while the child borrows the launcher's memory.
struct ChildSetup
{
    const char *path;
    char *const *argv;
    char *const *envp;
    int fds[3];
    int errorPipe;
    pid_t parent;
};

// The kernel's own struct sigaction: the child calls the kernel directly, not the C library.
struct KernelSigaction
{
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

// Runs in the child, on a stack of its own but in the launcher's memory (the launcher thread waits until exec or
// exit). Only direct system calls: no allocation, no locks, no instrumentation that would touch shared state.
__attribute__((no_sanitize("address", "undefined"), noinline)) int runChild(void *argument)
{
    const auto *setup = static_cast<const ChildSetup *>(argument);
    const auto fail = [setup](long error) {
        syscall(SYS_write, setup->errorPipe, &error, sizeof error);
        syscall(SYS_exit_group, 127);
    };
    // Dispositions back to their defaults: an ignored signal (SIGPIPE) would survive exec.
    const KernelSigaction defaults{SIG_DFL, 0, nullptr, 0};
    for (int signal = 1; signal < _NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            syscall(SYS_rt_sigaction, signal, &defaults, nullptr, sizeof(unsigned long));
    }
    syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
    // The application may have died before the request above; then nobody would ever stop this child.
    if (syscall(SYS_getppid) != setup->parent)
        syscall(SYS_exit_group, 127);
    // Move sources out of 0–2 first, so that placing one stream cannot overwrite the source of another.
    int sources[3];
    for (int target = 0; target < 3; ++target) {
        sources[target] = setup->fds[target];
        if (sources[target] < 3) {
            sources[target] = int(syscall(SYS_fcntl, sources[target], F_DUPFD_CLOEXEC, 3));
            if (sources[target] < 0)
                fail(errno);
        }
    }
    for (int target = 0; target < 3; ++target) {
        if (syscall(SYS_dup3, sources[target], target, 0) < 0)
            fail(errno);
    }
    // Everything else closes at exec, the error pipe included, which is how the launcher learns of success.
    if (syscall(SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC) < 0)
        fail(errno);
    const unsigned long noSignals = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &noSignals, nullptr, sizeof noSignals);
    syscall(SYS_execve, setup->path, setup->argv, setup->envp);
    fail(errno);
    return 127;
}

void blockAllSignals()
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
}

int openNull(int flags)
{
    return open("/dev/null", flags | O_CLOEXEC);
}

void closeFd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

struct KSTProcessRunner::SpawnRequest
{
    const char *path;
    char *const *argv;
    int childFds[3];
    // Results.
    pid_t pid = -1;
    int pidfd = -1;
    int error = 0;
    bool done = false;
};

struct KSTProcessRunner::Watch
{
    std::shared_ptr<KSTProcess> process;
    QByteArray path; // for log lines
    int pidfd = -1;
    int fds[3] = {-1, -1, -1}; // our ends: input to write, output and error to read
    KSTProcess::Output outputs[3] = {KSTProcess::Output::Discard, KSTProcess::Output::Discard,
                                     KSTProcess::Output::Discard};
    KSTProcess::DataHandler handlers[3];
    KSTProcess::Receiver outputReceiver;
    QByteArray collected[3];
    QByteArray input;
    qsizetype inputWritten = 0;
    Clock::time_point deadline = Clock::time_point::max();
    Clock::time_point killAt = Clock::time_point::max();
    bool exited = false;
    bool timedOut = false;
    int launchError = 0;
    KSTProcessResult::Ending ending = KSTProcessResult::Ending::FailedToLaunch;
    int status = 127;
};

KSTProcessRunner &KSTProcessRunner::shared()
{
    // Never destroyed: its threads serve until the application ends, and children are tied to the launcher.
    static auto *const runner = new KSTProcessRunner;
    return *runner;
}

KSTProcessRunner::KSTProcessRunner()
{
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_launcher = std::thread([this] { runLauncher(); });
    m_reaper = std::thread([this] { runReaper(); });
}

int KSTProcessRunner::launch(const std::shared_ptr<KSTProcess> &process)
{
    auto watch = std::make_unique<Watch>();
    watch->process = process;
    QByteArray path;
    std::vector<QByteArray> arguments;
    std::chrono::milliseconds timeout{0};
    {
        std::lock_guard lock(process->m_mutex);
        if (process->m_launched)
            return EALREADY;
        process->m_launched = true;
        path = process->m_launchPath.toUtf8();
        arguments.push_back(path);
        for (const QString &argument : std::as_const(process->m_arguments))
            arguments.push_back(argument.toUtf8());
        watch->input = process->m_standardInput;
        watch->outputs[StandardOutput] = process->m_standardOutput;
        watch->outputs[StandardError] = process->m_standardError;
        watch->handlers[StandardOutput] = process->m_standardOutputHandler;
        watch->handlers[StandardError] = process->m_standardErrorHandler;
        watch->outputReceiver = process->m_standardOutputReceiver;
        timeout = process->m_timeout;
    }
    watch->path = path;
    const bool feedsInput = !watch->input.isEmpty();

    // Our ends and the child's ends of its three streams.
    int childFds[3] = {-1, -1, -1};
    int error = 0;
    const auto makePipe = [&error](int &readEnd, int &writeEnd) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) < 0) {
            error = errno;
            return;
        }
        readEnd = ends[0];
        writeEnd = ends[1];
    };
    if (feedsInput)
        makePipe(childFds[Input], watch->fds[Input]);
    else if ((childFds[Input] = openNull(O_RDONLY)) < 0)
        error = errno;
    for (int stream : {StandardOutput, StandardError}) {
        if (error)
            break;
        if (watch->outputs[stream] == KSTProcess::Output::Discard) {
            if ((childFds[stream] = openNull(O_WRONLY)) < 0)
                error = errno;
        } else {
            makePipe(watch->fds[stream], childFds[stream]);
            // A streamed output the size of many reads lets the child write on while this side catches up, so
            // that neither stops at every read for the other to be scheduled. Best effort: the user's share of
            // pipe memory may be spent.
            if (!error && stream == StandardOutput && watch->outputs[stream] == KSTProcess::Output::Handler)
                fcntl(watch->fds[stream], F_SETPIPE_SZ, StreamedPipeSize);
        }
    }

    SpawnRequest request;
    if (!error) {
        std::vector<char *> argv;
        for (QByteArray &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        request.path = path.constData();
        request.argv = argv.data();
        std::copy(std::begin(childFds), std::end(childFds), request.childFds);
        std::unique_lock lock(m_launchMutex);
        m_launchRequests.push_back(&request);
        m_launchCondition.notify_all();
        m_launchCondition.wait(lock, [&request] { return request.done; });
        error = request.error;
    }
    for (int &fd : childFds)
        closeFd(fd);

    if (error) {
        for (int &fd : watch->fds)
            closeFd(fd);
        watch->launchError = error;
        this->watch(std::move(watch));
        return error;
    }

    for (int fd : watch->fds) {
        if (fd >= 0)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    watch->pidfd = request.pidfd;
    if (timeout.count() > 0)
        watch->deadline = Clock::now() + timeout;
    {
        std::lock_guard lock(process->m_mutex);
        process->m_running = true;
        process->m_pid = request.pid;
        process->m_pidfd = request.pidfd;
    }
    this->watch(std::move(watch));
    return 0;
}

void KSTProcessRunner::wakeReaper()
{
    const eventfd_t one = 1;
    eventfd_write(m_wakeFd, one);
}

void KSTProcessRunner::runLauncher()
{
    // Children start with every signal blocked, so none can reach them before their dispositions are reset.
    blockAllSignals();
    for (;;) {
        SpawnRequest *request = nullptr;
        {
            std::unique_lock lock(m_launchMutex);
            m_launchCondition.wait(lock, [this] { return !m_launchRequests.empty(); });
            request = m_launchRequests.front();
            m_launchRequests.pop_front();
        }
        spawn(*request);
        std::lock_guard lock(m_launchMutex);
        request->done = true;
        m_launchCondition.notify_all();
    }
}

void KSTProcessRunner::spawn(SpawnRequest &request)
{
    // The child runs on this stack until it execs or exits; CLONE_VFORK keeps this thread waiting until then.
    alignas(16) static char childStack[ChildStackSize];
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) < 0) {
        request.error = errno;
        return;
    }
    ChildSetup setup{request.path, request.argv,
                     environ,      {request.childFds[0], request.childFds[1], request.childFds[2]},
                     errorPipe[1], getpid()};
    const pid_t pid = clone(runChild, childStack + ChildStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
    const int cloneError = errno;
    close(errorPipe[1]);
    if (pid < 0) {
        close(errorPipe[0]);
        request.error = cloneError;
        return;
    }
    long childError = 0;
    ssize_t got;
    do {
        got = read(errorPipe[0], &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    close(errorPipe[0]);
    const auto reapAtOnce = [pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    };
    if (got == sizeof childError) {
        reapAtOnce();
        request.error = int(childError);
        return;
    }
    const int pidfd = pidfd_open(pid, 0);
    if (pidfd < 0) {
        request.error = errno;
        kill(pid, SIGKILL);
        reapAtOnce();
        return;
    }
    request.pid = pid;
    request.pidfd = pidfd;
}

void KSTProcessRunner::watch(std::unique_ptr<Watch> watch)
{
    {
        std::lock_guard lock(m_watchMutex);
        m_newWatches.push_back(std::move(watch));
    }
    wakeReaper();
}

void KSTProcessRunner::runReaper()
{
    // Also keeps SIGPIPE from this thread: a child that stops reading its input gives EPIPE here, never death.
    blockAllSignals();
    std::vector<std::unique_ptr<Watch>> watches;
    std::vector<pollfd> polled;
    // For each polled descriptor: its watch and stream (-1 for the pidfd), or no watch for the wake-up.
    std::vector<std::pair<Watch *, int>> owners;
    for (;;) {
        {
            std::lock_guard lock(m_watchMutex);
            for (auto &watch : m_newWatches)
                watches.push_back(std::move(watch));
            m_newWatches.clear();
        }

        const auto now = Clock::now();
        for (auto &watch : watches)
            checkDeadlines(*watch, now);
        for (auto it = watches.begin(); it != watches.end();) {
            if (isComplete(**it)) {
                finish(**it);
                it = watches.erase(it);
            } else {
                ++it;
            }
        }

        polled.clear();
        owners.clear();
        polled.push_back({m_wakeFd, POLLIN, 0});
        owners.emplace_back(nullptr, 0);
        auto nextDeadline = Clock::time_point::max();
        for (auto &watch : watches) {
            if (!watch->exited) {
                polled.push_back({watch->pidfd, POLLIN, 0});
                owners.emplace_back(watch.get(), -1);
            }
            if (watch->fds[Input] >= 0) {
                polled.push_back({watch->fds[Input], POLLOUT, 0});
                owners.emplace_back(watch.get(), Input);
            }
            for (int stream : {StandardOutput, StandardError}) {
                if (watch->fds[stream] < 0)
                    continue;
                if (stream == StandardOutput && watch->process->m_outputPaused)
                    continue;
                polled.push_back({watch->fds[stream], POLLIN, 0});
                owners.emplace_back(watch.get(), stream);
            }
            nextDeadline = std::min(nextDeadline, watch->timedOut ? watch->killAt : watch->deadline);
        }
        int timeoutMs = -1;
        if (nextDeadline != Clock::time_point::max()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextDeadline - Clock::now());
            timeoutMs = int(std::clamp<long long>(wait.count(), 0, INT_MAX));
        }
        if (poll(polled.data(), polled.size(), timeoutMs) < 0)
            continue; // EINTR; the watches are re-examined from the top

        for (size_t i = 0; i < polled.size(); ++i) {
            if (!polled[i].revents)
                continue;
            auto [watch, stream] = owners[i];
            if (!watch) {
                eventfd_t ignored;
                eventfd_read(m_wakeFd, &ignored);
            } else if (stream == -1) {
                reap(*watch);
            } else if (stream == Input) {
                writeInput(*watch);
            } else {
                readFrom(*watch, stream);
            }
        }
    }
}

void KSTProcessRunner::readFrom(Watch &watch, int stream)
{
    int &fd = watch.fds[stream];
    for (int i = 0; i < ReadsPerWakeUp && fd >= 0; ++i) {
        ssize_t got;
        if (watch.outputs[stream] == KSTProcess::Output::Collect) {
            QByteArray &buffer = watch.collected[stream];
            const qsizetype used = buffer.size();
            buffer.resize(used + ReadChunk);
            got = read(fd, buffer.data() + used, ReadChunk);
            buffer.resize(used + std::max<ssize_t>(got, 0));
        } else if (stream == StandardOutput && watch.outputReceiver.room) {
            got = read(fd, watch.outputReceiver.room(ReceiverReadSize), ReceiverReadSize);
            watch.outputReceiver.received(std::max<ssize_t>(got, 0));
        } else {
            QByteArray chunk(ReadChunk, Qt::Uninitialized);
            got = read(fd, chunk.data(), ReadChunk);
            if (got > 0 && watch.handlers[stream]) {
                chunk.truncate(got);
                watch.handlers[stream](chunk);
            }
        }
        if (got > 0)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        closeFd(fd); // end of file, or an error that ends the stream as well
    }
}

void KSTProcessRunner::writeInput(Watch &watch)
{
    int &fd = watch.fds[Input];
    while (fd >= 0 && watch.inputWritten < watch.input.size()) {
        const ssize_t written = write(fd, watch.input.constData() + watch.inputWritten,
                                      size_t(std::min(watch.input.size() - watch.inputWritten, ReadChunk)));
        if (written > 0) {
            watch.inputWritten += written;
            continue;
        }
        if (errno == EAGAIN || errno == EINTR)
            return;
        abandonInput(watch, strerror(errno));
        return;
    }
    // All written: closing is how the child learns that its input has ended.
    closeFd(fd);
    watch.input.clear();
}

void KSTProcessRunner::abandonInput(Watch &watch, const char *reason)
{
    KST_LOG_WARN(KSTLogContextGeneral, watch.process.get(), "Input of '%s' ended after %lld of %lld bytes: %s",
                 watch.path.constData(), qlonglong(watch.inputWritten), qlonglong(watch.input.size()), reason);
    closeFd(watch.fds[Input]);
    watch.input.clear();
}

void KSTProcessRunner::reap(Watch &watch)
{
    siginfo_t info{};
    if (waitid(P_PIDFD, id_t(watch.pidfd), &info, WEXITED | WNOHANG) < 0) {
        if (errno != ECHILD)
            return;
        // Reaped by someone else's waitpid(-1): the status is lost, but the child is gone, and its pidfd would
        // otherwise stay readable for ever.
        KST_LOG_WARN(KSTLogContextGeneral, watch.process.get(), "'%s' was reaped elsewhere; its status is unknown",
                     watch.path.constData());
        info.si_code = CLD_EXITED;
        info.si_status = -1;
    } else if (info.si_pid == 0) {
        return;
    }
    watch.exited = true;
    watch.ending = info.si_code == CLD_EXITED ? KSTProcessResult::Ending::Exited : KSTProcessResult::Ending::Signaled;
    watch.status = info.si_status;
    if (watch.fds[Input] >= 0)
        abandonInput(watch, "the process has exited");
    std::lock_guard lock(watch.process->m_mutex);
    watch.process->m_running = false;
    closeFd(watch.process->m_pidfd);
    watch.pidfd = -1;
}

void KSTProcessRunner::checkDeadlines(Watch &watch, Clock::time_point now)
{
    if (watch.launchError)
        return;
    if (!watch.timedOut && now >= watch.deadline) {
        watch.timedOut = true;
        if (!watch.exited) {
            KST_LOG_WARN(KSTLogContextGeneral, watch.process.get(), "'%s' timed out; terminating it",
                         watch.path.constData());
            watch.process->sendSignal(SIGTERM);
            watch.killAt = now + KillDelay;
        }
    }
    if (watch.timedOut && !watch.exited && now >= watch.killAt) {
        watch.process->sendSignal(SIGKILL);
        watch.killAt = Clock::time_point::max();
    }
}

bool KSTProcessRunner::isComplete(const Watch &watch) const
{
    if (watch.launchError)
        return true;
    if (!watch.exited)
        return false;
    // After a time-out a grandchild may hold the output open for ever: what has arrived is all there is.
    return watch.timedOut || (watch.fds[StandardOutput] < 0 && watch.fds[StandardError] < 0);
}

void KSTProcessRunner::finish(Watch &watch)
{
    for (int stream : {StandardOutput, StandardError}) {
        if (watch.fds[stream] >= 0)
            readFrom(watch, stream);
    }
    for (int &fd : watch.fds)
        closeFd(fd);

    KSTProcessResult result;
    result.ending = watch.ending;
    result.status = watch.status;
    result.launchError = watch.launchError;
    result.timedOut = watch.timedOut;
    if (watch.outputs[StandardOutput] == KSTProcess::Output::Collect)
        result.standardOutput = std::move(watch.collected[StandardOutput]);
    if (watch.outputs[StandardError] == KSTProcess::Output::Collect)
        result.standardError = std::move(watch.collected[StandardError]);

    KSTProcess &process = *watch.process;
    KSTProcess::TerminationHandler handler;
    {
        std::lock_guard lock(process.m_mutex);
        process.m_result = result;
        handler.swap(process.m_terminationHandler);
        // The handlers may hold the process; let them go so that it can be released.
        process.m_standardOutputHandler = nullptr;
        process.m_standardErrorHandler = nullptr;
        process.m_standardOutputReceiver = {};
    }
    for (auto &streamHandler : watch.handlers)
        streamHandler = nullptr;
    watch.outputReceiver = {};
    if (handler)
        handler(result);
    handler = nullptr;
    std::lock_guard lock(process.m_mutex);
    process.m_finished = true;
    process.m_finishedCondition.notify_all();
}
