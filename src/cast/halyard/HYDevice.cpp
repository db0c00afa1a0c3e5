/*
 * Holds a cast receiver's host name and port, either given at construction or learned by resolving
 * its DNS-SD service. A resolve request stores one completion and asks the service once. The
 * service's resolved or failed signal then clears the resolving flag and hands that completion its
 * single call, so a device that already has a resolution answers at once.
 */
#include "cast/halyard/HYDevice.h"

#include <QPointer>

HYDevice::HYDevice(std::unique_ptr<HYNetService> netService, QObject *parent)
    : QObject(parent)
    , m_netService(std::move(netService))
{
    connect(m_netService.get(), &HYNetService::didResolveAddress, this, &HYDevice::serviceDidResolve);
    connect(m_netService.get(), &HYNetService::didNotResolve, this, [this](const QString &domain, int code) {
        serviceDidNotResolve(HYError{domain, code, QString(), {}});
    });
}

HYDevice::HYDevice(const QString &hostName, qint64 port, QObject *parent)
    : QObject(parent)
    , m_hostName(hostName)
    , m_portNumber(port)
{
}

HYDevice::~HYDevice()
{
    if (m_netService) {
        // Disconnecting first keeps any signal raised while the service stops from reaching this
        // half-destroyed device.
        m_netService->QObject::disconnect(this);
        m_netService->stop();
    }
}

bool HYDevice::hasResolution() const
{
    return !m_hostName.isEmpty() && m_portNumber != kPortNotFound;
}

QString HYDevice::friendlyName() const
{
    return m_netService ? m_netService->name() : m_hostName;
}

void HYDevice::resolveWithTimeout(std::chrono::milliseconds timeout, HYResolveCompletion completion)
{
    if (hasResolution()) {
        if (completion)
            completion(this, std::nullopt);
        return;
    }
    // Stored before the resolving check, so a repeat call replaces the waiting completion rather
    // than starting a second resolve.
    m_resolveCompletion = std::move(completion);
    if (m_resolving)
        return;
    if (!m_netService) {
        // A device made from an empty host name has nothing to resolve.
        serviceDidNotResolve(HYError::withType(HYErrorCodeInvalidArgument, {{"reason", "no service"}}));
        return;
    }
    m_resolving = true;
    m_netService->resolveWithTimeout(timeout);
}

void HYDevice::serviceDidResolve()
{
    m_resolving = false;
    m_hostName = m_netService->hostName();
    // A negative port from the service is stored as kPortNotFound, so hasResolution stays false.
    m_portNumber = m_netService->port() < 0 ? kPortNotFound : m_netService->port();
    if (HYResolveCompletion completion = std::exchange(m_resolveCompletion, nullptr))
        completion(this, std::nullopt);
}

void HYDevice::serviceDidNotResolve(const HYError &error)
{
    m_resolving = false;
    if (HYResolveCompletion completion = std::exchange(m_resolveCompletion, nullptr))
        completion(this, error);
}
