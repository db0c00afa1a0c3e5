#pragma once

#include <QtGlobal>

// Times one piece of work on the monotonic clock: start once, stop once, then read. Misuse (a second start,
// stop before start, reading before both) is an internal inconsistency and raises.
class NVStopwatch final
{
public:
    void start();
    void stop();
    double elapsedSeconds() const;

    // The monotonic clock in nanoseconds (never 0 on a running system).
    static quint64 currentTicks();
    // (end − start) in unsigned 64-bit arithmetic, in seconds.
    static double secondsBetweenStartTime(quint64 start, quint64 end);

private:
    quint64 m_start = 0; // 0: not taken yet
    quint64 m_end = 0;
};
