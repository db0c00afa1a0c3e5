#pragma once

// `BENCHMARK --dry-run`: the benchmark sets up as for its figures and ends with 0 just before its first measured run:
// its clip or input made (or read from the cache), the server, peer, session, window or process it measures opened
// or started. Where it measures several things in turn, the first one's set-up is done. A benchmark that needs what
// the machine lacks skips as it does in a full run. The suite's start check runs every benchmark so.

#include <cstring>

namespace KSTBenchDryRun {

inline bool requested(int argc, char **argv)
{
    return argc > 1 && std::strcmp(argv[1], "--dry-run") == 0;
}

} // namespace KSTBenchDryRun
