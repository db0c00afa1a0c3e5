/*
 * count() divides the duration by the target, rounds up and folds a short tail into the entry
 * before it; lastDuration() measures that last entry.
 */
#include "streaming/KSTHLSEntries.h"

#include <cmath>

namespace KSTHLSEntries {

std::optional<quint64> count(double duration, quint64 targetDuration)
{
    if (!std::isfinite(duration) || duration < 0 || targetDuration == 0)
        return std::nullopt;
    const double target = double(targetDuration);
    double entries = std::ceil(duration / target);
    // Example: 20.3 s at target 10 gives ceil 3, but the tail 20.3 − 20 = 0.3 is under 0.5, so 2
    // entries, the last 10.3 s.
    if (entries > 1 && duration - target * (entries - 1) < ShortestTail)
        entries -= 1;
    if (entries > double(MaximumCount))
        return std::nullopt;
    return static_cast<quint64>(entries);
}

double lastDuration(double duration, quint64 targetDuration, quint64 count)
{
    return count == 0 ? 0 : duration - double(targetDuration) * double(count - 1);
}

} // namespace KSTHLSEntries
