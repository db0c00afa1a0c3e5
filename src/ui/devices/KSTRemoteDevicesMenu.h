#pragma once

#include <QMenu>
#include <QPointer>

class KSTRemoteDeviceSelectionController;
class KSTRemoteDevicesController;

// The Device menu: one checkable item per device of a window's device list, in the list's order, the selected
// device checked, or one disabled "Looking for Devices…" while the list is empty. Rebuilt on every change of the
// list or its selection; an item hands its device to the selection controller. Made without controllers it is
// the empty Device menu (no window to follow).
//
// Threads: main thread only. Owned by its parent widget; the controllers are watched weakly.
class KSTRemoteDevicesMenu final : public QMenu
{
    Q_OBJECT

public:
    // The empty Device menu.
    explicit KSTRemoteDevicesMenu(QWidget *parent = nullptr);
    KSTRemoteDevicesMenu(KSTRemoteDevicesController &remoteDevices,
                         KSTRemoteDeviceSelectionController &selectionController, QWidget *parent = nullptr);

    void reloadMenuItems();
    // The device at the item's index (its data) goes to the selection controller; an index past the list does
    // nothing.
    void selectDevice(const QAction *item);

private:
    QPointer<KSTRemoteDevicesController> m_remoteDevices;
    QPointer<KSTRemoteDeviceSelectionController> m_selectionController;
};
