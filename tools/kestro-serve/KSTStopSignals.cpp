/*
 * Installs one SIGINT and SIGTERM handler that writes the signal number as a single byte into a
 * non-blocking pipe. A socket notifier on the owning thread's event loop drains that pipe and
 * emits stopRequested once per byte. isValid is true only when the pipe, both handlers and the
 * notifier were all set up. The destructor puts both signals back to their default action.
 */
#include "KSTStopSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void writeSignalNumber(int signalNumber)
{
    // write can change errno; restoring it leaves the interrupted code's errno as it was.
    const int savedErrno = errno;
    const char byte = char(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

KSTStopSignals::KSTStopSignals(QObject *parent)
    : QObject(parent)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = writeSignalNumber;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0)
        return;
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        // The pipe is non-blocking, so this loop drains every queued signal and ends when read
        // finds nothing.
        while (::read(signalPipe[0], &byte, 1) == 1)
            emit stopRequested(int(byte));
    });
}

KSTStopSignals::~KSTStopSignals()
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}
