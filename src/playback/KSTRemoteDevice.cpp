#include "playback/KSTRemoteDevice.h"

#include "playback/KSTRemoteSession.h"
#include "util/KSTLog.h"

#include <chrono>
#include <typeinfo>

namespace {

std::chrono::milliseconds milliseconds(double seconds)
{
    return std::chrono::milliseconds(qint64(seconds * 1000));
}

} // namespace

KSTRemoteDevice::KSTRemoteDevice(std::unique_ptr<KSTNetService> netService, QObject *parent)
    : QObject(parent)
    , m_netService(std::move(netService))
{
    KSTNetService *service = m_netService.get();
    QObject::connect(service, &KSTNetService::didResolveAddress, this, &KSTRemoteDevice::netServiceDidResolveAddress);
    QObject::connect(service, &KSTNetService::didNotResolve, this, &KSTRemoteDevice::netServiceDidNotResolve);
    QObject::connect(service, &KSTNetService::didStop, this, &KSTRemoteDevice::netServiceDidStop);
    QObject::connect(service, &KSTNetService::didUpdateTXTRecordData, this,
                     &KSTRemoteDevice::netServiceDidUpdateTXTRecordData);
    service->setMonitoringTXTRecord(true);
}

KSTRemoteDevice::~KSTRemoteDevice()
{
    m_netService->QObject::disconnect(this);
    m_netService->stop();
    m_netService->setMonitoringTXTRecord(false);
}

void KSTRemoteDevice::setAttributes(KSTRemoteDeviceAttributesPtr attributes)
{
    m_attributes = std::move(attributes);
    emit attributesChanged();
    emit nameChanged();
}

void KSTRemoteDevice::setResolving(bool resolving)
{
    m_resolving = resolving;
    emit resolvingChanged();
}

void KSTRemoteDevice::setHasResolution(bool hasResolution)
{
    m_hasResolution = hasResolution;
    emit hasResolutionChanged();
}

QString KSTRemoteDevice::name() const
{
    return m_netService->name();
}

QList<std::optional<QString>> KSTRemoteDevice::problemReportDetails() const
{
    if (!m_attributes)
        return {std::nullopt, std::nullopt};
    return {m_attributes->modelName(), m_attributes->softwareVersion()};
}

QDialog *KSTRemoteDevice::newCredentialsSheet(bool, QWidget *)
{
    return nullptr;
}

std::shared_ptr<KSTRemoteSession> KSTRemoteDevice::newRemoteSession(const KSTUserDefaults &)
{
    return nullptr;
}

void KSTRemoteDevice::resolve()
{
    resolveWithTimeout(ResolveTimeout);
}

void KSTRemoteDevice::resolveWithTimeout(double seconds)
{
    if (m_resolving)
        return;
    m_failedResolutionAttempts = 0;
    willResolve();
    setResolving(true);
    m_netService->resolveWithTimeout(milliseconds(seconds));
}

bool KSTRemoteDevice::isEqual(const KSTRemoteDevice &other) const
{
    // The same concrete class on both sides keeps the relation symmetric, as hash containers need.
    return typeid(*this) == typeid(other) && m_netService->isEqual(*other.m_netService);
}

void KSTRemoteDevice::didResolve()
{
    setResolving(false);
    setHasResolution(true);
}

bool KSTRemoteDevice::shouldContinueResolvingNetService(const KSTNetService &service) const
{
    return service.hostName().isEmpty() || service.port() == -1;
}

void KSTRemoteDevice::netServiceDidResolveAddress()
{
    if (shouldContinueResolvingNetService(*m_netService))
        return;
    KST_LOG_DEBUG(KSTLogContextNetwork, this, "Did resolve device with name: %s, %s:%lld", qUtf8Printable(name()),
                  qUtf8Printable(m_netService->hostName()), m_netService->port());
    m_netService->stop();
    didResolve();
}

void KSTRemoteDevice::netServiceDidNotResolve(const QString &domain, int code)
{
    KST_LOG_WARN(KSTLogContextNetwork, this, "Did not resolve %s: error code %d", qUtf8Printable(m_netService->name()),
                 code);
    if (code == KSTNetService::TimeoutErrorCode && ++m_failedResolutionAttempts < MaximumResolutionAttempts) {
        KST_LOG_WARN(KSTLogContextNetwork, this, "Retrying to resolve %s…", qUtf8Printable(m_netService->name()));
        m_netService->resolveWithTimeout(milliseconds(ResolveTimeout));
        return;
    }
    setResolving(false);
    emit didNotResolve(KSTError(domain, code));
}

void KSTRemoteDevice::netServiceDidStop()
{
    KST_LOG_ERROR(KSTLogContextNetwork, this, "Did stop resolving net service for %s", qUtf8Printable(name()));
    setResolving(false);
    if (shouldContinueResolvingNetService(*m_netService)) {
        emit didNotResolve(std::nullopt);
        setHasResolution(false);
    }
}

void KSTRemoteDevice::netServiceDidUpdateTXTRecordData(const QByteArray &data)
{
    KST_LOG_DEBUG(KSTLogContextNetwork, this, "Updating TXT record data of device with name: %s",
                  qUtf8Printable(name()));
    updateAttributesWithTXTRecordData(data);
}
