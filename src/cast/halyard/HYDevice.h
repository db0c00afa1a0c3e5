#pragma once

#include "cast/halyard/HYErrorDomain.h"
#include "cast/halyard/HYNetService.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>

class HYDeviceContract;
using HYResolveCompletion = std::function<void(HYDeviceContract *device, const HYOptionalError &error)>;

// What the device manager needs of a cast receiver before it talks to it. The application's own
// Chromecast device meets it too.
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

// A cast receiver found by DNS-SD, or given by host name and port.
class HYDevice final : public QObject, public HYDeviceContract
{
    Q_OBJECT

public:
    // Takes ownership of the service.
    explicit HYDevice(std::unique_ptr<HYNetService> netService, QObject *parent = nullptr);
    HYDevice(const QString &hostName, qint64 port, QObject *parent = nullptr);
    ~HYDevice() override;

    HYNetService *netService() const override { return m_netService.get(); }
    bool isResolving() const override { return m_resolving; }
    bool hasResolution() const override;
    QString hostName() const override { return m_hostName; }
    qint64 portNumber() const override { return m_portNumber; }
    // A second call while resolving replaces the waiting completion; only the last caller hears.
    void resolveWithTimeout(std::chrono::milliseconds timeout, HYResolveCompletion completion) override;

    QString friendlyName() const;

private:
    void serviceDidResolve();
    void serviceDidNotResolve(const HYError &error);

    std::unique_ptr<HYNetService> m_netService;
    QString m_hostName;
    qint64 m_portNumber = kPortNotFound;
    bool m_resolving = false;
    HYResolveCompletion m_resolveCompletion;
};
