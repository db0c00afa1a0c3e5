#include "playback/KSTDiscoveryManager.h"

void KSTDiscoveryManager::setAvailableDevices(KSTRemoteDeviceSet devices)
{
    m_availableDevices = std::move(devices);
    emit availableDevicesChanged();
    updateUpdating();
}

void KSTDiscoveryManager::setAvailableDevicesWithAttributes(KSTRemoteDeviceSet devices)
{
    m_availableDevicesWithAttributes = std::move(devices);
    emit availableDevicesWithAttributesChanged();
    updateUpdating();
}

void KSTDiscoveryManager::setSearching(bool searching)
{
    m_searching = searching;
    emit searchingChanged();
    updateUpdating();
}

void KSTDiscoveryManager::updateUpdating()
{
    // Both sets hold the manager's own device objects, so comparing the pointers is enough.
    m_updating = m_searching || m_availableDevices != m_availableDevicesWithAttributes;
    emit updatingChanged();
}
