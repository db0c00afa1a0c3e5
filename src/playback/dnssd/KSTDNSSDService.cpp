#include "playback/dnssd/KSTDNSSDService.h"

#include "playback/dnssd/KSTDNSSDCore.h"
#include "util/KSTMainThread.h"

#include <algorithm>

KSTDNSSDService::KSTDNSSDService(KSTDNSSDCore &core, KSTDNSSDServiceKey key)
    : m_core(&core)
    , m_key(std::move(key))
{
    core.m_services.append(this);
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this,
            [this] { fail(QString(KSTDNSSDCore::TimeoutErrorDomain), TimeoutErrorCode); });
}

KSTDNSSDService::~KSTDNSSDService()
{
    endResolution();
    setMonitoringTXTRecord(false);
    if (m_core)
        m_core->m_services.removeOne(this);
}

void KSTDNSSDService::resolveWithTimeout(std::chrono::milliseconds timeout)
{
    // A resolution asked for while one runs replaces it.
    endResolution();
    if (!m_core)
        return;
    m_resolving = true;
    ++m_resolutionGeneration;
    m_addresses.clear();
    m_heldAddresses.clear();
    QList<KSTDNSSDBackend::Instance> instances = m_core->knownInstances(m_key);
    if (instances.isEmpty())
        instances = m_core->backend().instancesOfUnannouncedService();
    int error = 0;
    for (const KSTDNSSDBackend::Instance &instance : std::as_const(instances)) {
        if (const quint64 id = m_core->startResolving(*this, instance, error))
            m_resolvers.insert(id, instance);
    }
    if (m_resolvers.isEmpty()) {
        fail(m_core->backend().errorDomain(), error);
        return;
    }
    m_unansweredResolvers = QSet<quint64>(m_resolvers.keyBegin(), m_resolvers.keyEnd());
    m_deadline.start(timeout);
}

void KSTDNSSDService::stop()
{
    if (!m_resolving)
        return;
    endResolution();
    postResolutionReport([this] { emit didStop(); });
}

void KSTDNSSDService::setMonitoringTXTRecord(bool monitoring)
{
    if (monitoring == m_monitoring || !m_core)
        return;
    m_monitoring = monitoring;
    if (monitoring) {
        m_core->startMonitoring(*this);
    } else {
        m_core->stopMonitoring(*this);
        m_lastTXTRecord.reset();
    }
}

void KSTDNSSDService::resolverFoundAddress(quint64 resolveID, const QString &hostName, quint16 port,
                                           const QHostAddress &address)
{
    if (!m_resolvers.contains(resolveID))
        return;
    m_hostName = hostName;
    m_port = port;
    m_unansweredResolvers.remove(resolveID);
    const bool knowsIPv4 = std::any_of(m_addresses.cbegin(), m_addresses.cend(), [](const QHostAddress &known) {
        return known.protocol() == QAbstractSocket::IPv4Protocol;
    });
    if (address.protocol() == QAbstractSocket::IPv6Protocol && !knowsIPv4 && !m_unansweredResolvers.isEmpty()) {
        if (!m_heldAddresses.contains(address))
            m_heldAddresses.append(address);
        return;
    }
    if (!address.isNull())
        addAddress(address);
    resolverAnswered(resolveID);
}

void KSTDNSSDService::addAddress(const QHostAddress &address)
{
    if (m_addresses.contains(address))
        return;
    const auto firstIPv6 = std::find_if(m_addresses.cbegin(), m_addresses.cend(), [](const QHostAddress &known) {
        return known.protocol() == QAbstractSocket::IPv6Protocol;
    });
    m_addresses.insert(address.protocol() == QAbstractSocket::IPv6Protocol ? m_addresses.cend() : firstIPv6, address);
    postResolutionReport([this] { emit didResolveAddress(); });
}

void KSTDNSSDService::resolverAnswered(quint64 resolveID)
{
    m_unansweredResolvers.remove(resolveID);
    if (!m_unansweredResolvers.isEmpty())
        return;
    for (const QHostAddress &address : std::exchange(m_heldAddresses, {}))
        addAddress(address);
}

void KSTDNSSDService::resolverFailed(quint64 resolveID, int code, bool timedOut)
{
    const auto resolver = m_resolvers.constFind(resolveID);
    if (resolver == m_resolvers.cend() || !m_core)
        return;
    const KSTDNSSDBackend::Instance instance = *resolver;
    m_resolvers.erase(resolver);
    m_core->stopResolving(resolveID);
    // A resolver the daemon gave up on has had its chance to bring an IPv4 address.
    resolverAnswered(resolveID);
    int error = code;
    // The caller's time-out binds, not the daemon's.
    if (timedOut) {
        if (const quint64 id = m_core->startResolving(*this, instance, error)) {
            m_resolvers.insert(id, instance);
            return;
        }
    }
    if (m_resolvers.isEmpty())
        fail(m_core->backend().errorDomain(), error);
}

void KSTDNSSDService::instanceAnnounced(const KSTDNSSDBackend::Instance &instance)
{
    if (!m_resolving || !m_core || std::find(m_resolvers.cbegin(), m_resolvers.cend(), instance) != m_resolvers.cend())
        return;
    int error = 0;
    if (const quint64 id = m_core->startResolving(*this, instance, error)) {
        m_resolvers.insert(id, instance);
        m_unansweredResolvers.insert(id);
    }
}

void KSTDNSSDService::txtRecordChanged(const QByteArray &data)
{
    KSTMainThread::post(this, [this, data] { deliverTXTRecord(data); });
}

void KSTDNSSDService::daemonLost()
{
    stop();
}

void KSTDNSSDService::endResolution()
{
    if (!m_resolving)
        return;
    m_resolving = false;
    ++m_resolutionGeneration;
    m_deadline.stop();
    m_unansweredResolvers.clear();
    for (auto it = m_resolvers.cbegin(); it != m_resolvers.cend(); ++it) {
        if (m_core)
            m_core->stopResolving(it.key());
    }
    m_resolvers.clear();
}

void KSTDNSSDService::fail(const QString &errorDomain, int code)
{
    endResolution();
    postResolutionReport([this, errorDomain, code] { emit didNotResolve(errorDomain, code); });
}

void KSTDNSSDService::postResolutionReport(std::function<void()> report)
{
    KSTMainThread::post(this, [this, generation = m_resolutionGeneration, report = std::move(report)] {
        if (generation == m_resolutionGeneration)
            report();
    });
}

void KSTDNSSDService::deliverTXTRecord(const QByteArray &data)
{
    if (!m_monitoring || m_lastTXTRecord == data)
        return;
    m_lastTXTRecord = data;
    emit didUpdateTXTRecordData(data);
}
