/*
 * Exposes a KSTRemoteDevicesController's device list as a flat list model. Each row reads the
 * controller's device at that index on demand. A list change resets the model, while reloadData
 * refreshes every existing row without a reset. The accessory (check mark, lock or none) comes
 * from the selection and the device's password protection.
 */
#include "ui/devices/KSTRemoteDevicesTableModel.h"

#include "playback/KSTDiscoveryManager.h"
#include "playback/KSTRemoteDevicesController.h"

#include <QIcon>

KSTRemoteDevicesTableModel::KSTRemoteDevicesTableModel(KSTRemoteDevicesController &remoteDevices, QObject *parent)
    : QAbstractListModel(parent)
    , m_remoteDevices(&remoteDevices)
{
    // The list announces a change once it is made: the rows are read again from scratch.
    connect(&remoteDevices, &KSTRemoteDevicesController::devicesChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

int KSTRemoteDevicesTableModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_remoteDevices)
        return 0;
    return int(m_remoteDevices->devices().size());
}

QVariant KSTRemoteDevicesTableModel::data(const QModelIndex &index, int role) const
{
    // An index outside the current list returns an empty variant instead of reading past the list.
    if (!m_remoteDevices || index.row() < 0 || size_t(index.row()) >= m_remoteDevices->devices().size())
        return {};
    const std::shared_ptr<KSTRemoteDevice> &device = m_remoteDevices->devices()[size_t(index.row())];
    // The selection wins over the lock; a device without attributes counts as unprotected.
    const auto accessory = [&] {
        // The very selected object: the selected device shows its check mark even when it wants a password.
        if (device == m_remoteDevices->selectedDevice())
            return Accessory::Checkmark;
        const KSTRemoteDeviceAttributesPtr &attributes = device->attributes();
        return attributes && attributes->isPasswordProtected() ? Accessory::Lock : Accessory::None;
    };
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return device->name();
    case AccessoryStateRole:
        return QVariant::fromValue(accessory());
    case Qt::DecorationRole:
        switch (accessory()) {
        case Accessory::Checkmark:
            return QIcon(QStringLiteral(":/ui/CheckmarkIcon.svg"));
        case Accessory::Lock:
            return QIcon(QStringLiteral(":/ui/LockIcon.svg"));
        case Accessory::None:
            return {};
        }
        return {};
    default:
        return {};
    }
}

void KSTRemoteDevicesTableModel::reloadData()
{
    // With 3 devices this emits dataChanged(index(0), index(2)). With none it emits nothing, since
    // index(-1) would be invalid.
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1));
}
