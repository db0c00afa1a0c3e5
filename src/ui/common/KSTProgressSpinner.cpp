#include "ui/common/KSTProgressSpinner.h"

#include <QPainter>

#include <chrono>

namespace {

constexpr int Spokes = 12;
constexpr std::chrono::milliseconds StepInterval{80};

} // namespace

KSTProgressSpinner::KSTProgressSpinner(QWidget *parent)
    : QWidget(parent)
{
    m_timer.setInterval(StepInterval);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % Spokes;
        update();
    });
}

void KSTProgressSpinner::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void KSTProgressSpinner::startAnimation()
{
    m_animating = true;
    updateTimer();
}

void KSTProgressSpinner::stopAnimation()
{
    m_animating = false;
    updateTimer();
}

void KSTProgressSpinner::showEvent(QShowEvent *event)
{
    updateTimer();
    QWidget::showEvent(event);
}

void KSTProgressSpinner::hideEvent(QHideEvent *event)
{
    updateTimer();
    QWidget::hideEvent(event);
}

void KSTProgressSpinner::updateTimer()
{
    // A dialog made once and shown now and then should not wake the process while it is off the screen.
    if (m_animating && isVisible())
        m_timer.start();
    else
        m_timer.stop();
}

void KSTProgressSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    QColor color = m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
    QPen pen;
    pen.setWidthF(qMax(1.5, side / 11));
    pen.setCapStyle(Qt::RoundCap);
    // The spoke of the current step is drawn fully; the ones behind it fade, so the turning reads as motion.
    for (int i = 0; i < Spokes; ++i) {
        const int age = (m_step - i + Spokes) % Spokes;
        color.setAlphaF(1.0 - 0.75 * age / (Spokes - 1));
        pen.setColor(color);
        painter.setPen(pen);
        painter.save();
        painter.rotate(360.0 * i / Spokes);
        painter.drawLine(QPointF(0, -side * 0.25), QPointF(0, -side * 0.45));
        painter.restore();
    }
}
