// Test helper: kst_process_helper <mode> [arguments]
//   state                 print open descriptors, where stdin points, signal mask and dispositions, parent pid
//   sleep <s>             sleep, then exit 0
//   read                  read standard input to its end, print "read <bytes>"
//   exit <n>              exit with status n at once (without reading standard input)
//   crash                 abort (SIGABRT)
//   ignore-term <s>       ignore SIGTERM, print "ready", sleep
//   grandchild <s> [hang] fork a grandchild that keeps stdout open for s seconds, print "grandchild <pid>",
//                         then exit 0, or with "hang" sleep s seconds too
//   stderr <text> <n>     write text to standard error, exit n
//   write <bytes>         write that many bytes of 'x' to standard output

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace {

std::string statusField(const char *name)
{
    FILE *status = std::fopen("/proc/self/status", "r");
    char line[256];
    std::string value;
    while (status && std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, name, std::strlen(name)) == 0 && line[std::strlen(name)] == ':') {
            value = line + std::strlen(name) + 1;
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of("\n") + 1);
        }
    }
    if (status)
        std::fclose(status);
    return value;
}

int printState()
{
    // Descriptors first, before this program opens anything of its own.
    std::string fds;
    if (DIR *dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (const dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
                continue;
            fds += std::string(fds.empty() ? "" : " ") + entry->d_name;
        }
        closedir(dir);
    }
    char stdinTarget[256] = {};
    readlink("/proc/self/fd/0", stdinTarget, sizeof stdinTarget - 1);
    std::printf("fds %s\nstdin %s\nblocked %s\nignored %s\ncaught %s\nppid %d\n", fds.c_str(), stdinTarget,
                statusField("SigBlk").c_str(), statusField("SigIgn").c_str(), statusField("SigCgt").c_str(),
                int(getppid()));
    return 0;
}

void sleepSeconds(const char *text)
{
    for (int left = std::atoi(text); left > 0; --left)
        sleep(1);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const char *first = argc > 2 ? argv[2] : "0";
    if (mode == "state")
        return printState();
    if (mode == "sleep") {
        sleepSeconds(first);
        return 0;
    }
    if (mode == "read") {
        char buffer[65536];
        long long total = 0;
        ssize_t got;
        while ((got = read(0, buffer, sizeof buffer)) > 0)
            total += got;
        std::printf("read %lld\n", total);
        return 0;
    }
    if (mode == "exit")
        return std::atoi(first);
    if (mode == "crash")
        std::abort();
    if (mode == "ignore-term") {
        std::signal(SIGTERM, SIG_IGN);
        std::printf("ready\n");
        std::fflush(stdout);
        sleepSeconds(first);
        return 0;
    }
    if (mode == "grandchild") {
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            sleepSeconds(first);
            _exit(0);
        }
        std::printf("grandchild %d\n", int(pid));
        std::fflush(stdout);
        if (argc > 3 && std::string(argv[3]) == "hang")
            sleepSeconds(first);
        return 0;
    }
    if (mode == "stderr") {
        std::fputs(first, stderr);
        return argc > 3 ? std::atoi(argv[3]) : 0;
    }
    if (mode == "write") {
        const std::string block(65536, 'x');
        for (long long left = std::atoll(first); left > 0; left -= static_cast<long long>(block.size()))
            fwrite(block.data(), 1, size_t(std::min<long long>(left, static_cast<long long>(block.size()))), stdout);
        return 0;
    }
    std::fprintf(stderr, "unknown mode '%s'\n", mode.c_str());
    return 64;
}
