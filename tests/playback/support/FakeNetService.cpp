#include "FakeNetService.h"

FakeNetService::FakeNetService(QString name, QString type)
    : serviceName(std::move(name))
    , serviceType(std::move(type))
{
}

void FakeNetService::resolveWithTimeout(std::chrono::milliseconds timeout)
{
    ++resolveRequests;
    lastTimeout = timeout;
    if (onResolve)
        onResolve();
}

void FakeNetService::stop()
{
    ++stops;
    emit didStop();
}

void FakeNetService::reportAddress(const QString &hostName, qint64 port, const QHostAddress &address)
{
    resolvedHostName = hostName;
    resolvedPort = port;
    resolvedAddresses << address;
    emit didResolveAddress();
}

void FakeNetService::reportFailure(int code)
{
    emit didNotResolve(QStringLiteral("NSNetServicesErrorDomain"), code);
}
