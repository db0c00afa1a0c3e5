#include "ui/KSTPieProgressIndicator.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

KSTPieProgressIndicator::KSTPieProgressIndicator(QWidget *parent)
    : QWidget(parent)
{
}

void KSTPieProgressIndicator::setProgress(double progress)
{
    m_progress = progress;
    update();
}

void KSTPieProgressIndicator::setBackgroundStyle(int style)
{
    m_backgroundStyle = style;
    update();
}

void KSTPieProgressIndicator::setLightTintColor(const QColor &color)
{
    m_lightTintColor = color;
    update();
}

void KSTPieProgressIndicator::setDarkTintColor(const QColor &color)
{
    m_darkTintColor = color;
    update();
}

void KSTPieProgressIndicator::paintEvent(QPaintEvent *)
{
    const double d = std::min(width(), height());
    QPainter painter(this);
    draw(painter, QRectF(0, 0, d, d), m_progress, m_backgroundStyle == 1 ? m_lightTintColor : m_darkTintColor);
}

void KSTPieProgressIndicator::draw(QPainter &painter, const QRectF &square, double progress, const QColor &color)
{
    // A NaN would survive std::max and draw nonsense; the tiny floor keeps a full disc from being empty.
    const double p = std::isnan(progress) ? 0.00001 : std::clamp(progress, 0.00001, 1.0);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Qt's arcs turn counterclockwise on screen for positive angles, as in y-up coordinates: from the top,
    // the unwatched part spans 360 × (1 − p) degrees counterclockwise.
    QPainterPath wedge;
    wedge.moveTo(square.center());
    wedge.arcTo(square, 90, 360 * (1 - p));
    wedge.closeSubpath();
    painter.fillPath(wedge, color);
    painter.setPen(QPen(color, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(square.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.restore();
}
