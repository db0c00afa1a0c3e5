#include "ui/drop/NVDragDelegationView.h"

#include <QDropEvent>

NVDragDelegationView::NVDragDelegationView(QWidget *parent)
    : QWidget(parent)
{
    setAcceptDrops(true);
    m_periodicUpdates.setInterval(250);
    connect(&m_periodicUpdates, &QTimer::timeout, this, [this] {
        if (NVDraggingDestinationDelegate *delegate = m_delegate.get())
            delegate->viewPeriodicDraggingUpdate(*this);
    });
}

void NVDragDelegationView::dragEnterEvent(QDragEnterEvent *event)
{
    NVDraggingDestinationDelegate *delegate = m_delegate.get();
    if (!delegate) {
        QWidget::dragEnterEvent(event);
        return;
    }
    delegate->viewDragEntered(*this, *event);
    if (event->isAccepted() && delegate->viewWantsPeriodicDraggingUpdates(*this))
        m_periodicUpdates.start();
}

void NVDragDelegationView::dragMoveEvent(QDragMoveEvent *event)
{
    if (NVDraggingDestinationDelegate *delegate = m_delegate.get())
        delegate->viewDragMoved(*this, *event);
    else
        QWidget::dragMoveEvent(event);
}

void NVDragDelegationView::dragLeaveEvent(QDragLeaveEvent *event)
{
    m_periodicUpdates.stop();
    if (NVDraggingDestinationDelegate *delegate = m_delegate.get())
        delegate->viewDragLeft(*this, *event);
    else
        QWidget::dragLeaveEvent(event);
}

void NVDragDelegationView::dropEvent(QDropEvent *event)
{
    m_periodicUpdates.stop();
    if (NVDraggingDestinationDelegate *delegate = m_delegate.get())
        delegate->viewDropped(*this, *event);
    else
        QWidget::dropEvent(event);
}
