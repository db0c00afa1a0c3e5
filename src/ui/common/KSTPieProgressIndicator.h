#pragma once

class QColor;
class QPainter;
class QRectF;

// The small pie of a playlist row: a circle outline with the part not yet watched filled, the watched part
// opening clockwise from the top. The rows draw it into pixmaps they cache, so it is a drawing, not a widget.
//
// Threads: any, on a painter of the caller's.
namespace KSTPieProgressIndicator {

// Draws the pie of the watched fraction `progress` in the square, filled and outlined in `color`. NaN and values
// outside [0, 1] are drawn as the nearest of 0 and 1 (NaN as 0).
void draw(QPainter &painter, const QRectF &square, double progress, const QColor &color);

} // namespace KSTPieProgressIndicator
