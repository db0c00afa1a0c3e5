#pragma once

#include "playback/KSTRemoteDevice.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

class KSTDiscoveryManager;

// A player window's list of receivers: every device of both discovery managers whose attributes are known,
// sorted by name (case-sensitive, following no locale) and sorted again when a listed device's name changes,
// with at most one selected device. The selection stays while its device is listed and empties when it leaves.
//
// Threads: main thread only. Holds the devices it lists; the managers are watched, not owned (they live as long
// as the process, installed by the application or a test). Made and owned by the window controller (a QObject
// child).
class KSTRemoteDevicesController final : public QObject
{
    Q_OBJECT

public:
    using Devices = std::vector<std::shared_ptr<KSTRemoteDevice>>;

    // Lists the managers' devices at once and follows every change of their sets. A null manager lists nothing.
    KSTRemoteDevicesController(KSTDiscoveryManager *airplayManager, KSTDiscoveryManager *chromecastManager,
                               QObject *parent = nullptr);

    KSTDiscoveryManager *airplayManager() const { return m_airplayManager; }
    KSTDiscoveryManager *chromecastManager() const { return m_chromecastManager; }

    // Sorted by name.
    const Devices &devices() const { return m_devices; }
    // The listed device equal to `device`, or none.
    std::shared_ptr<KSTRemoteDevice> listedDevice(const std::shared_ptr<KSTRemoteDevice> &device) const;

    const std::shared_ptr<KSTRemoteDevice> &selectedDevice() const { return m_selectedDevice; }
    // Makes a listed device the selected one. A device equal to the selected one changes nothing, and so does
    // a device that is not listed.
    void setSelectedDevice(const std::shared_ptr<KSTRemoteDevice> &device);

    // The union of both managers' devices with attributes becomes the content.
    void updateContent();

signals:
    void devicesChanged();
    void selectedDeviceChanged();

private:
    void sortDevices();

    QPointer<KSTDiscoveryManager> m_airplayManager;
    QPointer<KSTDiscoveryManager> m_chromecastManager;
    Devices m_devices;
    std::shared_ptr<KSTRemoteDevice> m_selectedDevice;
};
