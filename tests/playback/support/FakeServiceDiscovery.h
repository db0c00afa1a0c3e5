#pragma once

#include "FakeNetService.h"
#include "playback/dnssd/KSTServiceBrowser.h"
#include "playback/dnssd/KSTServiceDiscovery.h"

#include <QList>
#include <QPointer>

// A browser whose reports the test makes: searchForServicesOfType() and stop() only record the request.
class FakeServiceBrowser final : public KSTServiceBrowser
{
    Q_OBJECT

public:
    using KSTServiceBrowser::KSTServiceBrowser;

    QString searchedType;
    QString searchedDomain;
    int searches = 0;
    int stops = 0;

    void searchForServicesOfType(const QString &type, const QString &domain) override;
    void stop() override { ++stops; }

    // Reports to the delegate as the discovery layer does; found() hands over a new FakeNetService of that name
    // and answers it (still owned by the delegate, valid while the delegate keeps it).
    void willSearch();
    FakeNetService *found(const QString &name, bool moreComing = false);
    void removed(const QString &name, bool moreComing = false);
    void stopped();
    void failed(int code = -1);
};

// A backend handing out fake browsers and fake services by name.
class FakeServiceDiscovery final : public KSTServiceDiscovery
{
    Q_OBJECT

public:
    FakeServiceDiscovery();
    ~FakeServiceDiscovery() override;

    // Every browser made, in order; null once destroyed.
    QList<QPointer<FakeServiceBrowser>> browsers;
    // Every service made by name, in order; null once destroyed.
    QList<QPointer<FakeNetService>> servicesByName;

    std::unique_ptr<KSTServiceBrowser> createBrowser() override;
    std::unique_ptr<KSTNetService> serviceWithName(const QString &name, const QString &type,
                                                   const QString &domain) override;
    void reportDaemonReturned() { emit daemonDidReturn(); }
};
