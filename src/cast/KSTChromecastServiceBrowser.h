#pragma once

#include "cast/halyard/HYServiceBrowser.h"
#include "playback/dnssd/KSTServiceBrowserDelegate.h"

#include <memory>

class KSTServiceBrowser;
class KSTServiceDiscovery;

// The receiver scanner's DNS-SD browsing, served by the process's DNS-SD backend: a browser from the installed
// `KSTServiceDiscovery` whose reports it passes on, and services made by name through the same backend.
//
// Owns the backend's browser; the backend must outlive it. Owned by the scanner it is handed to (HYDeviceScanner).
// Threads: main thread only.
class KSTChromecastServiceBrowser final : public HYServiceBrowser, public KSTServiceBrowserDelegate
{
    Q_OBJECT

public:
    explicit KSTChromecastServiceBrowser(KSTServiceDiscovery &discovery, QObject *parent = nullptr);
    ~KSTChromecastServiceBrowser() override;

    void searchForServicesOfType(const QString &type, const QString &domain) override;
    void stop() override;
    std::unique_ptr<HYNetService> serviceWithName(const QString &name, const QString &type,
                                                  const QString &domain) override;

    void serviceBrowserDidFindService(KSTServiceBrowser &browser, std::unique_ptr<KSTNetService> service,
                                      bool moreComing) override;
    void serviceBrowserDidRemoveService(KSTServiceBrowser &browser, const KSTNetService &service,
                                        bool moreComing) override;
    void serviceBrowserDidNotSearch(KSTServiceBrowser &browser, const KSTError &error) override;

private:
    KSTServiceDiscovery &m_discovery;
    std::unique_ptr<KSTServiceBrowser> m_browser;
};
