#pragma once

#include "cast/halyard/HYDevice.h"
#include "cast/halyard/HYDeviceDescriptionFetcher.h"
#include "cast/halyard/HYDeviceScannerDelegate.h"
#include "cast/halyard/HYSSDPSearchClient.h"
#include "cast/halyard/HYServiceBrowser.h"
#include "util/KSTWeakDelegate.h"

#include <QObject>

#include <memory>
#include <vector>

struct HYDeviceScannerOptions
{
    HYSSDPSearchClientOptions ssdp;
    HYDeviceDescriptionFetcherOptions description;
};

// Finds cast receivers two ways at once: DNS-SD browsing for "_googlecast._tcp." and one SSDP search for DIAL
// devices, whose descriptions are checked for the cast receiver service. A DIAL receiver becomes a service of
// the cast type in "local." named by its friendly name, handled from then on like a DNS-SD find. Each
// service is reported once, with the device made for it.
//
// Owns the browser, the SSDP client, the description fetcher and the devices it made (shared with the
// delegate). Threads: main thread only; the delegate is held weakly. A member of its delegate, the Chromecast
// discovery manager.
class HYDeviceScanner final : public QObject, public HYServiceBrowserDelegate
{
    Q_OBJECT

public:
    static constexpr auto kServiceType = "_googlecast._tcp.";
    static constexpr auto kDIALSearchTarget = "urn:dial-multiscreen-org:service:dial:1";

    HYDeviceScanner(std::unique_ptr<HYServiceBrowser> browser, HYDeviceScannerOptions options,
                    QObject *parent = nullptr);
    ~HYDeviceScanner() override;

    // The delegate must be a QObject.
    void setDelegate(HYDeviceScannerDelegate *delegate) { m_delegate.reset(delegate); }
    HYDeviceScannerDelegate *delegate() const { return m_delegate.get(); }

    bool isScanning() const { return m_scanning; }
    // Starts browsing and sends one SSDP search (none without a cast SCPDURL to look for); nothing while
    // scanning.
    void startScan();
    // Stops browsing and the SSDP search; the devices found stay. Halyard's operation: Kestro's discovery scans
    // for the application's life and never calls it.
    void stopScan();
    // One per service found and not reported gone, in no particular order.
    std::vector<std::shared_ptr<HYDevice>> devices() const { return m_devices; }

    void serviceBrowserDidFindService(HYServiceBrowser &browser, std::unique_ptr<HYNetService> service,
                                      bool moreComing) override;
    void serviceBrowserDidRemoveService(HYServiceBrowser &browser, const HYNetService &service,
                                        bool moreComing) override;
    void serviceBrowserDidNotSearch(HYServiceBrowser &browser, const HYError &error) override;

private:
    void serviceFound(std::unique_ptr<HYNetService> service, bool moreComing);
    void castReceiverFound(const QString &friendlyName);

    std::unique_ptr<HYServiceBrowser> m_browser;
    HYSSDPSearchClient m_ssdp;
    bool m_searchesSSDP;
    HYDeviceDescriptionFetcher m_descriptions;
    KSTWeakDelegate<HYDeviceScannerDelegate> m_delegate;
    bool m_scanning = false;
    std::vector<std::shared_ptr<HYDevice>> m_devices;
};
