#pragma once

#include "playback/KSTRemoteDeviceSet.h"

#include <QObject>

// A process-wide browser for one kind of receiver, as the device lists and selection controllers see it: the
// receivers found, those whose TXT attributes are known, and whether either set is still changing. Both sets
// are replaced as a whole, each change announced once. The AirPlay and Chromecast managers implement it.
//
// Threads: main thread only. Lives for the whole process (owned by whoever installed it).
class KSTDiscoveryManager : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts browsing; must not be called while searching.
    virtual void startScanning() = 0;

    const KSTRemoteDeviceSet &availableDevices() const { return m_availableDevices; }
    const KSTRemoteDeviceSet &availableDevicesWithAttributes() const { return m_availableDevicesWithAttributes; }
    bool isSearching() const { return m_searching; }
    // Searching, or some found receiver still lacks attributes. Not computed at creation: false then.
    bool isUpdating() const { return m_updating; }

signals:
    void availableDevicesChanged();
    void availableDevicesWithAttributesChanged();
    void searchingChanged();
    // Announced whenever it is recomputed, also when the value stays.
    void updatingChanged();

protected:
    // Each setter announces the change and recomputes `updating`.
    void setAvailableDevices(KSTRemoteDeviceSet devices);
    void setAvailableDevicesWithAttributes(KSTRemoteDeviceSet devices);
    void setSearching(bool searching);

private:
    void updateUpdating();

    KSTRemoteDeviceSet m_availableDevices;
    KSTRemoteDeviceSet m_availableDevicesWithAttributes;
    bool m_searching = false;
    bool m_updating = false;
};
