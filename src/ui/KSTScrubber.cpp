#include "ui/KSTScrubber.h"

#include "ui/KSTScrubberAccessible.h"
#include "ui/KSTUIAnimation.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

constexpr double KnobWidth = 6;
constexpr double KnobHeight = 12;

// Where a value lies in the range, in [0, 1]: an empty range or a NaN counts as the start, and a value past the
// end (a receiver reporting beyond the duration) as the end, so the knob never leaves the bar.
double fraction(double value, double minimum, double maximum)
{
    const double range = maximum - minimum;
    if (!(range > 0) || std::isnan(value))
        return 0;
    return std::clamp((value - minimum) / range, 0.0, 1.0);
}

} // namespace

KSTScrubber::KSTScrubber(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::TabFocus);
    KSTScrubberAccessible::install();
}

void KSTScrubber::setMinValue(double value)
{
    m_minValue = value;
    update();
}

void KSTScrubber::setMaxValue(double value)
{
    m_maxValue = value;
    update();
}

void KSTScrubber::setDoubleValue(double value)
{
    const bool changed = value != m_value && !(std::isnan(value) && std::isnan(m_value));
    m_value = value;
    update();
    // A screen reader follows the position as it plays.
    if (changed && QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, value);
        QAccessible::updateAccessibility(&event);
    }
}

void KSTScrubber::seekTo(double value)
{
    if (!isEnabled() || m_tracking || std::isnan(value))
        return;
    if (KSTScrubberDelegate *delegate = m_delegate.get())
        delegate->scrubberWillStartTracking(*this);
    setDoubleValue(std::clamp(value, m_minValue, std::max(m_minValue, m_maxValue)));
    emit didMoveScrubber();
    if (KSTScrubberDelegate *delegate = m_delegate.get())
        delegate->scrubberDidEndTracking(*this);
}

void KSTScrubber::seekBy(double seconds)
{
    seekTo((std::isnan(m_value) ? m_minValue : m_value) + seconds);
}

void KSTScrubber::setActive(bool active, bool animated)
{
    m_active = active;
    KSTUIAnimation::animate(this, "relativeBarHeight", active ? 1.0 : 0.0, 100, animated);
}

void KSTScrubber::setRelativeBarHeight(double height)
{
    m_relativeBarHeight = height;
    update();
}

QRectF KSTScrubber::knobRect() const
{
    const double f = fraction(m_value, m_minValue, m_maxValue);
    double x = (width() - 2 * KnobWidth) * f + 3;
    if (f <= 0)
        x -= 1;
    else if (f >= 1)
        x += 1;
    return {x, double(std::lround((height() - KnobHeight) / 2)), KnobWidth, KnobHeight};
}

void KSTScrubber::paintEvent(QPaintEvent *)
{
    if (!isEnabled())
        return;
    QPainter painter(this);
    const QRectF knob = knobRect();
    const double centre = knob.center().x();
    // The bar keeps its bottom edge and grows upward.
    const double bar = (height() - 2) * m_relativeBarHeight + 2;
    const double top = height() - bar;
    painter.fillRect(QRectF(0, top, centre, bar), QColor(0x2D, 0xBF, 0xFF));
    // Translucent, yet standing out by 3:1 from the transport strip over the backdrop.
    painter.fillRect(QRectF(centre, top, width() - centre, bar), QColor(255, 255, 255, 115));
    if (m_relativeBarHeight <= 0)
        return;
    const QSizeF size = knob.size() * m_relativeBarHeight;
    QPainterPath path;
    path.addRoundedRect(QRectF(knob.center() - QPointF(size.width() / 2, size.height() / 2), size), 2, 2);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, Qt::white);
}

void KSTScrubber::moveKnobTo(double x)
{
    const double f = std::clamp((x - KnobWidth) / (width() - 2 * KnobWidth), 0.0, 1.0);
    setDoubleValue(m_minValue + f * (m_maxValue - m_minValue));
    emit didMoveScrubber();
}

double KSTScrubber::keyStep(const QKeyEvent &event) const
{
    if (event.modifiers() & ~Qt::KeypadModifier)
        return 0;
    if (event.key() == Qt::Key_Left)
        return -KeyStep;
    if (event.key() == Qt::Key_Right)
        return KeyStep;
    return 0;
}

bool KSTScrubber::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride && keyStep(*static_cast<QKeyEvent *>(event)) != 0) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void KSTScrubber::keyPressEvent(QKeyEvent *event)
{
    const double step = keyStep(*event);
    if (step == 0 || !isEnabled() || m_tracking) {
        QWidget::keyPressEvent(event);
        return;
    }
    seekBy(step);
}

void KSTScrubber::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (KSTScrubberDelegate *delegate = m_delegate.get())
        delegate->scrubberWillStartTracking(*this);
    m_tracking = true;
    moveKnobTo(event->position().x());
}

void KSTScrubber::mouseMoveEvent(QMouseEvent *event)
{
    if (m_tracking)
        moveKnobTo(event->position().x());
}

void KSTScrubber::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_tracking || event->button() != Qt::LeftButton)
        return;
    m_tracking = false;
    if (KSTScrubberDelegate *delegate = m_delegate.get())
        delegate->scrubberDidEndTracking(*this);
}
