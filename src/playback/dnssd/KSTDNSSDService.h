#pragma once

#include "playback/dnssd/KSTDNSSDBackend.h"
#include "util/KSTNetService.h"

#include <QHash>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

class KSTDNSSDCore;

// A service of the discovery core. A resolution runs one resolver per instance the browsers know of (one that
// lets the daemon choose when none is known) until the caller's time-out, which binds: a resolver the daemon
// gives up on earlier is started again. It ends with a failure (the time-out as -72007, else the backend's
// code), or with "stopped" after stop() or the loss of the daemon; a failure is never followed by "stopped".
// Every report comes on a later turn. TXT records are reported once per distinct record.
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
    void txtRecordChanged(const QByteArray &data);
    void daemonLost();

private:
    // Ends the running resolution: its resolvers and its time-out; reports of it not yet delivered are dropped.
    void endResolution();
    void fail(const QString &errorDomain, int code);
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
    QTimer m_deadline;

    bool m_monitoring = false;
    std::optional<QByteArray> m_lastTXTRecord;
};
