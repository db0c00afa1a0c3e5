#pragma once

#include "ui/drawer/KSTConstrainedClipState.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QAbstractScrollArea;
class QPropertyAnimation;
class QScrollBar;

// Applies KSTConstrainedClipState to the vertical scrolling of a scroll area (the drawer's table): every scroll
// re-derives the state; the scroll range keeps the content above the snap offset out of reach below it (state
// 2) and always reaches down far enough for the offset to be scrolled to the top. Entering the resting state
// scrolls to the offset, animated once after snapToOffset(…, true). A live scroll (a slider drag, a wheel
// gesture between its phases, or plain wheel events until 150 ms pass without one) leaves the range's top alone
// until it ends; one ending within the tolerance of the offset snaps back to it, animated.
//
// The area calls geometriesWillUpdate()/geometriesDidUpdate() around its own range updates (a QTableView's
// updateGeometries()), which would otherwise clamp the position to its natural range.
//
// Threads: main thread only. A child of the area; watches its vertical scroll bar and viewport.
class KSTConstrainedClipView final : public QObject
{
    Q_OBJECT

public:
    static constexpr int SnapAnimationMilliseconds = 250;
    static constexpr int LiveWheelScrollEndMilliseconds = 150;

    // `contentHeight` is read whenever the range is applied.
    KSTConstrainedClipView(QAbstractScrollArea &area, std::function<int()> contentHeight);

    KSTConstrainedClipState::State state() const { return m_clip.state(); }
    double snapOffset() const { return m_clip.snapOffset(); }
    // Remembers whether the next snap is animated, sets the offset and rests at it.
    void snapToOffset(double offset, bool animated);
    // Sets the offset and re-derives the state for the position now.
    void setSnapOffset(double offset);
    void setState(KSTConstrainedClipState::State state);
    void setSnapToleranceAfterLiveScroll(double tolerance) { m_clip.setSnapToleranceAfterLiveScroll(tolerance); }

    // Where the position comes to rest: the end of a running snap, else the position now.
    int restingScrollPosition() const;
    // Stops a running snap where it is (another scroll takes over).
    void stopSnapping();

    void geometriesWillUpdate();
    void geometriesDidUpdate();

    bool isInLiveScroll() const { return m_inLiveScroll; }
    void didStartLiveScrolling();
    void didEndLiveScrolling();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QScrollBar &bar() const;
    void scrollPositionDidChange(int y);
    // The range for the state and the content; its top only outside a live scroll. Derives the state again when
    // the position had to move.
    void applyScrollRange();

    QAbstractScrollArea &m_area;
    QPointer<QWidget> m_viewport;
    std::function<int()> m_contentHeight;
    KSTConstrainedClipState m_clip;
    QPointer<QPropertyAnimation> m_snapAnimation;
    QTimer m_wheelScrollEnd;
    bool m_inLiveScroll = false;
    bool m_animateNextSnap = false;
    // Set while this object moves the position itself: no state derivation then.
    int m_guard = 0;
};
