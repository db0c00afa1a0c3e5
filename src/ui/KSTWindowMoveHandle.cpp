#include "ui/KSTWindowMoveHandle.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

KSTWindowMoveHandle::KSTWindowMoveHandle(QWidget &handle)
    : QObject(&handle)
    , m_handle(handle)
{
    handle.installEventFilter(this);
}

bool KSTWindowMoveHandle::startSystemMove()
{
    QWindow *window = m_handle.window()->windowHandle();
    if (!window)
        return false;
    return m_systemMove ? m_systemMove(*window) : window->startSystemMove();
}

bool KSTWindowMoveHandle::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != &m_handle)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto *press = static_cast<QMouseEvent *>(event);
        if (press->button() != Qt::LeftButton)
            return false;
        m_press = press->globalPosition();
        m_grabOffset.reset();
        return true;
    }
    case QEvent::MouseMove: {
        const auto *move = static_cast<QMouseEvent *>(event);
        if (!(move->buttons() & Qt::LeftButton)) {
            // The release went elsewhere (the window system took the pointer for its move).
            m_press.reset();
            m_grabOffset.reset();
            return false;
        }
        QWidget *window = m_handle.window();
        const QPoint pointer = move->globalPosition().toPoint();
        if (m_grabOffset) {
            window->move(pointer - *m_grabOffset);
            return true;
        }
        if (!m_press)
            return false;
        if ((move->globalPosition() - *m_press).manhattanLength() < QApplication::startDragDistance())
            return true;
        const QPoint pressed = m_press->toPoint();
        m_press.reset();
        if (startSystemMove())
            return true;
        m_grabOffset = pressed - window->pos();
        window->move(pointer - *m_grabOffset);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            m_press.reset();
            m_grabOffset.reset();
        }
        return false;
    default:
        return false;
    }
}
