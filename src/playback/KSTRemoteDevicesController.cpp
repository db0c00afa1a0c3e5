#include "playback/KSTRemoteDevicesController.h"

#include "playback/KSTDiscoveryManager.h"

#include <algorithm>

KSTRemoteDevicesController::KSTRemoteDevicesController(KSTDiscoveryManager *airplayManager,
                                                       KSTDiscoveryManager *chromecastManager, QObject *parent)
    : QObject(parent)
    , m_airplayManager(airplayManager)
    , m_chromecastManager(chromecastManager)
{
    for (KSTDiscoveryManager *manager : {airplayManager, chromecastManager}) {
        if (manager)
            QObject::connect(manager, &KSTDiscoveryManager::availableDevicesWithAttributesChanged, this,
                             &KSTRemoteDevicesController::updateContent);
    }
    updateContent();
}

std::shared_ptr<KSTRemoteDevice>
KSTRemoteDevicesController::listedDevice(const std::shared_ptr<KSTRemoteDevice> &device) const
{
    const auto found = std::find_if(m_devices.begin(), m_devices.end(),
                                    [&device](const auto &listed) { return KSTRemoteDevice::Equal()(listed, device); });
    return found == m_devices.end() ? nullptr : *found;
}

void KSTRemoteDevicesController::setSelectedDevice(const std::shared_ptr<KSTRemoteDevice> &device)
{
    if (KSTRemoteDevice::Equal()(device, m_selectedDevice))
        return;
    // Only what the window shows can be chosen; the selection always names a listed object.
    std::shared_ptr<KSTRemoteDevice> listed = listedDevice(device);
    if (!listed)
        return;
    m_selectedDevice = std::move(listed);
    emit selectedDeviceChanged();
}

void KSTRemoteDevicesController::updateContent()
{
    for (const auto &device : m_devices)
        QObject::disconnect(device.get(), &KSTRemoteDevice::nameChanged, this, nullptr);
    KSTRemoteDeviceSet all;
    for (KSTDiscoveryManager *manager : {m_airplayManager.data(), m_chromecastManager.data()}) {
        if (manager)
            all.insert(manager->availableDevicesWithAttributes().begin(),
                       manager->availableDevicesWithAttributes().end());
    }
    m_devices.assign(all.begin(), all.end());
    for (const auto &device : m_devices)
        QObject::connect(device.get(), &KSTRemoteDevice::nameChanged, this, &KSTRemoteDevicesController::sortDevices);
    std::shared_ptr<KSTRemoteDevice> selected = m_selectedDevice ? listedDevice(m_selectedDevice) : nullptr;
    const bool selectionLeft = m_selectedDevice && !selected;
    m_selectedDevice = std::move(selected);
    sortDevices();
    if (selectionLeft)
        emit selectedDeviceChanged();
}

void KSTRemoteDevicesController::sortDevices()
{
    // Stable, so that devices of equal names keep the order they had.
    std::stable_sort(m_devices.begin(), m_devices.end(), [](const auto &a, const auto &b) {
        return QString::compare(a->name(), b->name(), Qt::CaseSensitive) < 0;
    });
    emit devicesChanged();
}
