#pragma once

#include <QtGlobal>

#include <optional>

// How a duration divides into the entries of a playlist on a grid of whole target durations. Every playlist of a
// presentation, the bounds of its segment numbers and the transcoder's runs count entries here, so they agree on
// which entry is the last. Pure functions; any thread.
namespace KSTHLSEntries {

// Playlists never list more entries than this; a longer one is answered 404.
inline constexpr quint64 MaximumCount = 1000000;

// Seconds. A tail past the grid shorter than this is folded into the entry before it instead of being listed on its
// own: streams seldom end together (an audio frame or a last picture outlasting the rest), the encoder cuts only at
// pictures and makes no segment for such a tail, and an entry of a few milliseconds plays nothing. Under half a
// second, so the longer last entry still rounds to the target duration.
inline constexpr double ShortestTail = 0.25;

// The number of entries: ceil(duration / targetDuration), one less when the last would be a tail shorter than
// ShortestTail (never below one for a duration above 0). None when the duration is not a finite number ≥ 0, the
// target duration is 0, or the count exceeds MaximumCount.
std::optional<quint64> count(double duration, quint64 targetDuration);
// Seconds from the last entry's start to the duration's end: the last entry's length, tail included.
double lastDuration(double duration, quint64 targetDuration, quint64 count);

} // namespace KSTHLSEntries
