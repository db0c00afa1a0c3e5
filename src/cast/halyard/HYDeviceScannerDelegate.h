#pragma once

#include "cast/halyard/HYError.h"

#include <memory>

class HYDevice;
class HYDeviceScanner;

// What the scanner tells its owner, on the main thread. Every operation is optional; the owner may stop the
// scanner from inside any of them.
class HYDeviceScannerDelegate
{
public:
    virtual ~HYDeviceScannerDelegate() = default;
    // A service not seen before, from DNS-SD or from an SSDP reply (then `moreComing` is false).
    virtual void deviceScannerDidDiscoverDevice(HYDeviceScanner *, const std::shared_ptr<HYDevice> &, bool) {}
    // DNS-SD reported a service gone: the device made for it, or null when none was.
    virtual void deviceScannerDeviceDidDisappear(HYDeviceScanner *, const std::shared_ptr<HYDevice> &) {}
    // DNS-SD browsing could not run; scanning has stopped and may be started again.
    virtual void deviceScannerDidStopScanningWithError(HYDeviceScanner *, const HYError &) {}
};
