#pragma once

#include "ui/drop/NVDraggingDestinationDelegate.h"
#include "util/KSTWeakDelegate.h"

#include <QTimer>
#include <QWidget>

// A plain widget that hands its drag events to a delegate (the window's drop handling); without a delegate the
// events are ignored. While a drag is over it and the delegate wants them, periodic updates run every 250 ms.
//
// Threads: main thread only. The delegate is held weakly.
class NVDragDelegationView final : public QWidget
{
    Q_OBJECT

public:
    explicit NVDragDelegationView(QWidget *parent = nullptr);

    void setDraggingDestinationDelegate(NVDraggingDestinationDelegate *delegate) { m_delegate.reset(delegate); }
    NVDraggingDestinationDelegate *draggingDestinationDelegate() const { return m_delegate.get(); }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    KSTWeakDelegate<NVDraggingDestinationDelegate> m_delegate;
    QTimer m_periodicUpdates;
};
