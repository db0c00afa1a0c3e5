#include "SegmentingRun.h"

#include "TransportStreamCutter.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kst::segmenter {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 64 * 1024;
// ffmpeg writes 32 KiB at a time: with the default 64 KiB pipe it stops at every other write until this process has
// been scheduled, read, cut and written on. A pipe of many reads lets it run ahead instead (a fifth fewer context
// switches and about 40 ms less for 77 MB, nearly all of what this process added to stock ffmpeg's wall time).
constexpr int kChildPipeSize = 1024 * 1024;
constexpr std::chrono::milliseconds kKillDelay{2000};
constexpr int kCannotRun = 127;

void warn(const char *message)
{
    std::fprintf(stderr, "kestro-segmenter: %s\n", message);
}

// Standard output, written without blocking the loop: a blocked write would leave signals unanswered.
// Setting O_NONBLOCK on descriptor 1 would change it for everyone sharing it (the child's stderr may be the same
// pipe), so a pipe is opened again through /proc as a description of our own; a socket takes MSG_DONTWAIT.
struct Output
{
    enum class Kind { NonBlocking, Socket, Other } kind = Kind::Other;
    int fd = STDOUT_FILENO;
};

Output openOutput()
{
    struct stat info
    {};
    if (fstat(STDOUT_FILENO, &info) != 0)
        return {};
    if (S_ISSOCK(info.st_mode))
        return {Output::Kind::Socket, STDOUT_FILENO};
    if (S_ISFIFO(info.st_mode)) {
        const int fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            return {Output::Kind::NonBlocking, fd};
    }
    return {};
}

class Run final
{
public:
    explicit Run(const Invocation &invocation)
        : m_cutter(invocation.grid, warn)
        , m_out(openOutput())
    {
        m_readBuffer.resize(kReadSize);
        m_output.reserve(kReadSize + 4096);
    }

    ~Run()
    {
        for (int fd : {m_signalFd, m_childOutput, m_out.fd != STDOUT_FILENO ? m_out.fd : -1})
            if (fd >= 0)
                close(fd);
    }

    ChildEnd execute(const std::string &stockPath, const std::vector<std::string> &arguments)
    {
        if (!start(stockPath, arguments))
            return {kCannotRun, 0};
        while (!m_childEnd || m_childOutput >= 0 || m_written < m_output.size())
            step();
        return *m_childEnd;
    }

private:
    bool start(const std::string &stockPath, const std::vector<std::string> &arguments);
    void step();
    void handleSignals();
    void readChild();
    void writeOutput();
    void stopChild();
    void reap();

    TransportStreamCutter m_cutter;
    const Output m_out;
    std::vector<std::uint8_t> m_readBuffer;
    std::vector<std::uint8_t> m_output; // cut bytes not yet written, from m_written on
    std::size_t m_written = 0;
    bool m_outputOpen = true; // false once the reader is gone or the run is being ended

    pid_t m_child = -1;
    int m_childOutput = -1;
    int m_signalFd = -1;
    std::optional<ChildEnd> m_childEnd;
    std::optional<Clock::time_point> m_killAt;
};

bool Run::start(const std::string &stockPath, const std::vector<std::string> &arguments)
{
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&handled, signal);
    sigset_t previousMask;
    sigprocmask(SIG_BLOCK, &handled, &previousMask);
    m_signalFd = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    // A reader going away must be an EPIPE to handle, not a signal that kills this process with the child running.
    struct sigaction ignore
    {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousPipe
    {};
    sigaction(SIGPIPE, &ignore, &previousPipe);

    int output[2];
    int execError[2];
    if (m_signalFd < 0 || pipe2(output, O_CLOEXEC) != 0 || pipe2(execError, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "kestro-segmenter: cannot set up the run: %s\n", std::strerror(errno));
        return false;
    }
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(stockPath.c_str()));
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    const pid_t parent = getpid();
    m_child = fork();
    if (m_child == 0) {
        // Only async-signal-safe calls from here on. The child must not outlive this process: safe to ask for here
        // because this process has a single thread.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(kCannotRun);
        dup2(output[1], STDOUT_FILENO);
        sigaction(SIGPIPE, &previousPipe, nullptr);
        sigprocmask(SIG_SETMASK, &previousMask, nullptr);
        execv(argv[0], argv.data());
        const int error = errno;
        [[maybe_unused]] ssize_t ignored = write(execError[1], &error, sizeof error);
        _exit(kCannotRun);
    }
    close(output[1]);
    close(execError[1]);
    if (m_child < 0) {
        std::fprintf(stderr, "kestro-segmenter: cannot start %s: %s\n", stockPath.c_str(), std::strerror(errno));
        close(output[0]);
        close(execError[0]);
        return false;
    }
    m_childOutput = output[0];
    // Best effort: the user's share of pipe memory may be spent, and the default pipe still works.
    fcntl(m_childOutput, F_SETPIPE_SZ, kChildPipeSize);
    int error = 0;
    ssize_t got;
    do {
        got = read(execError[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(execError[0]);
    if (got == sizeof error) {
        std::fprintf(stderr, "kestro-segmenter: cannot run %s: %s\n", stockPath.c_str(), std::strerror(error));
        waitpid(m_child, nullptr, 0);
        return false;
    }
    return true;
}

void Run::step()
{
    const bool outputPending = m_written < m_output.size();
    pollfd fds[3] = {{m_signalFd, POLLIN, 0}, {m_out.fd, 0, 0}, {-1, POLLIN, 0}};
    // Watched even while idle, so a reader that goes away ends the child before it produces more.
    if (m_outputOpen)
        fds[1].events = outputPending ? POLLOUT : 0;
    else
        fds[1].fd = -1;
    // Nothing more is read until the last read is written: the pipe, not this process, holds the backlog.
    if (m_childOutput >= 0 && !outputPending)
        fds[2].fd = m_childOutput;
    int timeout = -1;
    if (m_killAt)
        timeout =
            int(std::max<long>(0, std::chrono::ceil<std::chrono::milliseconds>(*m_killAt - Clock::now()).count()));
    if (poll(fds, 3, timeout) < 0 && errno != EINTR) {
        std::fprintf(stderr, "kestro-segmenter: poll failed: %s\n", std::strerror(errno));
        stopChild();
    }
    if (m_killAt && Clock::now() >= *m_killAt) {
        m_killAt.reset();
        if (!m_childEnd)
            kill(m_child, SIGKILL);
    }
    if (fds[0].revents)
        handleSignals();
    if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))
        stopChild();
    else if (fds[1].revents & POLLOUT)
        writeOutput();
    if (fds[2].revents && m_childOutput >= 0)
        readChild();
}

void Run::handleSignals()
{
    signalfd_siginfo info;
    while (read(m_signalFd, &info, sizeof info) == sizeof info) {
        switch (info.ssi_signo) {
        case SIGCHLD:
            reap();
            break;
        case SIGINT:
            // ffmpeg finishes its output cleanly on SIGINT; keep cutting it to the end.
            if (!m_childEnd)
                kill(m_child, SIGINT);
            break;
        default:
            stopChild();
        }
    }
}

void Run::reap()
{
    int status = 0;
    if (m_childEnd || waitpid(m_child, &status, WNOHANG) != m_child)
        return;
    if (WIFSIGNALED(status))
        m_childEnd = ChildEnd{0, WTERMSIG(status)};
    else
        m_childEnd = ChildEnd{WEXITSTATUS(status), 0};
}

void Run::readChild()
{
    const ssize_t got = read(m_childOutput, m_readBuffer.data(), m_readBuffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    m_output.clear();
    m_written = 0;
    if (got > 0) {
        m_cutter.feed(m_readBuffer.data(), std::size_t(got), m_output);
        return;
    }
    m_cutter.finish(m_output);
    close(m_childOutput);
    m_childOutput = -1;
}

void Run::writeOutput()
{
    const std::uint8_t *data = m_output.data() + m_written;
    const std::size_t size = m_output.size() - m_written;
    const ssize_t done = m_out.kind == Output::Kind::Socket ? send(m_out.fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                                            : write(m_out.fd, data, size);
    if (done >= 0) {
        m_written += std::size_t(done);
        return;
    }
    if (errno == EINTR || errno == EAGAIN)
        return;
    if (errno != EPIPE)
        std::fprintf(stderr, "kestro-segmenter: cannot write the output: %s\n", std::strerror(errno));
    stopChild();
}

// Ends the run: the child is asked to stop, and whatever it still writes has nowhere to go.
void Run::stopChild()
{
    m_outputOpen = false;
    m_output.clear();
    m_written = 0;
    if (m_childOutput >= 0) {
        close(m_childOutput);
        m_childOutput = -1;
    }
    if (!m_childEnd && !m_killAt) {
        kill(m_child, SIGTERM);
        m_killAt = Clock::now() + kKillDelay;
    }
}

} // namespace

ChildEnd runSegmenting(const std::string &stockPath, const Invocation &invocation)
{
    Run run(invocation);
    return run.execute(stockPath, invocation.childArguments);
}

void endLike(const ChildEnd &end)
{
    std::fflush(nullptr);
    if (end.signal != 0) {
        signal(end.signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, end.signal);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        raise(end.signal);
        _exit(128 + end.signal);
    }
    _exit(end.exitStatus);
}

} // namespace kst::segmenter
