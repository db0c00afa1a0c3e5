#include "streaming/KSTCueWaitList.h"

#include <cmath>
#include <limits>

KSTCueWaitList::~KSTCueWaitList()
{
    completeAll();
}

void KSTCueWaitList::Waiter::answer(Answer how)
{
    if (answered.exchange(true))
        return;
    handler(how);
}

void KSTCueWaitList::add(double time, std::optional<std::chrono::milliseconds> limit, Handler handler)
{
    // Without a number every cue is needed (a movie of unknown duration asks for "all before its duration").
    if (std::isnan(time))
        time = std::numeric_limits<double>::infinity();
    if (time <= m_completedTime) {
        handler(Answer::CuesKnown);
        return;
    }
    auto waiter = std::make_shared<Waiter>();
    waiter->time = time;
    waiter->handler = std::move(handler);
    if (limit) {
        waiter->deadline = KSTDeadlineTimer::shared().schedule(KSTDeadlineTimer::Clock::now() + *limit,
                                                               [waiter] { waiter->answer(Answer::TimeLimit); });
    }
    m_waiters.push_back(std::move(waiter));
}

void KSTCueWaitList::completeBefore(double time)
{
    if (!(time > m_completedTime))
        return;
    m_completedTime = time;
    // Take the due ones out first, so the list is consistent whatever a handler does.
    std::vector<std::shared_ptr<Waiter>> due;
    std::erase_if(m_waiters, [&](std::shared_ptr<Waiter> &waiter) {
        if (waiter->time > time && !waiter->answered)
            return false;
        due.push_back(std::move(waiter));
        return true;
    });
    for (const std::shared_ptr<Waiter> &waiter : due) {
        if (waiter->deadline)
            KSTDeadlineTimer::shared().cancel(*waiter->deadline);
        waiter->answer(Answer::CuesKnown);
    }
}

void KSTCueWaitList::completeAll()
{
    completeBefore(std::numeric_limits<double>::infinity());
}
