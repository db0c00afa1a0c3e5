#pragma once

#include <QtGlobal>

#include <optional>

// How a duration divides into the entries of a playlist on a grid of whole target durations. Every playlist of a
// presentation, the bounds of its segment numbers and the transcoder's runs count entries here, so they agree on
// which entry is the last. Pure functions; any thread.
namespace KSTHLSEntries {

// Playlists never list more entries than this; a longer one is answered 404.
inline constexpr quint64 MaximumCount = 1000000;

// Seconds: the one measure of "a tail too short to count". A tail past the grid shorter than this is folded into the
// entry before it instead of being listed on its own: streams seldom end together (an audio frame or a last picture
// outlasting the rest), and an entry this short plays next to nothing and, in whole seconds, would be listed as 0.
// The folded entry is still under target + ½, so it rounds to the target duration. The transcoder's runs follow the
// same count: every segment before the last listed one must come out whole, and the last takes in whatever the
// encoder cuts past it (the segmenting front-end cuts wherever pictures, or sound past the pictures, cross the grid,
// also for a tail folded here). The front-end's own 0.1 s is of another kind: how far sound may run past a boundary
// (an audio frame's length and the encoders' jitter) before it is cut for; it is smaller than this, so a tail
// listed on its own always has a segment cut for it.
inline constexpr double ShortestTail = 0.5;

// The number of entries: ceil(duration / targetDuration), one less when the last would be a tail shorter than
// ShortestTail (never below one for a duration above 0). None when the duration is not a finite number ≥ 0, the
// target duration is 0, or the count exceeds MaximumCount.
std::optional<quint64> count(double duration, quint64 targetDuration);
// Seconds from the last entry's start to the duration's end: the last entry's length, tail included.
double lastDuration(double duration, quint64 targetDuration, quint64 count);

} // namespace KSTHLSEntries
