// Compares the process runner with bare posix_spawn + waitpid and a bare read loop, in the same run:
//   1. launch and reap /bin/true 500 times (target: runner / bare ≤ 1.5);
//   2. collect 256 MiB of a child's standard output (target: runner throughput / bare throughput ≥ 0.9).

#include "../BenchDryRun.h"
#include "util/KSTProcess.h"

#include <QByteArray>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The bare children receive this process's environment through posix_spawn's envp argument.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Launches = 500;
// 256 shifted left by 20 is 268,435,456 bytes. OutputCount holds that number as decimal text for
// head's -c argument.
constexpr qsizetype OutputBytes = qsizetype(256) << 20;
const QByteArray OutputCount = QByteArray::number(OutputBytes);

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// posix_spawn does no PATH search, so argv[0] must be an absolute path. Any failure ends the
// bench, so callers always get a valid pid.
pid_t spawn(char *const argv[], posix_spawn_file_actions_t *actions)
{
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], actions, nullptr, argv, environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    return pid;
}

double bareLaunches()
{
    char *argv[] = {const_cast<char *>("/bin/true"), nullptr};
    const auto start = Clock::now();
    for (int i = 0; i < Launches; ++i)
        waitpid(spawn(argv, nullptr), nullptr, 0);
    return secondsSince(start);
}

double runnerLaunches()
{
    const auto start = Clock::now();
    for (int i = 0; i < Launches; ++i) {
        auto process = KSTProcess::create("/bin/true");
        process->launch();
        process->waitUntilFinished();
    }
    return secondsSince(start);
}

double bareOutput()
{
    int ends[2];
    // O_CLOEXEC closes both original pipe ends in the child at exec. The dup2 action gives the
    // child a copy of the write end as fd 1, which keeps no close-on-exec flag.
    if (pipe2(ends, O_CLOEXEC) < 0)
        std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    char *argv[] = {const_cast<char *>("/usr/bin/head"), const_cast<char *>("-c"),
                    const_cast<char *>(OutputCount.constData()), const_cast<char *>("/dev/zero"), nullptr};
    const auto start = Clock::now();
    const pid_t pid = spawn(argv, &actions);
    // The parent's write end must be closed so read returns 0 once head exits; otherwise the loop
    // would wait on an open pipe forever.
    close(ends[1]);
    // The same work the runner does per chunk: read straight into the end of a growing buffer.
    QByteArray collected;
    for (;;) {
        const qsizetype used = collected.size();
        // Grows the buffer by 64 KiB, reads into the new tail, then trims it to what arrived. A
        // read of 4096 bytes leaves the size at used+4096. A result of 0 at end of file, or -1 on
        // error, trims back to the old size and ends the loop.
        collected.resize(used + 64 * 1024);
        const ssize_t got = read(ends[0], collected.data() + used, 64 * 1024);
        collected.resize(used + std::max<ssize_t>(got, 0));
        if (got <= 0)
            break;
    }
    // Timing stops only after the child is reaped, so the figure spans spawn to exit.
    waitpid(pid, nullptr, 0);
    const double seconds = secondsSince(start);
    close(ends[0]);
    posix_spawn_file_actions_destroy(&actions);
    // A short read is reported, but its time is still returned and printed.
    if (collected.size() != OutputBytes)
        std::fprintf(stderr, "bare loop read %lld bytes\n", qlonglong(collected.size()));
    return seconds;
}

double runnerOutput()
{
    const auto start = Clock::now();
    auto process = KSTProcess::create("/usr/bin/head", {"-c", QString::fromLatin1(OutputCount), "/dev/zero"});
    process->setStandardOutput(KSTProcess::Output::Collect);
    process->launch();
    const KSTProcessResult result = process->waitUntilFinished();
    const double seconds = secondsSince(start);
    if (result.standardOutput.size() != OutputBytes)
        std::fprintf(stderr, "runner read %lld bytes\n", qlonglong(result.standardOutput.size()));
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    KSTProcess::ignoreSigpipe();
    runnerLaunches(); // starts the runner's threads outside the measurement
    if (KSTBenchDryRun::requested(argc, argv))
        return 0;
    const double bareLaunch = bareLaunches();
    const double runnerLaunch = runnerLaunches();
    std::printf("launch and reap /bin/true x%d: bare %.3f s, runner %.3f s, ratio %.2f (target <= 1.5)\n", Launches,
                bareLaunch, runnerLaunch, runnerLaunch / bareLaunch);

    const double bareRead = bareOutput();
    const double runnerRead = runnerOutput();
    // With the same byte count on both sides, bare seconds over runner seconds equals runner MiB/s
    // over bare MiB/s. For example, 0.20 s bare against 0.25 s runner gives 0.80.
    const double mib = double(OutputBytes) / (1 << 20);
    std::printf(
        "collect %.0f MiB of stdout: bare %.0f MiB/s, runner %.0f MiB/s, throughput ratio %.2f (target >= 0.9)\n", mib,
        mib / bareRead, mib / runnerRead, bareRead / runnerRead);
    return 0;
}
