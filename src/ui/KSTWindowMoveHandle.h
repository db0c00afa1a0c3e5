#pragma once

#include <QObject>
#include <QPoint>
#include <QPointF>

#include <functional>
#include <optional>

class QWidget;
class QWindow;

// Makes a widget its window's handle, as a title bar is: dragging it with the left button moves the window. The
// move begins only once the pointer has gone past the drag distance with the button still held, so a click or a
// touchpad tap (press and release a few milliseconds apart) never begins one: a move the window system begins on
// a press that is over before it takes the pointer leaves the window following the pointer with no button held.
// The window system carries the move out where it can (X11, Wayland); elsewhere the window follows the pointer
// itself until the button is released.
//
// Threads: main thread only. A child of the widget it watches, through an event filter.
class KSTWindowMoveHandle final : public QObject
{
    Q_OBJECT

public:
    explicit KSTWindowMoveHandle(QWidget &handle);

    // The window system's part: begins its move of the window under the pointer, false where it cannot. Empty
    // (the default) is QWindow::startSystemMove; tests stand in for a desktop that moves windows (offscreen moves
    // none).
    using SystemMove = std::function<bool(QWindow &window)>;
    void setSystemMove(SystemMove systemMove) { m_systemMove = std::move(systemMove); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool startSystemMove();

    QWidget &m_handle;
    SystemMove m_systemMove;
    // Where the left button went down (global), until the move begins or the button is released.
    std::optional<QPointF> m_press;
    // Where the window was taken, relative to its position, while it follows the pointer itself.
    std::optional<QPoint> m_grabOffset;
};
