#pragma once

#include "playback/KSTDiscoveryManager.h"
#include "playback/dnssd/KSTServiceBrowserDelegate.h"

#include <QLatin1StringView>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

class KSTAirplayDevice;
class KSTFairplayController;
class KSTKeyStore;
class KSTServiceBrowser;
class KSTServiceDiscovery;

// The process's browser for AirPlay receivers ("_airplay._tcp." in the default domains): one
// `KSTAirplayDevice` per service found, resolved at once, listed in `availableDevices`, and in
// `availableDevicesWithAttributes` once its TXT record has arrived. A browse that cannot start is retried,
// 2 s after the first failure, then twice as long after each further one up to a minute; the first failure is
// logged as a warning, then one a minute at most. A search that starts again, or the DNS-SD daemon coming
// back, ends the back-off.
//
// Owns its browser (made from the DNS-SD backend it was given, which must outlive it) and is the browser's
// delegate; the devices it makes use the key store and the FairPlay controller it was given, which must outlive
// them. The application makes one and keeps it for the whole run; tests make their own. Threads: main thread only.
class KSTAirPlayDeviceDiscoveryManager final : public KSTDiscoveryManager, public KSTServiceBrowserDelegate
{
    Q_OBJECT

public:
    static constexpr QLatin1StringView ServiceType{"_airplay._tcp."};
    // After this much retry delay since the last warning about failed browses, the next failure warns again.
    static constexpr std::chrono::milliseconds WarningInterval{60'000};

    struct RetryIntervals
    {
        std::chrono::milliseconds first{2'000};
        std::chrono::milliseconds longest{60'000};
    };

    KSTAirPlayDeviceDiscoveryManager(KSTServiceDiscovery &discovery, KSTKeyStore &keyStore,
                                     KSTFairplayController &fairplay, QObject *parent = nullptr);
    KSTAirPlayDeviceDiscoveryManager(KSTServiceDiscovery &discovery, KSTKeyStore &keyStore,
                                     KSTFairplayController &fairplay, RetryIntervals retryIntervals,
                                     QObject *parent = nullptr);
    // Leaves the browser without delegate and drops a pending retry.
    ~KSTAirPlayDeviceDiscoveryManager() override;

    // Drops a pending retry and has the browser search; must not be called while searching.
    void startScanning() override;
    // The delay of the retry that is waiting; none when none waits.
    std::optional<std::chrono::milliseconds> pendingRetryInterval() const;

private:
    void serviceBrowserWillSearch(KSTServiceBrowser &browser) override;
    void serviceBrowserDidFindService(KSTServiceBrowser &browser, std::unique_ptr<KSTNetService> service,
                                      bool moreComing) override;
    void serviceBrowserDidRemoveService(KSTServiceBrowser &browser, const KSTNetService &service,
                                        bool moreComing) override;
    void serviceBrowserDidStopSearch(KSTServiceBrowser &browser) override;
    void serviceBrowserDidNotSearch(KSTServiceBrowser &browser, const KSTError &error) override;

    // Lists the device, watches for its attributes, resolves it.
    void addDevice(const std::shared_ptr<KSTAirplayDevice> &device);
    void removeDeviceWithNetService(const KSTNetService &service);
    std::shared_ptr<KSTAirplayDevice> deviceWithNetService(const KSTNetService &service) const;
    // The search runs: the next failure starts the back-off again.
    void searchDidRun();
    void daemonDidReturn();

    KSTKeyStore &m_keyStore;
    KSTFairplayController &m_fairplay;
    const RetryIntervals m_retryIntervals;
    std::unique_ptr<KSTServiceBrowser> m_browser;
    QTimer m_retryTimer;
    std::chrono::milliseconds m_nextRetryInterval;
    // Failed browses in a row, and the retry delay scheduled since the last warning about them.
    int m_failuresInRow = 0;
    std::chrono::milliseconds m_delaySinceWarning{0};
};
