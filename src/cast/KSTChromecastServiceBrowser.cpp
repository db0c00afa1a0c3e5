#include "cast/KSTChromecastServiceBrowser.h"

#include "playback/dnssd/KSTServiceBrowser.h"
#include "playback/dnssd/KSTServiceDiscovery.h"

KSTChromecastServiceBrowser::KSTChromecastServiceBrowser(KSTServiceDiscovery &discovery, QObject *parent)
    : HYServiceBrowser(parent)
    , m_discovery(discovery)
    , m_browser(discovery.createBrowser())
{
    m_browser->setDelegate(this);
}

KSTChromecastServiceBrowser::~KSTChromecastServiceBrowser()
{
    m_browser->setDelegate(nullptr);
}

void KSTChromecastServiceBrowser::searchForServicesOfType(const QString &type, const QString &domain)
{
    m_browser->searchForServicesOfType(type, domain);
}

void KSTChromecastServiceBrowser::stop()
{
    m_browser->stop();
}

std::unique_ptr<HYNetService> KSTChromecastServiceBrowser::serviceWithName(const QString &name, const QString &type,
                                                                           const QString &domain)
{
    return m_discovery.serviceWithName(name, type, domain);
}

void KSTChromecastServiceBrowser::serviceBrowserDidFindService(KSTServiceBrowser &,
                                                               std::unique_ptr<KSTNetService> service, bool moreComing)
{
    if (HYServiceBrowserDelegate *receiver = delegate())
        receiver->serviceBrowserDidFindService(*this, std::move(service), moreComing);
}

void KSTChromecastServiceBrowser::serviceBrowserDidRemoveService(KSTServiceBrowser &, const KSTNetService &service,
                                                                 bool moreComing)
{
    if (HYServiceBrowserDelegate *receiver = delegate())
        receiver->serviceBrowserDidRemoveService(*this, service, moreComing);
}

void KSTChromecastServiceBrowser::serviceBrowserDidNotSearch(KSTServiceBrowser &, const KSTError &error)
{
    if (HYServiceBrowserDelegate *receiver = delegate())
        receiver->serviceBrowserDidNotSearch(
            *this, HYError{error.domain(), int(error.code()), error.localizedDescription(), {}});
}
