#pragma once

#include "cast/halyard/HYNetService.h"

// A DNS-SD service whose answers the test scripts: resolve() only records the request; the test then
// calls answer() or fail(), or nothing at all.
class FakeNetService final : public HYNetService
{
    Q_OBJECT

public:
    QString serviceName = QStringLiteral("Living Room");
    QString serviceDomain = QStringLiteral("local.");
    QString resolvedHostName;
    qint64 resolvedPort = -1;
    QList<QHostAddress> resolvedAddresses;
    // Known before any resolution (a service that came with its addresses).
    bool resolved = false;

    int resolveRequests = 0;
    std::chrono::milliseconds lastTimeout{0};
    int stops = 0;

    QString name() const override { return serviceName; }
    QString type() const override { return QStringLiteral("_googlecast._tcp."); }
    QString domain() const override { return serviceDomain; }
    QString hostName() const override { return resolved ? resolvedHostName : QString(); }
    qint64 port() const override { return resolved ? resolvedPort : -1; }
    QList<QHostAddress> addresses() const override { return resolved ? resolvedAddresses : QList<QHostAddress>(); }
    void resolveWithTimeout(std::chrono::milliseconds timeout) override
    {
        ++resolveRequests;
        lastTimeout = timeout;
    }
    void stop() override { ++stops; }
    void setMonitoringTXTRecord(bool) override {}

    void answer()
    {
        resolved = true;
        emit didResolveAddress();
    }
    void fail(const HYError &error) { emit didNotResolve(error.domain, error.code); }
};
