#pragma once

#include "ui/drop/NVDragDelegation.h"

#include <QWidget>

// A plain widget that hands its drag events to a delegate (the window's drop handling); without a delegate the
// events are ignored. While a drag is over it and the delegate wants them, periodic updates run every 250 ms.
//
// Threads: main thread only. The delegate is held weakly. Owned by the widget it is placed in (the drawer's root
// view by the player window, once in its layout).
class NVDragDelegationView final : public QWidget
{
    Q_OBJECT

public:
    explicit NVDragDelegationView(QWidget *parent = nullptr);

    void setDraggingDestinationDelegate(NVDraggingDestinationDelegate *delegate)
    {
        m_delegation->setDraggingDestinationDelegate(delegate);
    }
    NVDraggingDestinationDelegate *draggingDestinationDelegate() const
    {
        return m_delegation->draggingDestinationDelegate();
    }

private:
    NVDragDelegation *m_delegation;
};
