#pragma once

#include "playback/KSTDiscoveryManager.h"

// A discovery manager whose sets and searching flag the test sets, each change announced as a real manager
// announces it.
class FakeDiscoveryManager final : public KSTDiscoveryManager
{
    Q_OBJECT

public:
    using KSTDiscoveryManager::KSTDiscoveryManager;

    void startScanning() override { setSearching(true); }

    // Found devices, all of them with attributes: updating only while searching.
    void setDevices(const KSTRemoteDeviceSet &devices)
    {
        setAvailableDevices(devices);
        setAvailableDevicesWithAttributes(devices);
    }
    using KSTDiscoveryManager::setAvailableDevices;
    using KSTDiscoveryManager::setAvailableDevicesWithAttributes;
    using KSTDiscoveryManager::setSearching;
};
