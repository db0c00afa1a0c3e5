#pragma once

// What the transcoder and the segmenting encoder front-end (installed as "ffmpeg" in the tools folder) agree on:
// the options that ask the front-end to segment its output, and the separator it writes between segments on
// standard output. Plain C++ without Qt, as the front-end has none. Constants only.

#include <string_view>

namespace KSTSegmentStream {

// Segment length in seconds.
inline constexpr std::string_view LengthOption = "--segment-length";
// Where the first segment starts in the movie, in seconds; segments follow on the grid offset + n × length.
inline constexpr std::string_view OffsetOption = "--segment-offset";
// 1 (the default): a segment starts only at a key frame; 0 (stream copy): at the first picture past its boundary.
inline constexpr std::string_view IFrameOnlyOption = "--segment-iframe-only";
// The 27 bytes, without a line end, between two consecutive segments.
inline constexpr std::string_view Separator = "-------SEGMENT-BREAK-------";

} // namespace KSTSegmentStream
