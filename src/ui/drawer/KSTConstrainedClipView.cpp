/*
 * Keeps a scroll area's vertical scroll bar in line with a KSTConstrainedClipState. Every value
 * change re-derives the state, and the range follows it, its minimum raised to the snap offset in
 * BelowSnapOffset. A live scroll is started by a slider press or a viewport wheel event and ended
 * by a release, a ScrollEnd phase or the wheel timer; its end restores the range and may animate
 * back to the offset. m_guard counts changes this object makes itself, so they are not derived.
 */
#include "ui/drawer/KSTConstrainedClipView.h"

#include <QAbstractScrollArea>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

KSTConstrainedClipView::KSTConstrainedClipView(QAbstractScrollArea &area, std::function<int()> contentHeight)
    : QObject(&area)
    , m_area(area)
    , m_viewport(area.viewport())
    , m_contentHeight(std::move(contentHeight))
{
    connect(&bar(), &QScrollBar::valueChanged, this, &KSTConstrainedClipView::scrollPositionDidChange);
    connect(&bar(), &QScrollBar::sliderPressed, this, &KSTConstrainedClipView::didStartLiveScrolling);
    connect(&bar(), &QScrollBar::sliderReleased, this, &KSTConstrainedClipView::didEndLiveScrolling);
    m_wheelScrollEnd.setSingleShot(true);
    m_wheelScrollEnd.setInterval(LiveWheelScrollEndMilliseconds);
    connect(&m_wheelScrollEnd, &QTimer::timeout, this, &KSTConstrainedClipView::didEndLiveScrolling);
    m_viewport->installEventFilter(this);
}

QScrollBar &KSTConstrainedClipView::bar() const
{
    return *m_area.verticalScrollBar();
}

void KSTConstrainedClipView::snapToOffset(double offset, bool animated)
{
    m_animateNextSnap = animated;
    m_clip.setSnapOffset(offset);
    setState(KSTConstrainedClipState::AtSnapOffset);
}

void KSTConstrainedClipView::setSnapOffset(double offset)
{
    m_clip.setSnapOffset(offset);
    applyScrollRange();
    // Forced, so a position above the new offset counts as AboveSnapOffset even when coming from
    // below; the range is applied once for the new offset and again for the derived state.
    m_clip.derive(bar().value(), true);
    applyScrollRange();
}

void KSTConstrainedClipView::setState(KSTConstrainedClipState::State state)
{
    m_clip.setState(state);
    applyScrollRange();
    const int offset = int(std::lround(m_clip.snapOffset()));
    // Only the resting state moves the position, and only when it is not already on the rounded
    // offset.
    if (state != KSTConstrainedClipState::AtSnapOffset || bar().value() == offset)
        return;
    stopSnapping();
    // The flag is cleared only when a snap happens here; an early return above leaves it set for
    // the next snap.
    if (!std::exchange(m_animateNextSnap, false)) {
        bar().setValue(offset);
        return;
    }
    // The position passes through the states on its way and rests at the offset when it arrives.
    auto *animation = new QPropertyAnimation(&bar(), "value", this);
    animation->setStartValue(bar().value());
    animation->setEndValue(offset);
    animation->setDuration(SnapAnimationMilliseconds);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    // Held weakly: DeleteWhenStopped nulls it, and restingScrollPosition reads the target while it
    // runs.
    m_snapAnimation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void KSTConstrainedClipView::scrollPositionDidChange(int y)
{
    if (m_guard > 0)
        return;
    if (m_clip.derive(y, false))
        applyScrollRange();
}

void KSTConstrainedClipView::applyScrollRange()
{
    QScrollBar &scrollBar = bar();
    // The maximum also reaches the offset: content 500, viewport 400 and offset 200 give a maximum
    // of 200, not 100.
    const int naturalMaximum = std::max(0, m_contentHeight() - m_area.viewport()->height());
    const int offset = int(std::lround(m_clip.snapOffset()));
    // While a live scroll lasts, the current minimum stays in place, so the position it reaches is
    // not clamped.
    const int minimum = m_inLiveScroll ? scrollBar.minimum() : int(std::lround(m_clip.minimumScrollPosition()));
    const int maximum = std::max({naturalMaximum, offset, minimum});
    const int before = scrollBar.value();
    ++m_guard;
    scrollBar.setRange(minimum, maximum);
    --m_guard;
    // A position the range moved (the state-2 limit after a live scroll) counts as a scroll.
    if (scrollBar.value() != before)
        scrollPositionDidChange(scrollBar.value());
}

int KSTConstrainedClipView::restingScrollPosition() const
{
    const bool snapping = m_snapAnimation && m_snapAnimation->state() == QAbstractAnimation::Running;
    return snapping ? m_snapAnimation->endValue().toInt() : bar().value();
}

void KSTConstrainedClipView::stopSnapping()
{
    if (m_snapAnimation)
        m_snapAnimation->stop();
}

void KSTConstrainedClipView::geometriesWillUpdate()
{
    // Raised until geometriesDidUpdate, so the area's own range changes are not derived.
    ++m_guard;
}

void KSTConstrainedClipView::geometriesDidUpdate()
{
    --m_guard;
    // The area set its natural range, which may have moved the position: back to where it was, within ours.
    const int last = int(std::lround(m_clip.lastScrollPosition()));
    ++m_guard;
    applyScrollRange();
    bar().setValue(last);
    --m_guard;
    // If our range kept the old position out of reach, the clamped position is derived like any
    // scroll.
    if (bar().value() != last)
        scrollPositionDidChange(bar().value());
}

void KSTConstrainedClipView::didStartLiveScrolling()
{
    stopSnapping();
    m_inLiveScroll = true;
}

void KSTConstrainedClipView::didEndLiveScrolling()
{
    if (!m_inLiveScroll)
        return;
    m_inLiveScroll = false;
    // An end arriving another way cancels the pending wheel timeout.
    m_wheelScrollEnd.stop();
    applyScrollRange();
    const double y = bar().value();
    // With offset 100 and tolerance 20, an end at 110 snaps back, animated; an end at 125, or
    // exactly at 100, stays where it is.
    if (m_clip.snapsBackAfterLiveScrollAt(y) && y != m_clip.snapOffset())
        snapToOffset(m_clip.snapOffset(), true);
}

bool KSTConstrainedClipView::eventFilter(QObject *watched, QEvent *event)
{
    // The type first: the area may be half destroyed when its viewport's last events pass.
    if (event->type() != QEvent::Wheel || watched != m_viewport)
        return false;
    // Wheel events only mark live scrolling; they always pass on to the viewport.
    switch (static_cast<QWheelEvent *>(event)->phase()) {
    case Qt::ScrollBegin:
    case Qt::ScrollUpdate:
    case Qt::ScrollMomentum:
        if (!m_inLiveScroll)
            didStartLiveScrolling();
        break;
    case Qt::ScrollEnd:
        didEndLiveScrolling();
        break;
    // Plain wheel events have no phases: each one restarts the 150-ms timer, and its timeout ends
    // the scroll.
    case Qt::NoScrollPhase:
        if (!m_inLiveScroll)
            didStartLiveScrolling();
        m_wheelScrollEnd.start();
        break;
    }
    return false;
}
