#pragma once

#include <QObject>
#include <QString>

#include <memory>

class KSTNetService;
class KSTServiceBrowser;

// A DNS-SD backend: makes browsers and services. The application makes the Avahi backend at start-up and hands
// it to both discovery managers; tests hand them a fake one.
//
// Threads: main thread only. The backend is owned by whoever made it and must outlive every browser and service
// it made.
class KSTServiceDiscovery : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual std::unique_ptr<KSTServiceBrowser> createBrowser() = 0;
    // A service known by name only (found another way than browsing); resolving it finds its host, port and
    // addresses. It equals a browsed service of the same name, type and domain ("local" and "local." alike).
    virtual std::unique_ptr<KSTNetService> serviceWithName(const QString &name, const QString &type,
                                                           const QString &domain) = 0;

signals:
    // The daemon came back after it was lost or missing: searches that failed may start again.
    void daemonDidReturn();
};
