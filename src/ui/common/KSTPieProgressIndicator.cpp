#include "ui/common/KSTPieProgressIndicator.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace KSTPieProgressIndicator {

void draw(QPainter &painter, const QRectF &square, double progress, const QColor &color)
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

} // namespace KSTPieProgressIndicator
