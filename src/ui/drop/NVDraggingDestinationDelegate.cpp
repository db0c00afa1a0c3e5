#include "ui/drop/NVDraggingDestinationDelegate.h"

#include <QDropEvent>

void NVDraggingDestinationDelegate::viewDragEntered(QWidget &, QDragEnterEvent &event)
{
    event.ignore();
}

void NVDraggingDestinationDelegate::viewDragMoved(QWidget &, QDragMoveEvent &event)
{
    event.ignore();
}

void NVDraggingDestinationDelegate::viewDragLeft(QWidget &, QDragLeaveEvent &event)
{
    event.ignore();
}

void NVDraggingDestinationDelegate::viewDropped(QWidget &, QDropEvent &event)
{
    event.ignore();
}

bool NVDraggingDestinationDelegate::viewWantsPeriodicDraggingUpdates(QWidget &)
{
    return true;
}

void NVDraggingDestinationDelegate::viewPeriodicDraggingUpdate(QWidget &) {}
