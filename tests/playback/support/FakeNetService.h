#pragma once

#include "util/KSTNetService.h"

#include <functional>

// A DNS-SD service whose answers the test scripts: resolveWithTimeout() and stop() only record the request
// (stop also reports the end, as the discovery layer does); the test calls the report functions.
class FakeNetService final : public KSTNetService
{
    Q_OBJECT

public:
    explicit FakeNetService(QString name = QStringLiteral("Living Room"),
                            QString type = QStringLiteral("_airplay._tcp."));

    QString serviceName;
    QString serviceType;
    QString resolvedHostName;
    qint64 resolvedPort = -1;
    QList<QHostAddress> resolvedAddresses;

    int resolveRequests = 0;
    // Run at each resolveWithTimeout(), to answer it as a resolver would.
    std::function<void()> onResolve;
    std::chrono::milliseconds lastTimeout{0};
    int stops = 0;
    bool monitoringTXTRecord = false;

    QString name() const override { return serviceName; }
    QString type() const override { return serviceType; }
    QString domain() const override { return QStringLiteral("local."); }
    QString hostName() const override { return resolvedHostName; }
    qint64 port() const override { return resolvedPort; }
    QList<QHostAddress> addresses() const override { return resolvedAddresses; }
    void resolveWithTimeout(std::chrono::milliseconds timeout) override;
    void stop() override;
    void setMonitoringTXTRecord(bool monitoring) override { monitoringTXTRecord = monitoring; }

    // An address report; with a host name and port it is usable to the base device.
    void reportAddress(const QString &hostName = QStringLiteral("receiver.local."), qint64 port = 7000,
                       const QHostAddress &address = QHostAddress::LocalHost);
    void reportFailure(int code = TimeoutErrorCode);
    void reportTXTRecord(const QByteArray &data) { emit didUpdateTXTRecordData(data); }
};
