// Compares the segmenting front-end with stock ffmpeg writing the same transport stream to standard output (the same
// arguments without the segmenting options, with the flags the front-end adds), both drained by one reader here.
// For 60 s and 600 s 1280x720 H.264 + AAC clips, in transcode and in stream-copy mode, runs alternate three times
// and medians are compared:
//   wall time ratio (target <= 1.03), CPU time ratio (front-end plus child against stock),
//   the front-end's own peak RSS against stock ffmpeg's, and the front-end's peak RSS at 600 s against 60 s
//   (target within 5%).
// Clips are made once into the build tree's benchdata folder. Measure a build configured with -DKST_SANITIZE=OFF:
// the sanitizers' own costs would swamp the front-end's. An argument picks the figures whose name ("60 s copy")
// contains it.

#include "../BenchDryRun.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The process's environment, copied into each child's environment below.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kStock = "/usr/bin/ffmpeg";
// KST_TOOLS_DIR is fixed when the bench is compiled, so the front-end is looked for in the build
// tree.
const std::string kFrontEnd = std::string(KST_TOOLS_DIR) + "/ffmpeg";
const std::string kDataDir = KST_BENCH_DATA_DIR;
constexpr int kRounds = 3;

struct Measured
{
    double wallSeconds = 0;
    double cpuSeconds = 0; // the process and every child it reaped
    long peakRssKiB = 0;   // the process alone (front-end: its own report)
    std::size_t outputBytes = 0;
    // -1 until a run has been waited for. After that it holds the exit code, or 128 plus the
    // signal number.
    int status = -1;
};

// The pointers point into the strings of `arguments`, which must outlive the result and must not
// change size. The trailing nullptr is the terminator that posix_spawn expects.
std::vector<char *> argvOf(std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return argv;
}

// Runs the command with its output and error drained here; the front-end reports its own peak RSS on stderr.
Measured measure(std::vector<std::string> command, bool frontEnd)
{
    int out[2], err[2];
    // O_CLOEXEC keeps the parent's read ends out of the child. The dup2 copies onto 1 and 2 do not
    // carry close-on-exec, so those two do reach the child.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Standard input comes from /dev/null, so the child can never wait on the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> environment;
    for (char **e = environ; *e; ++e)
        environment.emplace_back(*e);
    // This is added to every child's environment, stock runs and clip making included.
    environment.emplace_back("KESTRO_SEGMENTER_REPORT_RSS=1");
    std::vector<char *> argv = argvOf(command);
    std::vector<char *> envp = argvOf(environment);

    // Wall time starts before the spawn, so it includes starting the process.
    const auto start = Clock::now();
    pid_t pid = -1;
    // posix_spawn does no PATH lookup, so argv[0] must be a full path, as kStock and kFrontEnd
    // are.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    // The parent must close its copies of the write ends. Otherwise read would never return 0 when
    // the child exits, and the loop below would never end.
    close(out[1]);
    close(err[1]);
    Measured measured;
    std::string errorText;
    std::vector<char> buffer(1 << 16);
    // Both pipes are polled together, so neither can fill up and stall the child while the other
    // is being read.
    std::array<pollfd, 2> fds{{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        // An interrupted poll is retried; any other poll error leaves the loop.
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            break;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            const ssize_t got = read(fds[i].fd, buffer.data(), buffer.size());
            // 0 is end of file, and a negative value is an error. Either way the descriptor is
            // closed and marked -1, and the loop ends when both are marked.
            if (got <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
            } else if (i == 0) {
                // Standard output is only counted; its bytes are dropped.
                measured.outputBytes += std::size_t(got);
            } else {
                errorText.append(buffer.data(), std::size_t(got));
            }
        }
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    measured.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    // For example, a child killed by SIGKILL (9) is recorded as 137.
    measured.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Seconds and microseconds are summed separately. For example, user 1.6 s plus system 0.5 s
    // gives 1 + 600000/1e6 + 500000/1e6 = 2.1.
    measured.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // On Linux, ru_maxrss is in KiB.
    measured.peakRssKiB = usage.ru_maxrss;
    if (frontEnd) {
        const std::size_t at = errorText.find("peak RSS ");
        // The 9 skips the "peak RSS " prefix, and atol stops at the first non-digit, so "peak RSS
        // 51234 KiB" gives 51234. -1 marks a missing report and goes into the median as is.
        measured.peakRssKiB = at == std::string::npos ? -1 : std::atol(errorText.c_str() + at + 9);
    }
    // A failed run still returns its figures. Only the message with the child's captured stderr
    // sets it apart.
    if (measured.status != 0)
        std::fprintf(stderr, "%s exited with %d: %s\n", command[0].c_str(), measured.status, errorText.c_str());
    return measured;
}

std::string makeClip(int seconds)
{
    // The duration is in the name, so the 60 s and 600 s clips sit side by side and each is made
    // once.
    const std::string path = kDataDir + "/h264-aac-720p-" + std::to_string(seconds) + "s.mkv";
    struct stat info
    {};
    if (stat(path.c_str(), &info) == 0)
        return path;
    std::fprintf(stderr, "making %s once…\n", path.c_str());
    std::filesystem::create_directories(kDataDir);
    const std::string duration = std::to_string(seconds);
    // With 25 fps, -g 50 puts a keyframe every 2 s.
    std::vector<std::string> command = {kStock,
                                        "-hide_banner",
                                        "-nostdin",
                                        "-loglevel",
                                        "error",
                                        "-y",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "testsrc2=size=1280x720:rate=25:duration=" + duration,
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "sine=frequency=440:sample_rate=48000:duration=" + duration,
                                        "-c:v",
                                        "libx264",
                                        "-preset",
                                        "veryfast",
                                        "-g",
                                        "50",
                                        "-bf",
                                        "2",
                                        "-c:a",
                                        "aac",
                                        path + ".part.mkv"};
    // The clip is made under a .part name and renamed only after success, so a run cut short
    // leaves nothing to be reused.
    if (measure(command, false).status != 0 || std::rename((path + ".part.mkv").c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "cannot make %s\n", path.c_str());
        std::exit(1);
    }
    return path;
}

std::vector<std::string> segmentingCommand(const std::string &program, const std::string &movie, bool copy,
                                           bool withOptions)
{
    std::vector<std::string> c = {program, "-hide_banner", "-nostdin", "-nostats", "-loglevel", "warning"};
    // The segmenting options are given to the front-end only.
    if (withOptions)
        c.insert(c.end(), {"--segment-length", "5", "--segment-offset", "0"});
    // The file: prefix makes ffmpeg read the path through its file protocol, even if the path
    // contains a colon.
    c.insert(c.end(), {"-i", "file:" + movie, "-f", "mpegts"});
    if (copy) {
        if (withOptions)
            c.insert(c.end(), {"--segment-iframe-only", "0"});
        // Copy mode keeps the H.264 stream as is and converts it to Annex B, the form MPEG-TS
        // carries.
        c.insert(c.end(), {"-c:v", "copy", "-vbsf", "h264_mp4toannexb", "-map", "0:0"});
    } else {
        // The forced-keyframe expression fires at t = 0, 5, 10 and so on, matching the 5-second
        // segment length.
        c.insert(c.end(),
                 {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "20", "-force_key_frames",
                  "expr:gte(t,n_forced*5)", "-forced-idr", "1", "-pix_fmt", "yuv420p", "-map", "0:0", "-s",
                  "1280x720"});
    }
    c.insert(c.end(),
             {"-c:a", "libmp3lame", "-ac", "2", "-aq", "4", "-matrix_encoding", "dplii", "-ar", "48000", "-async", "1",
              "-map", "0:1"});
    // The stock command gets these muxer flags in place of the segmenting options.
    if (!withOptions)
        c.insert(
            c.end(),
            {"-muxdelay", "0.7", "-avoid_negative_ts", "disabled", "-output_ts_offset", "0", "-flush_packets", "0"});
    // pipe:1 is standard output, which measure drains.
    c.push_back("pipe:1");
    return c;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // With kRounds = 3, index 1 is the middle value.
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const bool dryRun = KSTBenchDryRun::requested(argc, argv);
    // An empty string is found in every name, so with no argument every figure runs.
    const std::string only = argc > 1 && !dryRun ? argv[1] : "";
    std::map<int, double> frontEndRss;
    for (int seconds : {60, 600}) {
        const auto nameOf = [seconds](bool copy) {
            return std::to_string(seconds) + (copy ? " s copy" : " s transcode");
        };
        // A duration is skipped, clip making included, when neither of its names matches. For
        // example, "600 s copy" never makes the 60-s clip.
        if (nameOf(false).find(only) == std::string::npos && nameOf(true).find(only) == std::string::npos)
            continue;
        const std::string movie = makeClip(seconds);
        // A dry run returns after the first selected clip exists, before anything is measured.
        if (dryRun)
            return 0;
        for (bool copy : {false, true}) {
            if (nameOf(copy).find(only) == std::string::npos)
                continue;
            std::vector<double> ourWall, stockWall, ourCpu, stockCpu, ourRss, stockRss;
            for (int round = 0; round < kRounds; ++round) {
                const Measured ours = measure(segmentingCommand(kFrontEnd, movie, copy, true), true);
                const Measured stock = measure(segmentingCommand(kStock, movie, copy, false), false);
                ourWall.push_back(ours.wallSeconds);
                stockWall.push_back(stock.wallSeconds);
                ourCpu.push_back(ours.cpuSeconds);
                stockCpu.push_back(stock.cpuSeconds);
                // A -1 from a missing front-end report is kept as is.
                ourRss.push_back(double(ours.peakRssKiB));
                stockRss.push_back(double(stock.peakRssKiB));
            }
            std::printf("%4d s %-9s: wall %.2f s against %.2f s, ratio %.3f (target <= 1.03); CPU %.2f s against "
                        "%.2f s, ratio %.3f; front-end peak RSS %.0f KiB, stock ffmpeg %.0f KiB, ratio %.3f\n",
                        seconds, copy ? "copy" : "transcode", median(ourWall), median(stockWall),
                        median(ourWall) / median(stockWall), median(ourCpu), median(stockCpu),
                        median(ourCpu) / median(stockCpu), median(ourRss), median(stockRss),
                        median(ourRss) / median(stockRss));
            // Flushing shows each line while the later, longer figures run, even when stdout is
            // piped.
            std::fflush(stdout);
            // Only copy mode's front-end RSS feeds the 600-against-60 comparison.
            if (copy)
                frontEndRss[seconds] = median(ourRss);
        }
    }
    // Both durations must have run in copy mode; a filter that picks one leaves this line out.
    if (frontEndRss.size() == 2)
        std::printf("front-end peak RSS, copy mode, 600 s against 60 s: ratio %.3f (target <= 1.05)\n",
                    frontEndRss[600] / frontEndRss[60]);
    return 0;
}
