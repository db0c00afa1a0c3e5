#include "airplay/KSTAirPlayDeviceDiscoveryManager.h"

#include "airplay/KSTAirplayDevice.h"
#include "playback/dnssd/KSTServiceBrowser.h"
#include "playback/dnssd/KSTServiceDiscovery.h"
#include "util/KSTInternalInconsistencyException.h"
#include "util/KSTLog.h"

#include <algorithm>

namespace {

QByteArray describe(const KSTNetService &service)
{
    return (service.name() + QLatin1String(".") + service.type() + service.domain()).toUtf8();
}

} // namespace

KSTAirPlayDeviceDiscoveryManager::KSTAirPlayDeviceDiscoveryManager(KSTServiceDiscovery &discovery,
                                                                   KSTKeyStore &keyStore,
                                                                   KSTFairplayController &fairplay, QObject *parent)
    : KSTAirPlayDeviceDiscoveryManager(discovery, keyStore, fairplay, RetryIntervals(), parent)
{
}

KSTAirPlayDeviceDiscoveryManager::KSTAirPlayDeviceDiscoveryManager(KSTServiceDiscovery &discovery,
                                                                   KSTKeyStore &keyStore,
                                                                   KSTFairplayController &fairplay,
                                                                   RetryIntervals retryIntervals, QObject *parent)
    : KSTDiscoveryManager(parent)
    , m_keyStore(keyStore)
    , m_fairplay(fairplay)
    , m_retryIntervals(retryIntervals)
    , m_nextRetryInterval(retryIntervals.first)
{
    m_browser = discovery.createBrowser();
    m_browser->setDelegate(this);
    connect(&discovery, &KSTServiceDiscovery::daemonDidReturn, this,
            &KSTAirPlayDeviceDiscoveryManager::daemonDidReturn);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &KSTAirPlayDeviceDiscoveryManager::startScanning);
}

KSTAirPlayDeviceDiscoveryManager::~KSTAirPlayDeviceDiscoveryManager()
{
    m_browser->setDelegate(nullptr);
    m_retryTimer.stop();
}

void KSTAirPlayDeviceDiscoveryManager::startScanning()
{
    KST_ASSERT(!isSearching(), "Cannot start scanning while scanning");
    m_retryTimer.stop();
    m_browser->searchForServicesOfType(ServiceType);
}

std::optional<std::chrono::milliseconds> KSTAirPlayDeviceDiscoveryManager::pendingRetryInterval() const
{
    if (!m_retryTimer.isActive())
        return std::nullopt;
    return m_retryTimer.intervalAsDuration();
}

void KSTAirPlayDeviceDiscoveryManager::serviceBrowserWillSearch(KSTServiceBrowser &)
{
    searchDidRun();
    setSearching(true);
}

void KSTAirPlayDeviceDiscoveryManager::serviceBrowserDidFindService(KSTServiceBrowser &,
                                                                    std::unique_ptr<KSTNetService> service,
                                                                    bool moreComing)
{
    KST_LOG_DEBUG(KSTLogContextNetwork, this, "Did find AirPlay device: %s", describe(*service).constData());
    searchDidRun();
    setSearching(true);
    // A service reported again (another interface, a repeated announcement) keeps its first device, whose
    // addresses are worth trying again: the receiver announced itself.
    if (const std::shared_ptr<KSTAirplayDevice> known = deviceWithNetService(*service))
        known->clearStaleIPv4Addresses();
    else
        addDevice(std::make_shared<KSTAirplayDevice>(std::move(service), m_keyStore, m_fairplay));
    setSearching(moreComing);
}

void KSTAirPlayDeviceDiscoveryManager::serviceBrowserDidRemoveService(KSTServiceBrowser &, const KSTNetService &service,
                                                                      bool moreComing)
{
    KST_LOG_DEBUG(KSTLogContextNetwork, this, "Did remove AirPlay device: %s", describe(service).constData());
    searchDidRun();
    setSearching(true);
    removeDeviceWithNetService(service);
    setSearching(moreComing);
}

void KSTAirPlayDeviceDiscoveryManager::serviceBrowserDidStopSearch(KSTServiceBrowser &)
{
    KST_LOG_DEBUG(KSTLogContextNetwork, this, "Did stop search for AirPlay devices");
    setSearching(false);
}

void KSTAirPlayDeviceDiscoveryManager::serviceBrowserDidNotSearch(KSTServiceBrowser &, const KSTError &error)
{
    const std::chrono::milliseconds interval = m_nextRetryInterval;
    // Without a daemon every browse fails: a warning each time would flood the log for the whole run.
    if (m_failuresInRow == 0 || m_delaySinceWarning >= WarningInterval) {
        KST_LOG_WARN(KSTLogContextNetwork, this, "Did not search for AirPlay devices. Retry in %gs. Error: %s",
                     std::chrono::duration<double>(interval).count(), qUtf8Printable(error.debugDescription()));
        m_delaySinceWarning = std::chrono::milliseconds(0);
    }
    ++m_failuresInRow;
    m_delaySinceWarning += interval;
    m_nextRetryInterval = std::min(interval * 2, m_retryIntervals.longest);
    setSearching(false);
    m_retryTimer.start(interval);
}

void KSTAirPlayDeviceDiscoveryManager::addDevice(const std::shared_ptr<KSTAirplayDevice> &device)
{
    KSTRemoteDeviceSet devices = availableDevices();
    devices.insert(device);
    setAvailableDevices(std::move(devices));

    const auto listWithAttributes = [this](KSTRemoteDevice *device) {
        KSTRemoteDeviceSet devices = availableDevicesWithAttributes();
        devices.insert(device->shared_from_this());
        setAvailableDevicesWithAttributes(std::move(devices));
    };
    if (device->attributes()) {
        listWithAttributes(device.get());
    } else {
        // The connection ends with the first attributes, with the device's removal, or with either object.
        KSTRemoteDevice *watched = device.get();
        connect(watched, &KSTRemoteDevice::attributesChanged, this, [this, watched, listWithAttributes] {
            if (!watched->attributes())
                return;
            watched->disconnect(this);
            listWithAttributes(watched);
        });
    }
    device->resolve();
}

void KSTAirPlayDeviceDiscoveryManager::removeDeviceWithNetService(const KSTNetService &service)
{
    const auto without = [this, &service](KSTRemoteDeviceSet devices) {
        std::erase_if(devices, [this, &service](const std::shared_ptr<KSTRemoteDevice> &device) {
            if (!device->netService().isEqual(service))
                return false;
            // A removed device may live on elsewhere; its later attributes must not list it again.
            device->disconnect(this);
            return true;
        });
        return devices;
    };
    setAvailableDevices(without(availableDevices()));
    setAvailableDevicesWithAttributes(without(availableDevicesWithAttributes()));
}

std::shared_ptr<KSTAirplayDevice>
KSTAirPlayDeviceDiscoveryManager::deviceWithNetService(const KSTNetService &service) const
{
    for (const std::shared_ptr<KSTRemoteDevice> &device : availableDevices()) {
        if (device->netService().isEqual(service))
            return std::static_pointer_cast<KSTAirplayDevice>(device); // this manager lists only its own kind
    }
    return nullptr;
}

void KSTAirPlayDeviceDiscoveryManager::searchDidRun()
{
    m_nextRetryInterval = m_retryIntervals.first;
    m_failuresInRow = 0;
    m_delaySinceWarning = std::chrono::milliseconds(0);
}

void KSTAirPlayDeviceDiscoveryManager::daemonDidReturn()
{
    // Only a browse that failed waits for a retry; a running one goes on by itself.
    if (!m_retryTimer.isActive())
        return;
    KST_LOG_INFO(KSTLogContextNetwork, this, "DNS-SD daemon is back: searching for AirPlay devices again");
    startScanning();
}
