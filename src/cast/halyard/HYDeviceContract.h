#pragma once

#include "cast/halyard/HYError.h"

#include <QString>

#include <chrono>
#include <functional>
#include <limits>

class KSTNetService;
using HYNetService = KSTNetService;

class HYDeviceContract;
using HYResolveCompletion = std::function<void(HYDeviceContract *device, const HYOptionalError &error)>;

// What the device manager needs of a cast receiver before it talks to it. The application's own
// Chromecast device meets it too. Used on the main thread.
class HYDeviceContract
{
public:
    static constexpr qint64 kPortNotFound = std::numeric_limits<qint64>::max();

    virtual ~HYDeviceContract() = default;
    // Null for a device made from a host name and port.
    virtual HYNetService *netService() const = 0;
    virtual bool isResolving() const = 0;
    virtual bool hasResolution() const = 0;
    virtual QString hostName() const = 0;
    // kPortNotFound while unknown.
    virtual qint64 portNumber() const = 0;
    // Resolved at once when it has a resolution; otherwise once the service answers.
    virtual void resolveWithTimeout(std::chrono::milliseconds timeout, HYResolveCompletion completion) = 0;
};
