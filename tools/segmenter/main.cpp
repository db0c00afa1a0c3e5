// "ffmpeg" of the tools folder: Debian's ffmpeg plus the segmenting options the streaming code relies on.
#include "CommandLine.h"
#include "SegmentingRun.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kDefaultStockPath = "/usr/bin/ffmpeg";
constexpr int kUsageError = 2;
constexpr int kCannotRun = 127;

void reportPeakMemory()
{
    if (!std::getenv("KESTRO_SEGMENTER_REPORT_RSS"))
        return;
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        std::fprintf(stderr, "kestro-segmenter: peak RSS %ld KiB\n", usage.ru_maxrss);
}

} // namespace

int main(int argc, char **argv)
{
    const char *configured = std::getenv("KESTRO_STOCK_FFMPEG");
    const std::string stockPath = configured && *configured ? configured : kDefaultStockPath;
    const std::vector<std::string> arguments(argv + 1, argv + argc);

    const kst::segmenter::ParsedCommandLine parsed = kst::segmenter::parseCommandLine(arguments);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "kestro-segmenter: %s\n", parsed.error.c_str());
        return kUsageError;
    }
    if (!parsed.invocation.segmenting) {
        // Everything that is not a segmenting run is the stock tool itself, byte for byte.
        argv[0] = const_cast<char *>(stockPath.c_str());
        execv(stockPath.c_str(), argv);
        std::fprintf(stderr, "kestro-segmenter: cannot run %s: %s\n", stockPath.c_str(), std::strerror(errno));
        return kCannotRun;
    }
    const kst::segmenter::ChildEnd end = kst::segmenter::runSegmenting(stockPath, parsed.invocation);
    reportPeakMemory();
    kst::segmenter::endLike(end);
}
