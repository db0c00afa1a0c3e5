#pragma once

#include "ui/KSTScrubberDelegate.h"
#include "util/KSTWeakDelegate.h"

#include <QWidget>

// The playback-position slider of the transport strip: a value in seconds between a minimum and a maximum, drawn
// as a bar whose played part is in the accent colour and the rest in translucent white. Inactive it is a 2-px
// line along its bottom edge; active (`relativeBarHeight` 1) it fills its height and shows a 6 × 12 white knob.
// Disabled it draws nothing.
//
// A press puts the knob under the pointer and starts tracking; moves send didMoveScrubber(); the release ends
// tracking and tells the delegate, which seeks once. Reached by Tab, the scrubber takes ← and → from the window's
// shortcuts while it has the focus: each moves the knob KeyStep seconds and is told to the delegate as a drag of
// its own, so it seeks once per key. Screen readers see a slider (KSTScrubberAccessible) that seeks the same way.
//
// Threads: main thread only. Owned by its parent widget; the delegate is weak.
class KSTScrubber final : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double relativeBarHeight READ relativeBarHeight WRITE setRelativeBarHeight)

public:
    explicit KSTScrubber(QWidget *parent = nullptr);

    static constexpr double KeyStep = 5;

    KSTScrubberDelegate *delegate() const { return m_delegate.get(); }
    void setDelegate(KSTScrubberDelegate *delegate) { m_delegate.reset(delegate); }

    double minValue() const { return m_minValue; }
    void setMinValue(double value);
    double maxValue() const { return m_maxValue; }
    void setMaxValue(double value);
    double doubleValue() const { return m_value; }
    void setDoubleValue(double value);
    // Moves the knob to `value`, kept within the range, as the user: the delegate is told of a drag of its own,
    // so it seeks once. Nothing while disabled, while the mouse tracks, or for NaN.
    void seekTo(double value);
    // The same `seconds` from where the knob is (from the minimum when there is no position).
    void seekBy(double seconds);

    // True only while the mouse is down on the scrubber.
    bool isTracking() const { return m_tracking; }
    bool isActive() const { return m_active; }
    // Animated over 0.1 s when asked.
    void setActive(bool active, bool animated = false);
    // 0 thin bar without knob … 1 full bar with knob.
    double relativeBarHeight() const { return m_relativeBarHeight; }
    void setRelativeBarHeight(double height);

    // The knob in the scrubber's coordinates: its left edge runs from 2 (value at or below the minimum, an empty
    // range, or NaN) to W − 8 (at or past the maximum).
    QRectF knobRect() const;

    QSize sizeHint() const override { return {200, 12}; }

signals:
    // The user moved the knob; sent continuously while dragging.
    void didMoveScrubber();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void moveKnobTo(double x);
    // The knob's movement for a key press, 0 for a key the scrubber leaves to the window.
    double keyStep(const QKeyEvent &event) const;

    KSTWeakDelegate<KSTScrubberDelegate> m_delegate;
    double m_minValue = 0;
    double m_maxValue = 0;
    double m_value = 0;
    bool m_tracking = false;
    bool m_active = false;
    double m_relativeBarHeight = 0;
};
