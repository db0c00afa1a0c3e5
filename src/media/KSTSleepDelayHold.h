#pragma once

// Asks the system to wait before it sleeps for as long as the object lives, so that a receiver session can tell
// its receiver to stop first (logind's "delay" inhibitor, which logind honours for a few seconds at most). Holds
// are counted: the inhibitor is taken with the first and closed with the last.
//
// Threads: made and destroyed on the main thread. Owned by the session that needs the delay.
class KSTSleepDelayHold final
{
public:
    KSTSleepDelayHold();
    ~KSTSleepDelayHold();
    KSTSleepDelayHold(const KSTSleepDelayHold &) = delete;
    KSTSleepDelayHold &operator=(const KSTSleepDelayHold &) = delete;
};
