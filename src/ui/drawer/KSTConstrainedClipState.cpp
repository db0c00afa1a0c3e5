/*
 * Maps a scroll position onto the three resting states, keeping BelowSnapOffset on the way up past
 * the offset unless forced, and tells whether the position where a live scroll ended lies near
 * enough to the offset to snap back.
 */
#include "ui/drawer/KSTConstrainedClipState.h"

#include <cmath>

bool KSTConstrainedClipState::derive(double y, bool force)
{
    const State before = m_state;
    if (y == m_snapOffset)
        m_state = AtSnapOffset;
    else if (y < m_snapOffset && (force || m_state == AtSnapOffset))
        m_state = AboveSnapOffset;
    else if (y > m_snapOffset)
        m_state = BelowSnapOffset;
    m_lastScrollPosition = y;
    return m_state != before;
}

bool KSTConstrainedClipState::snapsBackAfterLiveScrollAt(double y) const
{
    return std::abs(m_snapOffset - y) < m_tolerance;
}
