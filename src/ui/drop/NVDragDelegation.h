#pragma once

#include "ui/drop/NVDraggingDestinationDelegate.h"
#include "util/KSTWeakDelegate.h"

#include <QObject>
#include <QTimer>

class QWidget;

// Hands the drag events of a widget to a delegate (the window's drop handling); without a delegate the widget
// handles them as it would anyway. While a drag is over the widget and the delegate wants them, periodic updates
// run every 250 ms. The drag delegation view and button are made of it, and any other widget that should take
// the window's drops gets one.
//
// Threads: main thread only. A child of the widget it watches (through an event filter); the delegate is held
// weakly.
class NVDragDelegation final : public QObject
{
    Q_OBJECT

public:
    // Lets `view` accept drops and watches its drag events.
    explicit NVDragDelegation(QWidget &view);

    void setDraggingDestinationDelegate(NVDraggingDestinationDelegate *delegate) { m_delegate.reset(delegate); }
    NVDraggingDestinationDelegate *draggingDestinationDelegate() const { return m_delegate.get(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget &m_view;
    KSTWeakDelegate<NVDraggingDestinationDelegate> m_delegate;
    QTimer m_periodicUpdates;
};
