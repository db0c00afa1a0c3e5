#pragma once

// Lets each kind of log message through at most once per interval and counts the ones it holds back, so that a
// flood of one kind neither fills the log nor resets the suppression of another kind. A held-back count is logged
// with its own message: with the next one of its kind once the interval has passed, or, when none comes, as soon as
// the interval has passed (dueCounts()).
//
// Not thread-safe: its owner serialises access.

#include <QByteArray>

#include <chrono>
#include <map>
#include <optional>
#include <vector>

class KSTLogRepeatLimiter final
{
public:
    using Clock = std::chrono::steady_clock;

    // A message to log now, and how many more of its kind were held back and are not logged.
    struct Line
    {
        QByteArray text;
        int heldBack = 0;
    };

    explicit KSTLogRepeatLimiter(Clock::duration interval);

    // `text`, a message of `kind`, to log now; none when it is held back (and counted).
    std::optional<Line> admit(const QByteArray &kind, const QByteArray &text, Clock::time_point now);
    // The held-back messages whose interval has passed: the last text of each kind, with the count of the others;
    // their kinds start a new interval, as if they had been logged now.
    std::vector<Line> dueCounts(Clock::time_point now);
    // When the next held-back count falls due; none while nothing is held back.
    std::optional<Clock::time_point> nextDue() const;

private:
    struct Kind
    {
        Clock::time_point logged;
        QByteArray lastText;
        int heldBack = 0;
    };

    const Clock::duration m_interval;
    // Only kinds logged within the last interval or with a held-back count: forgotten in dueCounts() otherwise.
    std::map<QByteArray, Kind> m_kinds;
};
