#pragma once

#include <QtGlobal>

#include <functional>

// A monotonic clock in nanoseconds that moves only when the test says so.
class FakeClock final
{
public:
    quint64 now = 1'000'000'000;

    void advance(double seconds) { now += quint64(seconds * 1e9); }
    std::function<quint64()> function()
    {
        return [this] { return now; };
    }
};
