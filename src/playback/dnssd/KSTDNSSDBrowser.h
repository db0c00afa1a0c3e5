#pragma once

#include "playback/dnssd/KSTDNSSDBackend.h"
#include "playback/dnssd/KSTServiceBrowser.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>

class KSTDNSSDCore;

// A browser of the discovery core: collects the announcements of each service over interfaces and protocols,
// reports a service at its first announcement and its removal at its last. Reports reach the delegate on a later
// turn, in order; those made in one turn are delivered together, all but the last with `moreComing`.
//
// Made by KSTDNSSDCore, owned by the caller. Threads: main thread only.
class KSTDNSSDBrowser final : public KSTServiceBrowser
{
    Q_OBJECT

public:
    explicit KSTDNSSDBrowser(KSTDNSSDCore &core);
    ~KSTDNSSDBrowser() override;

    void searchForServicesOfType(const QString &type, const QString &domain = {}) override;
    void stop() override;

    // From the core.
    void instanceFound(const KSTDNSSDServiceKey &key, const KSTDNSSDBackend::Instance &instance);
    void instanceRemoved(const KSTDNSSDServiceKey &key, const KSTDNSSDBackend::Instance &instance);
    void searchFailed(const QString &errorDomain, int code);
    void daemonLost();

private:
    struct Report
    {
        enum Kind { WillSearch, Found, Removed, Stopped, Failed };
        Kind kind = WillSearch;
        // The search a find or removal belongs to; dropped once that search has ended.
        quint64 search = 0;
        std::optional<KSTDNSSDServiceKey> key = std::nullopt;
        KSTError error = {};
    };

    void post(Report report);
    void deliver();
    // Forgets every announcement; reports the removals when asked to.
    void dropInstances(bool reportRemovals);
    void endSearch();

    QPointer<KSTDNSSDCore> m_core;
    quint64 m_browseID = 0;
    QHash<KSTDNSSDServiceKey, QSet<KSTDNSSDBackend::Instance>> m_instances;
    QList<Report> m_pending;
    bool m_deliveryPosted = false;
};
