#include "playback/dnssd/KSTDNSSDBrowser.h"

#include "playback/dnssd/KSTDNSSDCore.h"
#include "playback/dnssd/KSTDNSSDService.h"
#include "util/KSTMainThread.h"

KSTDNSSDBrowser::KSTDNSSDBrowser(KSTDNSSDCore &core)
    : m_core(&core)
{
}

KSTDNSSDBrowser::~KSTDNSSDBrowser()
{
    dropInstances(false);
    endSearch();
}

void KSTDNSSDBrowser::searchForServicesOfType(const QString &type, const QString &domain)
{
    stop();
    if (!m_core)
        return;
    post({Report::WillSearch});
    m_browseID = m_core->startBrowsing(*this, type, domain);
}

void KSTDNSSDBrowser::stop()
{
    if (m_browseID == 0)
        return;
    dropInstances(false);
    endSearch();
    post({Report::Stopped});
}

void KSTDNSSDBrowser::instanceFound(const KSTDNSSDServiceKey &key, const KSTDNSSDBackend::Instance &instance)
{
    QSet<KSTDNSSDBackend::Instance> &instances = m_instances[key];
    if (instances.contains(instance))
        return;
    instances.insert(instance);
    m_core->addInstance(key, instance);
    if (instances.size() == 1)
        post({Report::Found, m_browseID, key});
}

void KSTDNSSDBrowser::instanceRemoved(const KSTDNSSDServiceKey &key, const KSTDNSSDBackend::Instance &instance)
{
    const auto instances = m_instances.find(key);
    if (instances == m_instances.end() || !instances->remove(instance))
        return;
    m_core->removeInstance(key, instance);
    if (!instances->isEmpty())
        return;
    m_instances.erase(instances);
    post({Report::Removed, m_browseID, key});
}

void KSTDNSSDBrowser::searchFailed(const QString &errorDomain, int code)
{
    dropInstances(false);
    endSearch();
    post({Report::Failed, 0, std::nullopt, KSTError(errorDomain, code)});
}

void KSTDNSSDBrowser::daemonLost()
{
    // The search goes on: the backend browses again when the daemon is back.
    dropInstances(true);
}

void KSTDNSSDBrowser::post(Report report)
{
    m_pending.append(std::move(report));
    if (std::exchange(m_deliveryPosted, true))
        return;
    KSTMainThread::post(this, [this] { deliver(); });
}

void KSTDNSSDBrowser::deliver()
{
    m_deliveryPosted = false;
    const QList<Report> batch = std::exchange(m_pending, {});
    const auto current = [this](const Report &report) {
        return (report.kind != Report::Found && report.kind != Report::Removed) || report.search == m_browseID;
    };
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const Report &report = batch[i];
        KSTServiceBrowserDelegate *receiver = delegate();
        if (!receiver || !current(report))
            continue;
        bool moreComing = false;
        for (qsizetype j = i + 1; j < batch.size() && !moreComing; ++j)
            moreComing = (batch[j].kind == Report::Found || batch[j].kind == Report::Removed) && current(batch[j]);
        switch (report.kind) {
        case Report::WillSearch:
            receiver->serviceBrowserWillSearch(*this);
            break;
        case Report::Found:
            if (m_core)
                receiver->serviceBrowserDidFindService(*this, std::make_unique<KSTDNSSDService>(*m_core, *report.key),
                                                       moreComing);
            break;
        case Report::Removed:
            if (m_core)
                receiver->serviceBrowserDidRemoveService(*this, KSTDNSSDService(*m_core, *report.key), moreComing);
            break;
        case Report::Stopped:
            receiver->serviceBrowserDidStopSearch(*this);
            break;
        case Report::Failed:
            receiver->serviceBrowserDidNotSearch(*this, report.error);
            break;
        }
    }
}

void KSTDNSSDBrowser::dropInstances(bool reportRemovals)
{
    for (auto it = m_instances.cbegin(); it != m_instances.cend(); ++it) {
        if (m_core) {
            for (const KSTDNSSDBackend::Instance &instance : it.value())
                m_core->removeInstance(it.key(), instance);
        }
        if (reportRemovals)
            post({Report::Removed, m_browseID, it.key()});
    }
    m_instances.clear();
}

void KSTDNSSDBrowser::endSearch()
{
    if (m_core && m_browseID != 0)
        m_core->stopBrowsing(m_browseID);
    m_browseID = 0;
}
