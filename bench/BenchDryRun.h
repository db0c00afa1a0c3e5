#pragma once

// `BENCHMARK --dry-run`: the benchmark sets up as for its figures (its application object, settings and defaults)
// and ends there with 0, before it makes data or measures anything. The suite's start check runs every benchmark so.

#include <cstring>

namespace KSTBenchDryRun {

inline bool requested(int argc, char **argv)
{
    return argc > 1 && std::strcmp(argv[1], "--dry-run") == 0;
}

} // namespace KSTBenchDryRun
