#pragma once

#include "util/KSTError.h"

#include <memory>

class KSTNetService;
class KSTServiceBrowser;

// What a browser tells the object that asked it to search. Every call comes on the main thread.
class KSTServiceBrowserDelegate
{
public:
    virtual ~KSTServiceBrowserDelegate() = default;

    // The search is about to start.
    virtual void serviceBrowserWillSearch(KSTServiceBrowser &) {}
    // A service newly announced; the delegate owns the object handed over. `moreComing` says that further
    // reports follow at once.
    virtual void serviceBrowserDidFindService(KSTServiceBrowser &browser, std::unique_ptr<KSTNetService> service,
                                              bool moreComing) = 0;
    // The last announcement of a service went away; `service` compares equal to the one found (it is not that
    // object) and lives only for the call.
    virtual void serviceBrowserDidRemoveService(KSTServiceBrowser &browser, const KSTNetService &service,
                                                bool moreComing) = 0;
    virtual void serviceBrowserDidStopSearch(KSTServiceBrowser &) {}
    // The search could not start or broke down (no daemon, for instance); it is not retried by the browser.
    virtual void serviceBrowserDidNotSearch(KSTServiceBrowser &browser, const KSTError &error) = 0;
};
