/*
 * Keeps, per kind, when it was last logged and what was held back since. admit passes or holds
 * each message; dueCounts and nextDue let the owner flush counts of kinds that went quiet.
 */
#include "streaming/KSTLogRepeatLimiter.h"

KSTLogRepeatLimiter::KSTLogRepeatLimiter(Clock::duration interval)
    : m_interval(interval)
{
}

std::optional<KSTLogRepeatLimiter::Line> KSTLogRepeatLimiter::admit(const QByteArray &kind, const QByteArray &text,
                                                                    Clock::time_point now)
{
    const auto [entry, added] = m_kinds.try_emplace(kind);
    Kind &state = entry->second;
    // A kind not in the map always passes.
    if (!added && now - state.logged < m_interval) {
        ++state.heldBack;
        state.lastText = text;
        return std::nullopt;
    }
    state.logged = now;
    state.lastText.clear();
    // The count covers the messages of this kind held back since its last logged line.
    return Line{text, std::exchange(state.heldBack, 0)};
}

std::vector<KSTLogRepeatLimiter::Line> KSTLogRepeatLimiter::dueCounts(Clock::time_point now)
{
    std::vector<Line> due;
    for (auto entry = m_kinds.begin(); entry != m_kinds.end();) {
        Kind &state = entry->second;
        if (now - state.logged < m_interval) {
            ++entry;
        } else if (state.heldBack > 0) {
            // The text shown is one of those held back.
            due.push_back({std::exchange(state.lastText, {}), std::exchange(state.heldBack, 0) - 1});
            state.logged = now;
            ++entry;
        } else {
            // Dropped once quiet, so its next message passes at once.
            entry = m_kinds.erase(entry);
        }
    }
    return due;
}

std::optional<KSTLogRepeatLimiter::Clock::time_point> KSTLogRepeatLimiter::nextDue() const
{
    std::optional<Clock::time_point> next;
    for (const auto &[kind, state] : m_kinds)
        if (state.heldBack > 0 && (!next || state.logged + m_interval < *next))
            next = state.logged + m_interval;
    return next;
}
