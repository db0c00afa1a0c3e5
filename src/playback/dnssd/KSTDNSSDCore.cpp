#include "playback/dnssd/KSTDNSSDCore.h"

#include "playback/dnssd/KSTDNSSDBrowser.h"
#include "playback/dnssd/KSTDNSSDService.h"
#include "util/KSTInternalInconsistencyException.h"
#include "util/KSTMainThread.h"

KSTDNSSDCore::KSTDNSSDCore(std::unique_ptr<KSTDNSSDBackend> backend, QObject *parent)
    : KSTServiceDiscovery(parent)
    , m_backend(std::move(backend))
{
    KST_ASSERT(m_backend, "A discovery core needs a backend");
    m_backend->attach(*this);
}

KSTDNSSDCore::~KSTDNSSDCore() = default;

std::unique_ptr<KSTServiceBrowser> KSTDNSSDCore::createBrowser()
{
    return std::make_unique<KSTDNSSDBrowser>(*this);
}

std::unique_ptr<KSTNetService> KSTDNSSDCore::serviceWithName(const QString &name, const QString &type,
                                                             const QString &domain)
{
    return std::make_unique<KSTDNSSDService>(*this, KSTDNSSDServiceKey(name, type, domain));
}

void KSTDNSSDCore::browseDidFindInstance(quint64 browseID, const KSTDNSSDServiceKey &key,
                                         const KSTDNSSDBackend::Instance &instance)
{
    if (KSTDNSSDBrowser *browser = m_browsers.value(browseID))
        browser->instanceFound(key, instance);
}

void KSTDNSSDCore::browseDidRemoveInstance(quint64 browseID, const KSTDNSSDServiceKey &key,
                                           const KSTDNSSDBackend::Instance &instance)
{
    if (KSTDNSSDBrowser *browser = m_browsers.value(browseID))
        browser->instanceRemoved(key, instance);
}

void KSTDNSSDCore::browseDidFail(quint64 browseID, int code)
{
    if (KSTDNSSDBrowser *browser = m_browsers.value(browseID))
        browser->searchFailed(m_backend->errorDomain(), code);
}

void KSTDNSSDCore::resolveDidFindAddress(quint64 resolveID, const QString &hostName, quint16 port,
                                         const QHostAddress &address)
{
    if (KSTDNSSDService *service = m_resolvers.value(resolveID))
        service->resolverFoundAddress(resolveID, hostName, port, address);
}

void KSTDNSSDCore::resolveDidFail(quint64 resolveID, int code, bool timedOut)
{
    if (KSTDNSSDService *service = m_resolvers.value(resolveID))
        service->resolverFailed(resolveID, code, timedOut);
}

void KSTDNSSDCore::txtQueryDidFindRecord(quint64 queryID, const QByteArray &data)
{
    const auto key = m_txtQueries.constFind(queryID);
    if (key == m_txtQueries.cend())
        return;
    Record &record = m_records[*key];
    record.txtRecord = data;
    for (KSTDNSSDService *service : std::as_const(record.monitors))
        service->txtRecordChanged(data);
}

void KSTDNSSDCore::daemonDidDisconnect()
{
    // Copies: the objects told unregister their resolvers and announcements as they go.
    for (KSTDNSSDBrowser *browser : QList<KSTDNSSDBrowser *>(m_browsers.values()))
        browser->daemonLost();
    for (KSTDNSSDService *service : QList<KSTDNSSDService *>(m_services))
        service->daemonLost();
}

void KSTDNSSDCore::daemonDidConnect()
{
    // Later, so that whoever listens may make requests outside the backend's own callback.
    KSTMainThread::post(this, [this] { emit daemonDidReturn(); });
}

quint64 KSTDNSSDCore::startBrowsing(KSTDNSSDBrowser &browser, const QString &type, const QString &domain)
{
    const quint64 id = nextID();
    m_browsers.insert(id, &browser);
    m_backend->startBrowsing(id, KSTDNSSDServiceKey::withFinalDot(type),
                             domain.isEmpty() ? QString() : KSTDNSSDServiceKey::withFinalDot(domain));
    return id;
}

void KSTDNSSDCore::stopBrowsing(quint64 browseID)
{
    if (m_browsers.remove(browseID))
        m_backend->stopBrowsing(browseID);
}

void KSTDNSSDCore::addInstance(const KSTDNSSDServiceKey &key, const KSTDNSSDBackend::Instance &instance)
{
    if (++m_records[key].instances[instance] > 1)
        return;
    // Announcements over each protocol come one by one: a resolution begun on the first hears of the others.
    for (KSTDNSSDService *service : QList<KSTDNSSDService *>(m_services)) {
        if (service->key() == key)
            service->instanceAnnounced(instance);
    }
}

void KSTDNSSDCore::removeInstance(const KSTDNSSDServiceKey &key, const KSTDNSSDBackend::Instance &instance)
{
    const auto record = m_records.find(key);
    if (record == m_records.end())
        return;
    const auto count = record->instances.find(instance);
    if (count != record->instances.end() && --*count <= 0)
        record->instances.erase(count);
    forgetIfUnused(key);
}

QList<KSTDNSSDBackend::Instance> KSTDNSSDCore::knownInstances(const KSTDNSSDServiceKey &key) const
{
    const auto record = m_records.constFind(key);
    return record == m_records.cend() ? QList<KSTDNSSDBackend::Instance>() : record->instances.keys();
}

quint64 KSTDNSSDCore::startResolving(KSTDNSSDService &service, const KSTDNSSDBackend::Instance &instance, int &error)
{
    const quint64 id = nextID();
    m_resolvers.insert(id, &service);
    error = m_backend->startResolving(id, service.key(), instance);
    if (error == 0)
        return id;
    m_resolvers.remove(id);
    return 0;
}

void KSTDNSSDCore::stopResolving(quint64 resolveID)
{
    if (m_resolvers.remove(resolveID))
        m_backend->stopResolving(resolveID);
}

void KSTDNSSDCore::startMonitoring(KSTDNSSDService &service)
{
    Record &record = m_records[service.key()];
    record.monitors.append(&service);
    if (record.txtQueryID == 0) {
        record.txtQueryID = nextID();
        m_txtQueries.insert(record.txtQueryID, service.key());
        m_backend->startQueryingTXTRecord(record.txtQueryID, service.key());
    } else if (record.txtRecord) {
        service.txtRecordChanged(*record.txtRecord);
    }
}

void KSTDNSSDCore::stopMonitoring(KSTDNSSDService &service)
{
    const auto record = m_records.find(service.key());
    if (record == m_records.end())
        return;
    record->monitors.removeOne(&service);
    if (record->monitors.isEmpty() && record->txtQueryID != 0) {
        m_txtQueries.remove(record->txtQueryID);
        m_backend->stopQueryingTXTRecord(std::exchange(record->txtQueryID, 0));
        record->txtRecord.reset();
    }
    forgetIfUnused(service.key());
}

void KSTDNSSDCore::forgetIfUnused(const KSTDNSSDServiceKey &key)
{
    const auto record = m_records.find(key);
    if (record != m_records.end() && record->instances.isEmpty() && record->monitors.isEmpty())
        m_records.erase(record);
}
