#pragma once

#include "ui/drop/NVDragDelegation.h"

#include <QPushButton>

// A push button that hands its drag events to a delegate, as NVDragDelegationView does; without a delegate it
// ignores them as any button does.
//
// Threads: main thread only. The delegate is held weakly. Owned by its parent widget.
class NVDragDelegationButton final : public QPushButton
{
    Q_OBJECT

public:
    explicit NVDragDelegationButton(QWidget *parent = nullptr);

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
