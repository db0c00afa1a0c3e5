#include "cast/KSTChromecastDeviceDiscoveryManager.h"

#include "cast/KSTCastSettingsKeys.h"
#include "cast/KSTChromecastDevice.h"
#include "cast/KSTChromecastServiceBrowser.h"
#include "playback/dnssd/KSTServiceDiscovery.h"
#include "util/KSTLog.h"
#include "util/KSTUserDefaults.h"

#include <algorithm>

namespace {

bool holds(const KSTRemoteDeviceSet &devices, const KSTRemoteDevice *device)
{
    return std::any_of(devices.begin(), devices.end(), [&](const auto &listed) { return listed.get() == device; });
}

} // namespace

KSTChromecastDeviceDiscoveryManager::Options
KSTChromecastDeviceDiscoveryManager::optionsFromDefaults(const KSTUserDefaults &defaults)
{
    Options options;
    options.scanner.description.castServiceSCPDURL = defaults.stringValue(KSTCastSettingsKeys::CastReceiverSCPDURL);
    return options;
}

KSTChromecastDeviceDiscoveryManager::KSTChromecastDeviceDiscoveryManager(KSTServiceDiscovery &discovery,
                                                                         Options options, QObject *parent)
    : KSTDiscoveryManager(parent)
    , m_discovery(discovery)
    , m_options(options)
    , m_scanner(std::make_unique<KSTChromecastServiceBrowser>(discovery), std::move(options.scanner))
    , m_retryDelay(m_options.firstRetryDelay)
{
    m_scanner.setDelegate(this);
    m_searchRetryTimer.setSingleShot(true);
    connect(&m_searchRetryTimer, &QTimer::timeout, this, &KSTChromecastDeviceDiscoveryManager::startScanning);
    connect(&discovery, &KSTServiceDiscovery::daemonDidReturn, this,
            &KSTChromecastDeviceDiscoveryManager::daemonDidReturn);
}

KSTChromecastDeviceDiscoveryManager::~KSTChromecastDeviceDiscoveryManager()
{
    for (const auto &device : availableDevices())
        QObject::disconnect(device.get(), nullptr, this, nullptr);
}

void KSTChromecastDeviceDiscoveryManager::startScanning()
{
    m_searchRetryTimer.stop();
    setSearching(true);
    m_scanner.startScan();
}

void KSTChromecastDeviceDiscoveryManager::deviceScannerDidDiscoverDevice(HYDeviceScanner *,
                                                                         const std::shared_ptr<HYDevice> &device,
                                                                         bool moreComing)
{
    const HYNetService &service = *device->netService();
    KST_LOG_DEBUG(KSTLogContextChromecast, this, "Did discover device: %s", qUtf8Printable(device->friendlyName()));
    // Browsing works again: a later outage starts its back-off afresh.
    m_consecutiveFailures = 0;
    m_retryDelay = m_options.firstRetryDelay;
    setSearching(moreComing);
    const bool listed =
        std::any_of(availableDevices().begin(), availableDevices().end(),
                    [&](const auto &listedDevice) { return listedDevice->netService().isEqual(service); });
    if (listed)
        return;
    // The scanner's device keeps its own service object; ours is one of the same identity, resolved and
    // monitored for its TXT record on its own.
    addDevice(std::make_shared<KSTChromecastDevice>(
        m_discovery.serviceWithName(service.name(), service.type(), service.domain())));
}

void KSTChromecastDeviceDiscoveryManager::addDevice(const std::shared_ptr<KSTChromecastDevice> &device)
{
    KSTRemoteDeviceSet devices = availableDevices();
    devices.insert(device);
    setAvailableDevices(std::move(devices));
    KSTChromecastDevice *raw = device.get();
    connect(raw, &KSTRemoteDevice::attributesChanged, this, [this, raw] { deviceDidReceiveAttributes(raw); });
    deviceDidReceiveAttributes(raw);
    device->resolve();
}

void KSTChromecastDeviceDiscoveryManager::deviceDidReceiveAttributes(KSTChromecastDevice *device)
{
    if (!device->attributes() || !holds(availableDevices(), device) || holds(availableDevicesWithAttributes(), device))
        return;
    // Listed once; later TXT changes do not take it back.
    QObject::disconnect(device, &KSTRemoteDevice::attributesChanged, this, nullptr);
    KSTRemoteDeviceSet devices = availableDevicesWithAttributes();
    for (const auto &listed : availableDevices()) {
        if (listed.get() == device)
            devices.insert(listed);
    }
    setAvailableDevicesWithAttributes(std::move(devices));
}

void KSTChromecastDeviceDiscoveryManager::deviceScannerDeviceDidDisappear(HYDeviceScanner *,
                                                                          const std::shared_ptr<HYDevice> &device)
{
    KST_LOG_DEBUG(KSTLogContextChromecast, this, "Device did disappear: %s",
                  device ? qUtf8Printable(device->friendlyName()) : "(unknown)");
    if (device)
        removeDeviceWithNetService(*device->netService());
}

void KSTChromecastDeviceDiscoveryManager::removeDeviceWithNetService(const KSTNetService &service)
{
    const auto filtered = [&](const KSTRemoteDeviceSet &devices) {
        KSTRemoteDeviceSet kept;
        for (const auto &device : devices) {
            if (!device->netService().isEqual(service))
                kept.insert(device);
        }
        return kept;
    };
    for (const auto &device : availableDevices()) {
        // A device a session or a window still holds must not come back into the lists.
        if (device->netService().isEqual(service))
            QObject::disconnect(device.get(), nullptr, this, nullptr);
    }
    KSTRemoteDeviceSet devices = filtered(availableDevices());
    KSTRemoteDeviceSet withAttributes = filtered(availableDevicesWithAttributes());
    if (devices.size() != availableDevices().size())
        setAvailableDevices(std::move(devices));
    if (withAttributes.size() != availableDevicesWithAttributes().size())
        setAvailableDevicesWithAttributes(std::move(withAttributes));
}

void KSTChromecastDeviceDiscoveryManager::deviceScannerDidStopScanningWithError(HYDeviceScanner *, const HYError &error)
{
    // Without a daemon every retry fails the same way: the first failure of an outage is the news.
    if (m_consecutiveFailures++ == 0)
        KST_LOG_ERROR(KSTLogContextChromecast, this, "Did stop scanning for devices with error: %s %d",
                      qUtf8Printable(error.domain), error.code);
    else
        KST_LOG_DEBUG(KSTLogContextChromecast, this, "Did stop scanning for devices with error: %s %d (failure %d)",
                      qUtf8Printable(error.domain), error.code, m_consecutiveFailures);
    setSearching(false);
    m_searchRetryTimer.start(m_retryDelay);
    m_retryDelay = std::min(m_retryDelay * 2, m_options.maximumRetryDelay);
}

void KSTChromecastDeviceDiscoveryManager::daemonDidReturn()
{
    m_retryDelay = m_options.firstRetryDelay;
    if (m_searchRetryTimer.isActive())
        startScanning();
}
