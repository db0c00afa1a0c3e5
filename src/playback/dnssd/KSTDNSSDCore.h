#pragma once

#include "playback/dnssd/KSTDNSSDBackend.h"
#include "playback/dnssd/KSTServiceDiscovery.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QLatin1StringView>
#include <QList>

#include <optional>

class KSTDNSSDBrowser;
class KSTDNSSDService;

// The backend-neutral part of DNS service discovery: one registry entry per announced service (name, type and
// domain, "local" and "local." alike) whatever the interfaces and protocols it is seen on, browsers that report a
// service when its first announcement comes and its removal when its last one goes, resolutions with the caller's
// time-out, and TXT records reported once per change. A backend (the Avahi glue, or a test's fake) carries the
// requests to a daemon and reports back through the functions below.
//
// Owns its backend. Browsers and services it makes hold it weakly. Threads: main thread only.
class KSTDNSSDCore : public KSTServiceDiscovery
{
    Q_OBJECT

public:
    // The error domain of a resolution that ran out of time (`KSTNetService::TimeoutErrorCode`).
    static constexpr QLatin1StringView TimeoutErrorDomain{"KSTNetServicesErrorDomain"};

    explicit KSTDNSSDCore(std::unique_ptr<KSTDNSSDBackend> backend, QObject *parent = nullptr);
    ~KSTDNSSDCore() override;

    std::unique_ptr<KSTServiceBrowser> createBrowser() override;
    std::unique_ptr<KSTNetService> serviceWithName(const QString &name, const QString &type,
                                                   const QString &domain) override;

    KSTDNSSDBackend &backend() const { return *m_backend; }

    // Reports from the backend, with the IDs of its requests; reports for IDs no longer in use are ignored.
    void browseDidFindInstance(quint64 browseID, const KSTDNSSDServiceKey &key,
                               const KSTDNSSDBackend::Instance &instance);
    void browseDidRemoveInstance(quint64 browseID, const KSTDNSSDServiceKey &key,
                                 const KSTDNSSDBackend::Instance &instance);
    void browseDidFail(quint64 browseID, int code);
    void resolveDidFindAddress(quint64 resolveID, const QString &hostName, quint16 port, const QHostAddress &address);
    // `timedOut`: the daemon's own resolver gave up; it is started again while the caller's time-out runs.
    void resolveDidFail(quint64 resolveID, int code, bool timedOut);
    void txtQueryDidFindRecord(quint64 queryID, const QByteArray &data);
    // The daemon went away: every service found is reported removed and every running resolution stopped.
    void daemonDidDisconnect();
    // The daemon is there again after it was lost or missing.
    void daemonDidConnect();

private:
    friend class KSTDNSSDBrowser;
    friend class KSTDNSSDService;

    // What is known of one announced service.
    struct Record
    {
        // Announcements by instance, counted once per browser that sees them.
        QHash<KSTDNSSDBackend::Instance, int> instances;
        QList<KSTDNSSDService *> monitors;
        quint64 txtQueryID = 0;
        std::optional<QByteArray> txtRecord;
    };

    quint64 nextID() { return ++m_lastID; }
    // For the browsers.
    quint64 startBrowsing(KSTDNSSDBrowser &browser, const QString &type, const QString &domain);
    void stopBrowsing(quint64 browseID);
    void addInstance(const KSTDNSSDServiceKey &key, const KSTDNSSDBackend::Instance &instance);
    void removeInstance(const KSTDNSSDServiceKey &key, const KSTDNSSDBackend::Instance &instance);
    // For the services.
    QList<KSTDNSSDBackend::Instance> knownInstances(const KSTDNSSDServiceKey &key) const;
    // The resolver's ID, or 0 with the backend's code in `error`.
    quint64 startResolving(KSTDNSSDService &service, const KSTDNSSDBackend::Instance &instance, int &error);
    void stopResolving(quint64 resolveID);
    void startMonitoring(KSTDNSSDService &service);
    void stopMonitoring(KSTDNSSDService &service);
    void forgetIfUnused(const KSTDNSSDServiceKey &key);

    const std::unique_ptr<KSTDNSSDBackend> m_backend;
    quint64 m_lastID = 0;
    QHash<KSTDNSSDServiceKey, Record> m_records;
    QHash<quint64, KSTDNSSDBrowser *> m_browsers;
    QHash<quint64, KSTDNSSDService *> m_resolvers;
    QHash<quint64, KSTDNSSDServiceKey> m_txtQueries;
    QList<KSTDNSSDService *> m_services;
};
