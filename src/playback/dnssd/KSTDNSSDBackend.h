#pragma once

#include "playback/dnssd/KSTDNSSDServiceKey.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

class KSTDNSSDCore;

// What the discovery core asks of a DNS-SD daemon: browse a type, resolve a service on one interface and
// protocol, and query a service's TXT record. Each request carries an ID the core chose; the backend answers
// through the core's report functions with that ID, on the main thread, never from inside a request.
// Browses and TXT queries are kept by the backend across the loss of its daemon and made again when it comes
// back; resolutions end with the daemon (the core is told with daemonDidDisconnect()).
//
// Owned by its core. Threads: main thread only.
class KSTDNSSDBackend
{
public:
    // Where one announcement of a service was seen; Unspecified lets the daemon choose.
    struct Instance
    {
        static constexpr int Unspecified = -1;
        int interfaceIndex = Unspecified;
        int protocol = Unspecified;

        friend bool operator==(const Instance &, const Instance &) = default;
        friend size_t qHash(const Instance &instance, size_t seed = 0)
        {
            return qHashMulti(seed, instance.interfaceIndex, instance.protocol);
        }
    };

    virtual ~KSTDNSSDBackend() = default;

    // Called once by the core that owns the backend, before any request.
    void attach(KSTDNSSDCore &core) { m_core = &core; }

    // The error domain of the backend's failure codes.
    virtual QString errorDomain() const = 0;

    virtual void startBrowsing(quint64 id, const QString &type, const QString &domain) = 0;
    virtual void stopBrowsing(quint64 id) = 0;
    // What to resolve a service on that no browser has seen announced: by default one resolver that lets the
    // daemon choose.
    virtual QList<Instance> instancesOfUnannouncedService() const { return {Instance()}; }
    // 0 when the resolver runs, else the backend's failure code (the core reports it on a later turn).
    virtual int startResolving(quint64 id, const KSTDNSSDServiceKey &key, const Instance &instance) = 0;
    virtual void stopResolving(quint64 id) = 0;
    virtual void startQueryingTXTRecord(quint64 id, const KSTDNSSDServiceKey &key) = 0;
    virtual void stopQueryingTXTRecord(quint64 id) = 0;

protected:
    KSTDNSSDCore *core() const { return m_core; }

private:
    KSTDNSSDCore *m_core = nullptr;
};
