#pragma once

#include "cast/halyard/HYDeviceContract.h"
#include "cast/halyard/HYError.h"
#include "cast/halyard/HYNetService.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

// A cast receiver found by DNS-SD, or given by host name and port.
//
// Threads: main thread only. Shared (std::shared_ptr) by the scanner that found it, which hands it to its delegate;
// owns its service.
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
