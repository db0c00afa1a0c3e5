#include "ui/devices/KSTRemoteDevicesMenu.h"

#include "playback/KSTDiscoveryManager.h"
#include "playback/KSTRemoteDeviceSelectionController.h"
#include "playback/KSTRemoteDevicesController.h"

KSTRemoteDevicesMenu::KSTRemoteDevicesMenu(QWidget *parent)
    : QMenu(tr("&Device"), parent)
{
}

KSTRemoteDevicesMenu::KSTRemoteDevicesMenu(KSTRemoteDevicesController &remoteDevices,
                                           KSTRemoteDeviceSelectionController &selectionController, QWidget *parent)
    : KSTRemoteDevicesMenu(parent)
{
    m_remoteDevices = &remoteDevices;
    m_selectionController = &selectionController;
    connect(&remoteDevices, &KSTRemoteDevicesController::devicesChanged, this, &KSTRemoteDevicesMenu::reloadMenuItems);
    connect(&remoteDevices, &KSTRemoteDevicesController::selectedDeviceChanged, this,
            &KSTRemoteDevicesMenu::reloadMenuItems);
    reloadMenuItems();
}

void KSTRemoteDevicesMenu::reloadMenuItems()
{
    // Deleted later: the item being triggered may be the one that caused this rebuild.
    for (QAction *item : actions()) {
        removeAction(item);
        item->deleteLater();
    }
    if (!m_remoteDevices)
        return;
    const KSTRemoteDevicesController::Devices &devices = m_remoteDevices->devices();
    if (devices.empty()) {
        addAction(tr("Looking for Devices…"))->setEnabled(false);
        return;
    }
    // Every change rebuilds the menu, so an item's index always names the device it shows.
    for (size_t i = 0; i < devices.size(); ++i) {
        QString title = devices[i]->name();
        // A name is no mnemonic: "Tom & Jerry" keeps its "&".
        title.replace(QLatin1Char('&'), QLatin1String("&&"));
        QAction *item = addAction(title);
        item->setData(qulonglong(i));
        item->setCheckable(true);
        item->setChecked(devices[i] == m_remoteDevices->selectedDevice());
        connect(item, &QAction::triggered, this, [this, item] { selectDevice(item); });
    }
}

void KSTRemoteDevicesMenu::selectDevice(const QAction *item)
{
    if (!m_remoteDevices || !m_selectionController || !item)
        return;
    const KSTRemoteDevicesController::Devices &devices = m_remoteDevices->devices();
    bool ok = false;
    const qulonglong index = item->data().toULongLong(&ok);
    if (!ok || index >= devices.size())
        return;
    // A copy: the choice rebuilds the menu and the list's selection, not the list itself.
    const std::shared_ptr<KSTRemoteDevice> device = devices[index];
    m_selectionController->selectDevice(device);
}
