#pragma once

#include "cast/halyard/HYError.h"
#include "cast/halyard/HYNetService.h"

#include <memory>

class HYServiceBrowser;

// What a DNS-SD browser tells the scanner. Every call comes on the main thread, never from inside a call
// made to the browser.
class HYServiceBrowserDelegate
{
public:
    virtual ~HYServiceBrowserDelegate() = default;
    // A service newly announced; the delegate owns it. `moreComing` says that further reports follow at once.
    virtual void serviceBrowserDidFindService(HYServiceBrowser &browser, std::unique_ptr<HYNetService> service,
                                              bool moreComing) = 0;
    // A service gone; `service` equals the one found (it is not that object) and lives only for the call.
    virtual void serviceBrowserDidRemoveService(HYServiceBrowser &browser, const HYNetService &service,
                                                bool moreComing) = 0;
    // Browsing could not start or broke down; the browser does not retry.
    virtual void serviceBrowserDidNotSearch(HYServiceBrowser &browser, const HYError &error) = 0;
};
