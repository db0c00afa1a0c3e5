#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Keeping windows on the screen: within the area the desktop leaves them (without its panels), so that a window's
// title bar and resize edges can always be reached. Frames are the windows' outer rectangles, title bar and edges
// included, as the desktop places them. A desktop frames a window only once it is mapped, after show() returns:
// until then the frame is taken to be like that of another framed window of the program, and the window is
// fitted again once it is framed (its first exposure). Main thread.
namespace KSTScreenFit {

// `frame` moved up (and left) just as far as it passes the bottom (the right) of `available`; where it is taller
// (wider) than `available`, cut to its height (width) and placed at its top (left).
QRect fitted(const QRect &frame, const QRect &available);

// The available area of the screen the top-level `window` mostly lies on (its frame's centre), else of its own.
QRect availableGeometry(const QWidget &window);

// The frame's edges around the top-level `window`'s client area: its own once the desktop framed it, else those
// of another visible top-level window that has a frame (a desktop frames its windows alike), else none.
QMargins frameMargins(const QWidget &window);
// Where the frame of the top-level `window` lies, or will lie once framed; `size` instead of the window's own.
QRect frameGeometry(const QWidget &window, const QSize &size);
QRect frameGeometry(const QWidget &window);
// Places the top-level `window` so that its frame, once framed, is `frame`.
void setFrameGeometry(QWidget &window, const QRect &frame);

// Moves, then if need be shrinks, the top-level `window` so that its frame is fitted to its screen; a window not
// framed yet is fitted again once it is.
void fitWindow(QWidget &window);

// Where a new window's frame of `frameSize` opens after the window whose frame is `previous`: further down and
// right of it than a title bar is tall (`titleBarHeight`), so that the title bar before it stays readable; at the
// top left of `available` when it would not lie within it there.
QPoint cascadedPosition(const QRect &previous, const QSize &frameSize, int titleBarHeight, const QRect &available);

} // namespace KSTScreenFit
