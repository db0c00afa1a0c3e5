#include "ui/drop/NVDragDelegation.h"

#include <QDropEvent>
#include <QWidget>

NVDragDelegation::NVDragDelegation(QWidget &view)
    : QObject(&view)
    , m_view(view)
{
    view.setAcceptDrops(true);
    view.installEventFilter(this);
    m_periodicUpdates.setInterval(250);
    connect(&m_periodicUpdates, &QTimer::timeout, this, [this] {
        if (NVDraggingDestinationDelegate *delegate = m_delegate.get())
            delegate->viewPeriodicDraggingUpdate(m_view);
    });
}

bool NVDragDelegation::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != &m_view)
        return false;
    // The updates end with the drag whether or not anyone takes its events.
    if (event->type() == QEvent::DragLeave || event->type() == QEvent::Drop)
        m_periodicUpdates.stop();
    NVDraggingDestinationDelegate *delegate = m_delegate.get();
    if (!delegate)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto &enter = static_cast<QDragEnterEvent &>(*event);
        delegate->viewDragEntered(m_view, enter);
        if (enter.isAccepted() && delegate->viewWantsPeriodicDraggingUpdates(m_view))
            m_periodicUpdates.start();
        return true;
    }
    case QEvent::DragMove:
        delegate->viewDragMoved(m_view, static_cast<QDragMoveEvent &>(*event));
        return true;
    case QEvent::DragLeave:
        delegate->viewDragLeft(m_view, static_cast<QDragLeaveEvent &>(*event));
        return true;
    case QEvent::Drop:
        delegate->viewDropped(m_view, static_cast<QDropEvent &>(*event));
        return true;
    default:
        return false;
    }
}
