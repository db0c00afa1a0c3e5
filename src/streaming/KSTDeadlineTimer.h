#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

// Runs actions at deadlines on one thread of its own, so waits with a time limit work whatever thread (or event
// loop) their owner has. Actions must be short: they run one after another.
class KSTDeadlineTimer final
{
public:
    using Clock = std::chrono::steady_clock;
    using Id = std::uint64_t;

    // The timer shared by every subtitle load operation.
    static KSTDeadlineTimer &shared();

    KSTDeadlineTimer();
    ~KSTDeadlineTimer(); // drops the actions not yet due
    KSTDeadlineTimer(const KSTDeadlineTimer &) = delete;
    KSTDeadlineTimer &operator=(const KSTDeadlineTimer &) = delete;

    Id schedule(Clock::time_point deadline, std::function<void()> action);
    // The action will not start after this returns; one already running is not waited for.
    void cancel(Id id);

private:
    struct Entry
    {
        Clock::time_point deadline;
        std::function<void()> action;
    };

    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Guarded by m_mutex.
    std::map<Id, Entry> m_entries;
    Id m_nextId = 1;
    bool m_stopping = false;

    std::thread m_thread; // last: starts once the members above exist
};
