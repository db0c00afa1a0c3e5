#include "FakeServiceDiscovery.h"

void FakeServiceBrowser::searchForServicesOfType(const QString &type, const QString &domain)
{
    ++searches;
    searchedType = type;
    searchedDomain = domain;
}

void FakeServiceBrowser::willSearch()
{
    if (auto *receiver = delegate())
        receiver->serviceBrowserWillSearch(*this);
}

FakeNetService *FakeServiceBrowser::found(const QString &name, bool moreComing)
{
    auto service = std::make_unique<FakeNetService>(name, searchedType);
    FakeNetService *raw = service.get();
    if (auto *receiver = delegate())
        receiver->serviceBrowserDidFindService(*this, std::move(service), moreComing);
    return raw;
}

void FakeServiceBrowser::removed(const QString &name, bool moreComing)
{
    const FakeNetService gone(name, searchedType);
    if (auto *receiver = delegate())
        receiver->serviceBrowserDidRemoveService(*this, gone, moreComing);
}

void FakeServiceBrowser::stopped()
{
    if (auto *receiver = delegate())
        receiver->serviceBrowserDidStopSearch(*this);
}

void FakeServiceBrowser::failed(int code)
{
    if (auto *receiver = delegate())
        receiver->serviceBrowserDidNotSearch(*this, KSTError(QStringLiteral("Avahi"), code));
}

FakeServiceDiscovery::FakeServiceDiscovery() = default;

FakeServiceDiscovery::~FakeServiceDiscovery() = default;

std::unique_ptr<KSTServiceBrowser> FakeServiceDiscovery::createBrowser()
{
    auto browser = std::make_unique<FakeServiceBrowser>();
    browsers << browser.get();
    return browser;
}

std::unique_ptr<KSTNetService> FakeServiceDiscovery::serviceWithName(const QString &name, const QString &type,
                                                                     const QString &)
{
    auto service = std::make_unique<FakeNetService>(name, type);
    servicesByName << service.get();
    return service;
}
