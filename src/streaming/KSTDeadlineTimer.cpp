/*
 * A worker thread, started by the constructor, sleeps until the earliest deadline in a map of
 * pending actions and runs that action with the mutex released, while schedule() and cancel() edit
 * the map under the mutex. The destructor raises the stop flag, wakes the worker and joins it, so
 * entries not yet due never run.
 */
#include "streaming/KSTDeadlineTimer.h"

#include <algorithm>

KSTDeadlineTimer &KSTDeadlineTimer::shared()
{
    static KSTDeadlineTimer timer;
    return timer;
}

KSTDeadlineTimer::KSTDeadlineTimer()
    : m_thread([this] { run(); })
{
}

KSTDeadlineTimer::~KSTDeadlineTimer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

KSTDeadlineTimer::Id KSTDeadlineTimer::schedule(Clock::time_point deadline, std::function<void()> action)
{
    Id id;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextId++;
        m_entries.emplace(id, Entry{deadline, std::move(action)});
    }
    m_changed.notify_all();
    return id;
}

void KSTDeadlineTimer::cancel(Id id)
{
    std::function<void()> dropped; // destroyed outside the lock: it may own anything
    std::lock_guard lock(m_mutex);
    if (auto entry = m_entries.find(id); entry != m_entries.end()) {
        dropped = std::move(entry->second.action);
        m_entries.erase(entry);
    }
}

void KSTDeadlineTimer::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        // Few entries are ever pending at once (one per waiting request), so a scan beats an index.
        const auto earliest = std::min_element(m_entries.begin(), m_entries.end(), [](const auto &a, const auto &b) {
            return a.second.deadline < b.second.deadline;
        });
        if (earliest == m_entries.end()) {
            m_changed.wait(lock);
            continue;
        }
        if (const Clock::time_point deadline = earliest->second.deadline; Clock::now() < deadline) {
            // Wakes at the deadline or when schedule() notifies; either way the loop rescans, so a
            // newly added earlier entry is honoured.
            m_changed.wait_until(lock, deadline);
            continue;
        }
        std::function<void()> action = std::move(earliest->second.action);
        m_entries.erase(earliest);
        // Unlocked so that an action may itself call schedule() or cancel() without deadlocking on
        // the mutex.
        lock.unlock();
        action();
        action = nullptr;
        lock.lock();
    }
}
