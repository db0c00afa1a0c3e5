#pragma once

class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QWidget;

// Takes the drag events of a drag delegation view. Implemented by a QObject; held weakly by the view. The
// defaults behave as a plain widget does (the events are ignored). Main thread.
class NVDraggingDestinationDelegate
{
public:
    virtual ~NVDraggingDestinationDelegate() = default;

    virtual void viewDragEntered(QWidget &view, QDragEnterEvent &event);
    virtual void viewDragMoved(QWidget &view, QDragMoveEvent &event);
    virtual void viewDragLeft(QWidget &view, QDragLeaveEvent &event);
    virtual void viewDropped(QWidget &view, QDropEvent &event);
    // While true, viewPeriodicDraggingUpdate() runs every 250 ms while a drag is over the view.
    virtual bool viewWantsPeriodicDraggingUpdates(QWidget &view);
    virtual void viewPeriodicDraggingUpdate(QWidget &view);
};
