/*
 * Times one interval on CLOCK_MONOTONIC in nanoseconds. A 0 in m_start or m_end marks a reading
 * not yet taken, which is how the asserts catch calls made out of order.
 */
#include "util/NVStopwatch.h"

#include "util/KSTError.h"
#include "util/KSTInternalInconsistencyException.h"

#include <time.h>

quint64 NVStopwatch::currentTicks()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are scaled to nanoseconds and the remainder added: 2 s and 500 ns give 2000000500.
    return quint64(now.tv_sec) * 1000000000u + quint64(now.tv_nsec);
}

double NVStopwatch::secondsBetweenStartTime(quint64 start, quint64 end)
{
    // The difference is taken before conversion, so 1500000000 ticks give 1.5 seconds.
    return double(end - start) * 1e-9;
}

void NVStopwatch::start()
{
    KST_ASSERT(m_start == 0, "start should be called once");
    KST_ASSERT(m_end == 0, "start should be called before stop");
    m_start = currentTicks();
}

void NVStopwatch::stop()
{
    KST_ASSERT(m_start != 0, "start should be called before stop");
    KST_ASSERT(m_end == 0, "stop should be called once");
    m_end = currentTicks();
}

double NVStopwatch::elapsedSeconds() const
{
    KST_ASSERT(m_start != 0, "start should be called before elapsedSeconds", 0.0);
    KST_ASSERT(m_end != 0, "stop should be called before elapsedSeconds", 0.0);
    return secondsBetweenStartTime(m_start, m_end);
}
