#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kst::segmenter {

// Where the front-end cuts: boundaries at 90 kHz ticks, the first one ending the run's first segment.
struct SegmentGrid
{
    std::int64_t firstBoundary = 0; // start of the run's second segment
    std::int64_t step = 0;          // segment length
    bool keyFramesOnly = true;      // cut only in front of random-access pictures
};

// What main() does with its arguments: run the stock binary unchanged, or run it as a child and cut its output.
struct Invocation
{
    bool segmenting = false;
    SegmentGrid grid;
    std::vector<std::string> childArguments; // without argv[0]
};

struct ParsedCommandLine
{
    Invocation invocation;
    std::string error; // non-empty: a usage error, nothing may be started
};

// Removes the three segmenting options, checks their values and rewrites the rest of the command so that the stock
// binary writes the stream the cutter expects (timestamps on a fixed 1.4 s origin, bounded lavfi inputs, subtitles
// shifted to the movie's time). Without the options the arguments pass unchanged.
ParsedCommandLine parseCommandLine(const std::vector<std::string> &arguments);

// Rewrites a "subtitles=…:ss=X" video filter chain as setpts shifts around the subtitles filter, which stock ffmpeg
// lacks the option for. Returns false when the ss value is not a decimal number of seconds.
bool rewriteSubtitleStart(std::string &filterChain);

} // namespace kst::segmenter
