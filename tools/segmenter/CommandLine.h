#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kst::segmenter {

// Where the front-end cuts: boundaries at 90 kHz ticks, the first one ending the run's first segment.
//
// How a restart meets the grid. A run started at offset O (the transcoder's restart at segment O / L) must make
// segment O / L as a run from 0 makes it: the same pictures and the same span of audio. Every run stamps movie
// time + 1.4 s and the transcoding encoder keeps the pictures' own times (its clock is 90 kHz), so pictures and
// boundaries carry the same timestamps in every run; the muxer writes one audio frame per PES, so audio falls in
// front of or behind a cut by its own timestamp, not by where a gathered PES happened to be flushed (frames smaller
// than one transport packet's payload, as silence encodes to, are still gathered, for up to 0.35 s). A restarted
// run's grid starts at O itself, and everything in front of the first picture that reaches O is dropped: it is the
// tail of the previous segment, which an earlier run made. The run's leading tables stay, so the segment still
// opens with SDT, PAT and PMT.
// - Transcoded video (key frames only): the input seek decodes from O and the encoder's first picture, a key frame,
//   is the picture at O; its forced key frames fall on O + n·L, the boundaries of a run from 0. What is dropped is
//   the audio that sorts in front of that picture.
// - Stream copy: ffmpeg starts copying at the key frame before O, up to one key-frame interval early; those
//   pictures are dropped with the audio in front of the picture at O. Like every copied segment after a run's
//   first, the segment then starts with the pictures that follow a key frame, not with one, unless a key picture
//   is shown at O: then it opens the segment.
// Audio is encoded anew from O, so its frames may sit up to one frame off those of a run from 0. Where the audio
// outlasts the pictures and none reaches O, the first audio that reaches O takes the picture's place.
struct SegmentGrid
{
    std::int64_t firstBoundary = 0; // start of the run's second segment (of its first when its lead is dropped)
    std::int64_t step = 0;          // segment length
    bool keyFramesOnly = true;      // cut only in front of random-access pictures
    // The run restarts at firstBoundary: what comes before that boundary is dropped (see above).
    bool dropsLead = false;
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
