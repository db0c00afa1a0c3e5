#pragma once

#include "streaming/KSTDeadlineTimer.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

// Who waits for "the cues before t" of one track, and up to which time the cues are known. Not thread-safe:
// its owner's lock guards every call, and handlers answered by the cues run on the calling thread with that
// lock held. A time limit fires on the shared deadline thread without the owner's lock; a flag per handler
// lets exactly one of the two paths answer it.
class KSTCueWaitList final
{
public:
    enum class Answer {
        CuesKnown, // every cue before the time is known
        TimeLimit, // the limit passed first; the cues known so far are all there is
    };
    using Handler = std::function<void(Answer)>;

    KSTCueWaitList() = default;
    ~KSTCueWaitList(); // the owner has answered every handler (completeAll) before
    KSTCueWaitList(const KSTCueWaitList &) = delete;
    KSTCueWaitList &operator=(const KSTCueWaitList &) = delete;

    // The handler is called exactly once: at once when the cues before time are known already, else as soon as
    // they are, or when the limit (if any) passes. A NaN time waits for the end of the track.
    void add(double time, std::optional<std::chrono::milliseconds> limit, Handler handler);
    // The cues before time are known now; answers the handlers waiting for them. Known times never go back.
    void completeBefore(double time);
    // The track is complete: answers every handler.
    void completeAll();

private:
    struct Waiter
    {
        double time;
        Handler handler;
        std::atomic<bool> answered = false;
        std::optional<KSTDeadlineTimer::Id> deadline;

        void answer(Answer how);
    };

    double m_completedTime = -std::numeric_limits<double>::infinity();
    std::vector<std::shared_ptr<Waiter>> m_waiters;
};
