#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Keeping windows on the screen: within the area the desktop leaves them (without its panels), so that a window's
// title bar and resize edges can always be reached. Frames are the windows' outer rectangles, title bar and edges
// included, as the desktop places them. Main thread.
namespace KSTScreenFit {

// `frame` moved up (and left) just as far as it passes the bottom (the right) of `available`; where it is taller
// (wider) than `available`, cut to its height (width) and placed at its top (left).
QRect fitted(const QRect &frame, const QRect &available);

// The available area of the screen the top-level `window` mostly lies on (its frame's centre), else of its own.
QRect availableGeometry(const QWidget &window);

// Moves, then if need be shrinks, the top-level `window` so that its frame is fitted to its screen.
void fitWindow(QWidget &window);

// Where a new window's frame of `frameSize` opens after the window whose frame is `previous`: a title bar's
// height down and right of it, so that both title bars show; at the top left of `available` when it would not
// lie within it there.
QPoint cascadedPosition(const QRect &previous, const QSize &frameSize, const QRect &available);

} // namespace KSTScreenFit
