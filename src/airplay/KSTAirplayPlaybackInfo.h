#pragma once

#include <QVariant>
#include <QVariantMap>

#include <optional>

// Reads a receiver's answer to "/playback-info" (a property list, already decoded) into what the session acts on.
// Pure functions; any thread.
namespace KSTAirplayPlaybackInfo {

// What one answer tells.
struct Answer
{
    // The answer was a dictionary; anything else tells nothing, and `info` is empty.
    bool isDictionary = false;
    QVariantMap info;
    // "readyToPlay" is true and "position" a number: the receiver plays (or pauses) at `position`.
    std::optional<double> position;
    // The number "rate", read only with a position.
    std::optional<double> rate;
    // The number "duration", 0 when absent; read only with a rate.
    double duration = 0;
    // A dictionary that says the receiver is not ready: "readyToPlay" not true, or nothing at all. After it was
    // ready, playback ended.
    bool saysNotReady = false;
};

Answer parse(const std::optional<QVariant> &answer);

} // namespace KSTAirplayPlaybackInfo
