#pragma once

#include <QWidget>

class KSTWindowMoveHandle;

// The player's dark backdrop: #1A1A25 with a radial glow of #3F465A rising from the middle of the bottom edge,
// radius max(H, W / 2). Dragging it moves the window (KSTWindowMoveHandle), as a title bar does.
//
// Threads: main thread only. Owned by its parent widget.
class KSTPlayerBackgroundView : public QWidget
{
    Q_OBJECT

public:
    explicit KSTPlayerBackgroundView(QWidget *parent = nullptr);

    KSTWindowMoveHandle &windowMoveHandle() const { return *m_windowMoveHandle; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    KSTWindowMoveHandle *m_windowMoveHandle;
};
