#pragma once

#include <QAbstractListModel>
#include <QPointer>

class KSTRemoteDevicesController;

// The device picker's rows: one per device of a window's device list, in the list's order, showing the name and
// an accessory image ("CheckmarkIcon" for the selected device, else "LockIcon" when the device wants a
// password). Follows every change of the list; the accessories follow the selection on `reloadData()`.
//
// Threads: main thread only. Watches the device list weakly; owned by the picker.
class KSTRemoteDevicesTableModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    // The image beside a device's name.
    enum class Accessory { None, Lock, Checkmark };
    Q_ENUM(Accessory)
    // The row's Accessory.
    static constexpr int AccessoryStateRole = Qt::UserRole + 1;

    explicit KSTRemoteDevicesTableModel(KSTRemoteDevicesController &remoteDevices, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // Every row's data may have changed (the selection moved).
    void reloadData();

private:
    QPointer<KSTRemoteDevicesController> m_remoteDevices;
};
