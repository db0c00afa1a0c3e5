#pragma once

#include "cast/halyard/HYDeviceScanner.h"
#include "playback/KSTDiscoveryManager.h"

#include <QTimer>

#include <chrono>
#include <memory>

class KSTChromecastDevice;
class KSTServiceDiscovery;
class KSTUserDefaults;

struct KSTChromecastDeviceDiscoveryManagerOptions
{
    HYDeviceScannerOptions scanner;
    // After a failed scan the next start waits this long, twice as long after each further failure, up to the
    // maximum; a scan that finds a receiver, or the DNS-SD daemon coming back, starts over from the first.
    std::chrono::milliseconds firstRetryDelay{2000};
    std::chrono::milliseconds maximumRetryDelay{60000};
};

// The process's Chromecast discovery: runs the receiver scanner, makes a `KSTChromecastDevice` for every
// receiver it reports (on a service of the same identity from the DNS-SD backend), resolves it at once and
// lists it in the available devices, and in the devices with attributes once its TXT record was read.
// Receivers known only through SSDP are never reported gone.
//
// Owns the scanner and its devices' entries in the two sets (devices are shared). The application makes one and
// keeps it for the whole run; tests make their own. Threads: main thread only.
class KSTChromecastDeviceDiscoveryManager final : public KSTDiscoveryManager, public HYDeviceScannerDelegate
{
    Q_OBJECT

public:
    using Options = KSTChromecastDeviceDiscoveryManagerOptions;

    // The options the settings give: the SCPDURL marking a cast receiver's description
    // (KSTCastReceiverSCPDURL); the rest as built in.
    static Options optionsFromDefaults(const KSTUserDefaults &defaults);

    // Browses through the given DNS-SD backend, which must outlive the manager.
    KSTChromecastDeviceDiscoveryManager(KSTServiceDiscovery &discovery, Options options, QObject *parent = nullptr);
    ~KSTChromecastDeviceDiscoveryManager() override;

    // Cancels a pending restart and starts the scanner (which goes on when it already runs).
    void startScanning() override;

    // The restart pending after a failed scan; inactive otherwise.
    const QTimer &searchRetryTimer() const { return m_searchRetryTimer; }

    void deviceScannerDidDiscoverDevice(HYDeviceScanner *scanner, const std::shared_ptr<HYDevice> &device,
                                        bool moreComing) override;
    void deviceScannerDeviceDidDisappear(HYDeviceScanner *scanner, const std::shared_ptr<HYDevice> &device) override;
    void deviceScannerDidStopScanningWithError(HYDeviceScanner *scanner, const HYError &error) override;

private:
    void addDevice(const std::shared_ptr<KSTChromecastDevice> &device);
    void deviceDidReceiveAttributes(KSTChromecastDevice *device);
    void removeDeviceWithNetService(const KSTNetService &service);
    void daemonDidReturn();

    KSTServiceDiscovery &m_discovery;
    Options m_options;
    HYDeviceScanner m_scanner;
    QTimer m_searchRetryTimer;
    std::chrono::milliseconds m_retryDelay;
    // Failures since the last scan that worked: the first of an outage is an error, the rest are not news.
    int m_consecutiveFailures = 0;
};
