#pragma once

#include <memory>

class KSTRemoteDevice;

// Where the movie player records each device it starts playback on: the window's device selection controller,
// which keeps the most recently used devices. Called on the main thread.
class KSTRemoteDeviceSelectionHistory
{
public:
    virtual ~KSTRemoteDeviceSelectionHistory() = default;

    virtual void addDeviceToSelectionHistory(const std::shared_ptr<KSTRemoteDevice> &device) = 0;
};
