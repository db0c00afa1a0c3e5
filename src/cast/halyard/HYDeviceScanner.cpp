#include "cast/halyard/HYDeviceScanner.h"

#include <algorithm>

HYDeviceScanner::HYDeviceScanner(std::unique_ptr<HYServiceBrowser> browser, HYDeviceScannerOptions options,
                                 QObject *parent)
    : QObject(parent)
    , m_browser(std::move(browser))
    , m_ssdp(QString::fromLatin1(kDIALSearchTarget), std::move(options.ssdp))
    , m_searchesSSDP(!options.description.castServiceSCPDURL.isEmpty())
    , m_descriptions(std::move(options.description))
{
    m_browser->setDelegate(this);
    connect(&m_ssdp, &HYSSDPSearchClient::didReceiveReply, &m_descriptions, &HYDeviceDescriptionFetcher::fetch);
    connect(&m_descriptions, &HYDeviceDescriptionFetcher::didFindCastReceiver, this,
            &HYDeviceScanner::castReceiverFound);
}

HYDeviceScanner::~HYDeviceScanner()
{
    m_browser->setDelegate(nullptr);
    m_browser->stop();
}

void HYDeviceScanner::startScan()
{
    if (m_scanning)
        return;
    m_scanning = true;
    m_browser->searchForServicesOfType(QString::fromLatin1(kServiceType), QString());
    m_descriptions.beginScan();
    // Without the marker no description can name a cast receiver: asking the network would only load it.
    if (m_searchesSSDP)
        m_ssdp.start();
}

void HYDeviceScanner::stopScan()
{
    if (!m_scanning)
        return;
    m_scanning = false;
    m_browser->stop();
    m_ssdp.stop();
    m_descriptions.cancel();
}

void HYDeviceScanner::serviceBrowserDidFindService(HYServiceBrowser &, std::unique_ptr<HYNetService> service,
                                                   bool moreComing)
{
    serviceFound(std::move(service), moreComing);
}

void HYDeviceScanner::serviceFound(std::unique_ptr<HYNetService> service, bool moreComing)
{
    const bool known = std::any_of(m_devices.begin(), m_devices.end(), [&](const std::shared_ptr<HYDevice> &device) {
        return device->netService()->isEqual(*service);
    });
    if (known)
        return;
    auto device = std::make_shared<HYDevice>(std::move(service));
    m_devices.push_back(device);
    if (HYDeviceScannerDelegate *delegate = m_delegate.get())
        delegate->deviceScannerDidDiscoverDevice(this, device, moreComing);
}

void HYDeviceScanner::serviceBrowserDidRemoveService(HYServiceBrowser &, const HYNetService &service, bool)
{
    std::shared_ptr<HYDevice> gone;
    const auto found = std::find_if(m_devices.begin(), m_devices.end(), [&](const std::shared_ptr<HYDevice> &device) {
        return device->netService()->isEqual(service);
    });
    if (found != m_devices.end()) {
        gone = *found;
        m_devices.erase(found);
    }
    if (HYDeviceScannerDelegate *delegate = m_delegate.get())
        delegate->deviceScannerDeviceDidDisappear(this, gone);
}

void HYDeviceScanner::serviceBrowserDidNotSearch(HYServiceBrowser &, const HYError &error)
{
    // The SSDP search goes on; a new start sends a new one.
    m_scanning = false;
    if (HYDeviceScannerDelegate *delegate = m_delegate.get())
        delegate->deviceScannerDidStopScanningWithError(this, error);
}

void HYDeviceScanner::castReceiverFound(const QString &friendlyName)
{
    serviceFound(m_browser->serviceWithName(friendlyName, QString::fromLatin1(kServiceType), QStringLiteral("local.")),
                 false);
}
