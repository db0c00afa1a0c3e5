#pragma once

// Where the drawer's table rests relative to its snap offset (the height of the history rows at its top): the
// history rows lie above the resting position, scrolling down from there cannot bring them back, and only a
// scroll upward from the resting position reveals them. Positions are the vertical scroll position in pixels.
//
// Plain state, no widgets: KSTConstrainedClipView applies it to a table. Not thread-safe; main thread in use.
class KSTConstrainedClipState final
{
public:
    enum State : unsigned {
        AboveSnapOffset = 0, // history rows in view
        AtSnapOffset = 1,    // resting exactly at the offset
        BelowSnapOffset = 2, // the content above the offset cannot be scrolled to
    };

    State state() const { return m_state; }
    void setState(State state) { m_state = state; }
    double snapOffset() const { return m_snapOffset; }
    void setSnapOffset(double offset) { m_snapOffset = offset; }
    void setSnapToleranceAfterLiveScroll(double tolerance) { m_tolerance = tolerance; }
    // The position seen last by derive().
    double lastScrollPosition() const { return m_lastScrollPosition; }

    // The state for the position `y`: at the offset always AtSnapOffset; above it AboveSnapOffset only when
    // `force`d or leaving the resting position (from below it stays below); below it BelowSnapOffset. Returns
    // whether the state changed.
    bool derive(double y, bool force);
    // The lowest position that may be scrolled to: the offset below it, else the top.
    double minimumScrollPosition() const { return m_state == BelowSnapOffset ? m_snapOffset : 0; }
    // A live scroll ending at `y` snaps back to the offset.
    bool snapsBackAfterLiveScrollAt(double y) const;

private:
    State m_state = AtSnapOffset;
    double m_snapOffset = 0;
    double m_tolerance = 0;
    double m_lastScrollPosition = 0;
};
