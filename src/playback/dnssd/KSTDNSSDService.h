#pragma once

#include "playback/dnssd/KSTDNSSDBackend.h"
#include "util/KSTNetService.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>
#include <optional>

class KSTDNSSDCore;

// A service of the discovery core. A resolution runs one resolver per instance the browsers know of (the backend's
// choice when none is known), and one for each instance announced while it runs, until the caller's time-out, which binds: a resolver the daemon
// gives up on earlier is started again. It ends with a failure (the time-out as -72007, else the backend's
// code), or with "stopped" after stop() or the loss of the daemon; a failure is never followed by "stopped".
// Every report comes on a later turn. TXT records are reported once per distinct record.
//
// Addresses: a receiver announced over IPv4 and IPv6 is used by its IPv4 address, which needs no scope and goes
// into URLs that any receiver can fetch. IPv4 addresses are listed before IPv6 ones, and an IPv6 address found
// while no IPv4 one is known is held back (not listed, not reported) until every resolver of the resolution has
// answered once: found its address or been given up on by the daemon. So whichever family arrives first, an
// IPv4 address the announcements carry is the first one reported; a receiver with IPv6 only is reported as soon
// as its resolvers answered.
//
// Made by KSTDNSSDCore (by a browser or by name), owned by the caller. Threads: main thread only.
class KSTDNSSDService final : public KSTNetService
{
    Q_OBJECT

public:
    KSTDNSSDService(KSTDNSSDCore &core, KSTDNSSDServiceKey key);
    ~KSTDNSSDService() override;

    const KSTDNSSDServiceKey &key() const { return m_key; }

    QString name() const override { return m_key.name(); }
    QString type() const override { return m_key.type(); }
    QString domain() const override { return m_key.domain(); }
    QString hostName() const override { return m_hostName; }
    qint64 port() const override { return m_port; }
    QList<QHostAddress> addresses() const override { return m_addresses; }
    void resolveWithTimeout(std::chrono::milliseconds timeout) override;
    void stop() override;
    void setMonitoringTXTRecord(bool monitoring) override;

    // From the core.
    void resolverFoundAddress(quint64 resolveID, const QString &hostName, quint16 port, const QHostAddress &address);
    void resolverFailed(quint64 resolveID, int code, bool timedOut);
    // A new announcement of the service: a running resolution resolves it too.
    void instanceAnnounced(const KSTDNSSDBackend::Instance &instance);
    void txtRecordChanged(const QByteArray &data);
    void daemonLost();

private:
    // Ends the running resolution: its resolvers and its time-out; reports of it not yet delivered are dropped.
    void endResolution();
    void fail(const QString &errorDomain, int code);
    // Lists an address (IPv4 before IPv6) and reports it, unless it is listed already.
    void addAddress(const QHostAddress &address);
    void resolverAnswered(quint64 resolveID);
    // Delivers on a later turn unless another resolution began or this one ended meanwhile.
    void postResolutionReport(std::function<void()> report);
    void deliverTXTRecord(const QByteArray &data);

    QPointer<KSTDNSSDCore> m_core;
    const KSTDNSSDServiceKey m_key;
    QString m_hostName;
    qint64 m_port = -1;
    QList<QHostAddress> m_addresses;

    bool m_resolving = false;
    // Counts resolutions begun and ended, so that late reports of an earlier one are recognised.
    quint64 m_resolutionGeneration = 0;
    QHash<quint64, KSTDNSSDBackend::Instance> m_resolvers;
    // Resolvers of the running resolution that have not answered yet, and the IPv6 addresses held back meanwhile.
    QSet<quint64> m_unansweredResolvers;
    QList<QHostAddress> m_heldAddresses;
    QTimer m_deadline;

    bool m_monitoring = false;
    std::optional<QByteArray> m_lastTXTRecord;
};
