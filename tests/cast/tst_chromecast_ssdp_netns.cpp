// Cast receivers found by the SSDP search, in a network namespace of the test's own with a real avahi-daemon:
// two DIAL devices answer the M-SEARCH with the LOCATION of their description; the one whose description lists
// the cast receiver's SCPDURL (the shipped setting) is listed under its friendly name and resolves through DNS-SD
// by that name, the other (a DIAL television) is not, although its name is announced as a cast service too.
// DNS-SD browsing is left out (a browser that finds nothing), so that only the search can list a receiver. Root
// only; skipped (77) elsewhere.
//
// The test runs itself again inside the namespace (ReceiverNetnsTest): the search goes out of the
// namespace's interfaces v0 and v1, and the DIAL devices answer from 10.77.0.2 (v1).

#include "cast/KSTChromecastDevice.h"
#include "cast/KSTChromecastDeviceDiscoveryManager.h"
#include "playback/dnssd/KSTAvahiServiceDiscovery.h"
#include "playback/dnssd/KSTServiceBrowser.h"

#include "ReceiverNetnsTest.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

namespace {

const QHostAddress DIALAddress{QStringLiteral("10.77.0.2")};
const QHostAddress SSDPGroup{QStringLiteral("239.255.255.250")};
const QByteArray CastReceiverSCPDURL = "http://www.google.com/cast";

// A UPnP description of a DIAL device whose service list declares `scpdURL`.
QByteArray description(const QByteArray &friendlyName, const QByteArray &scpdURL)
{
    return R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  <device>
    <deviceType>urn:dial-multiscreen-org:device:dial:1</deviceType>
    <friendlyName>)"
        + friendlyName + R"(</friendlyName>
    <manufacturer>Test</manufacturer>
    <modelName>Test Model</modelName>
    <serviceList>
      <service>
        <serviceType>urn:dial-multiscreen-org:service:dial:1</serviceType>
        <serviceId>urn:dial-multiscreen-org:serviceId:dial</serviceId>
        <controlURL>/ssdp/notfound</controlURL>
        <eventSubURL>/ssdp/notfound</eventSubURL>
        <SCPDURL>)"
        + scpdURL + R"(</SCPDURL>
      </service>
    </serviceList>
  </device>
</root>
)";
}

// A DIAL device on 10.77.0.2: answers every M-SEARCH for DIAL devices, from that address, with the LOCATION of
// its description, and serves the description there over HTTP. Records the searches it answered.
class TestDIALDevice final : public QObject
{
public:
    explicit TestDIALDevice(QByteArray description)
        : m_description(std::move(description))
    {
        if (!m_http.listen(DIALAddress, 0) || !m_replies.bind(DIALAddress, 0)
            || !m_searches.bind(QHostAddress::AnyIPv4, 1900, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
            qFatal("the test DIAL device cannot listen");
        for (const QString &name : {QStringLiteral("v0"), QStringLiteral("v1")}) {
            if (!m_searches.joinMulticastGroup(SSDPGroup, QNetworkInterface::interfaceFromName(name)))
                qFatal("the test DIAL device cannot join the SSDP group on %s", qPrintable(name));
        }
        connect(&m_searches, &QUdpSocket::readyRead, this, &TestDIALDevice::answerSearches);
        connect(&m_http, &QTcpServer::newConnection, this, &TestDIALDevice::serveDescription);
    }

    QList<QByteArray> searches;
    QSet<QHostAddress> searchSources;
    int descriptionFetches = 0;

private:
    void answerSearches()
    {
        while (m_searches.hasPendingDatagrams()) {
            const QNetworkDatagram search = m_searches.receiveDatagram();
            if (!search.data().startsWith("M-SEARCH * HTTP/1.1\r\n")
                || !search.data().contains("\r\nST: urn:dial-multiscreen-org:service:dial:1\r\n"))
                continue;
            searches << search.data();
            searchSources << search.senderAddress();
            const QByteArray location =
                QStringLiteral("http://%1:%2/dd.xml").arg(DIALAddress.toString()).arg(m_http.serverPort()).toUtf8();
            m_replies.writeDatagram("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: " + location
                                        + "\r\nST: urn:dial-multiscreen-org:service:dial:1\r\n\r\n",
                                    search.senderAddress(), quint16(search.senderPort()));
        }
    }

    void serveDescription()
    {
        while (QTcpSocket *connection = m_http.nextPendingConnection()) {
            connect(connection, &QTcpSocket::disconnected, connection, &QObject::deleteLater);
            connect(connection, &QTcpSocket::readyRead, this, [this, connection] {
                m_requests[connection] += connection->readAll();
                if (!m_requests[connection].contains("\r\n\r\n"))
                    return;
                m_requests.remove(connection);
                ++descriptionFetches;
                connection->write("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: "
                                  + QByteArray::number(m_description.size()) + "\r\nConnection: close\r\n\r\n"
                                  + m_description);
                connection->disconnectFromHost();
            });
        }
    }

    const QByteArray m_description;
    QTcpServer m_http;
    QUdpSocket m_searches;
    QUdpSocket m_replies;
    QHash<QTcpSocket *, QByteArray> m_requests;
};

// A browser that finds nothing.
class SilentBrowser final : public KSTServiceBrowser
{
public:
    void searchForServicesOfType(const QString &, const QString &) override {}
    void stop() override {}
};

// The real DNS-SD backend for services made by name (resolution, TXT records); browsing finds nothing.
class ResolvingOnlyDiscovery final : public KSTServiceDiscovery
{
public:
    explicit ResolvingOnlyDiscovery(KSTServiceDiscovery &real)
        : m_real(real)
    {
    }
    std::unique_ptr<KSTServiceBrowser> createBrowser() override { return std::make_unique<SilentBrowser>(); }
    std::unique_ptr<KSTNetService> serviceWithName(const QString &name, const QString &type,
                                                   const QString &domain) override
    {
        return m_real.serviceWithName(name, type, domain);
    }

private:
    KSTServiceDiscovery &m_real;
};

} // namespace

class TestChromecastSSDPNetns : public ReceiverNetnsTest
{
    Q_OBJECT

public:
    explicit TestChromecastSSDPNetns(AvahiTestNamespace &world)
        : ReceiverNetnsTest(world)
    {
    }

private slots:
    void initTestCase()
    {
        const QString problem = setUpWorld();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void receiverDeclaredInItsDescriptionIsListedAndResolves()
    {
        // Both names are announced as cast services, so either could resolve: only the description decides.
        QVERIFY(world.publish(QStringLiteral("Living Room"), QStringLiteral("_googlecast._tcp"), 8009,
                              {QStringLiteral("fn=Living Room"), QStringLiteral("md=Test Model")}));
        QVERIFY(world.publish(QStringLiteral("Bedroom TV"), QStringLiteral("_googlecast._tcp"), 8009,
                              {QStringLiteral("fn=Bedroom TV"), QStringLiteral("md=Test Model")}));
        TestDIALDevice castReceiver(description("Living Room", CastReceiverSCPDURL));
        TestDIALDevice television(description("Bedroom TV", "/ssdp/dial-scpd.xml"));

        KSTAvahiServiceDiscovery avahi;
        ResolvingOnlyDiscovery discovery(avahi);
        KSTChromecastDeviceDiscoveryManager manager(
            discovery, KSTChromecastDeviceDiscoveryManager::optionsFromDefaults(*defaults));
        manager.startScanning();

        QTRY_COMPARE_WITH_TIMEOUT(manager.availableDevicesWithAttributes().size(), size_t(1), Guard);
        const auto device =
            std::dynamic_pointer_cast<KSTChromecastDevice>(*manager.availableDevicesWithAttributes().begin());
        QVERIFY(device);
        QCOMPARE(device->name(), QStringLiteral("Living Room"));
        QCOMPARE(device->KSTRemoteDevice::netService().name(), QStringLiteral("Living Room"));
        QTRY_VERIFY_WITH_TIMEOUT(device->KSTRemoteDevice::hasResolution(), Guard);
        QCOMPARE(device->portNumber(), qint64(8009));
        // Announced over IPv4 with the host's link-local AAAA record beside it: the IPv4 address is used.
        QCOMPARE(device->KSTRemoteDevice::netService().addresses().value(0), ServiceAddress);

        // The search went out once from each interface that is up, not loopback, multicast-capable and has IPv4
        // (v0 and v1 here); each device answered it and had its description read.
        QTRY_VERIFY_WITH_TIMEOUT(television.descriptionFetches >= 1, Guard);
        QCOMPARE(castReceiver.searchSources, QSet<QHostAddress>({ServiceAddress, DIALAddress}));
        QVERIFY(castReceiver.searches.value(0).contains("MAN: \"ssdp:discover\"\r\nST: "
                                                        "urn:dial-multiscreen-org:service:dial:1\r\nMX: 3\r\n"));
        QCOMPARE(castReceiver.descriptionFetches, 1);
        // Once the television's description was read, nothing more comes of it.
        QTest::qWait(1000);
        QCOMPARE(manager.availableDevices().size(), size_t(1));
        QCOMPARE(manager.availableDevicesWithAttributes().size(), size_t(1));
    }
};

KST_RECEIVER_NETNS_TEST_MAIN(TestChromecastSSDPNetns)
#include "tst_chromecast_ssdp_netns.moc"
