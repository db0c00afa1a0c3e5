// Cast receivers found through a real avahi-daemon in a network namespace of the test's own: the discovery
// manager lists a published receiver under its friendly name with its TXT attributes and resolves it to the
// namespace's address; a session on the device it made connects to the test cast receiver there and plays a
// served clip whose address, in the LOAD, is this computer's on the route to the receiver; the same for a receiver
// announced over IPv6 by its link-local address alone. Root only; skipped
// (77) elsewhere.
//
// The test runs itself again inside the namespace (ReceiverNetnsTest): the receiver must listen on
// 10.77.0.1 and the session connect to it, and that address exists only there. Inside, loopback is the
// namespace's own, so the served presentation (listening on every address, as in the application) stays there too.

#include "cast/KSTChromecastDevice.h"
#include "cast/KSTChromecastDeviceAttributes.h"
#include "cast/KSTChromecastDeviceDiscoveryManager.h"
#include "cast/KSTChromecastSession.h"
#include "cast/halyard/HYCastNamespaces.h"
#include "playback/dnssd/KSTAvahiServiceDiscovery.h"
#include "streaming/KSTPlaybackSession.h"

#include "ReceiverNetnsTest.h"
#include "support/test_cast_receiver.h"

#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTest>

#include <limits>

namespace {

const QString ServiceName = QStringLiteral("Test-Cast-1234");

QByteArray get(const QString &url)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(url))));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, ReceiverNetnsTest::Guard))
        return {};
    return reply->readAll();
}

} // namespace

class TestChromecastNetns : public ReceiverNetnsTest
{
    Q_OBJECT

    std::unique_ptr<TestCastReceiver> receiver;
    QProcess *publisher = nullptr;
    std::unique_ptr<KSTAvahiServiceDiscovery> discovery;
    std::unique_ptr<KSTChromecastDeviceDiscoveryManager> manager;
    std::shared_ptr<KSTChromecastDevice> device;

public:
    explicit TestChromecastNetns(AvahiTestNamespace &world)
        : ReceiverNetnsTest(world)
    {
    }

private slots:
    void initTestCase()
    {
        const QString problem = setUpWorld();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        receiver = std::make_unique<TestCastReceiver>(TestCertificate::Kind::SelfSigned, ServiceAddress);
        QVERIFY(receiver->port() != 0);
        publisher = world.publish(ServiceName, QStringLiteral("_googlecast._tcp"), receiver->port(),
                                  {QStringLiteral("id=4f2a9c51d0e8b7a6"), QStringLiteral("fn=Living Room"),
                                   QStringLiteral("md=Test Model"), QStringLiteral("ve=05"), QStringLiteral("st=1"),
                                   QStringLiteral("ca=4101")});
        QVERIFY(publisher);
        discovery = std::make_unique<KSTAvahiServiceDiscovery>();
        manager = std::make_unique<KSTChromecastDeviceDiscoveryManager>(
            *discovery, KSTChromecastDeviceDiscoveryManager::optionsFromDefaults(*defaults));
    }

    void cleanupTestCase()
    {
        device.reset();
        manager.reset();
        discovery.reset();
    }

    void managerListsTheReceiverUnderItsFriendlyName()
    {
        manager->startScanning();
        QTRY_COMPARE_WITH_TIMEOUT(manager->availableDevicesWithAttributes().size(), size_t(1), Guard);
        device = std::dynamic_pointer_cast<KSTChromecastDevice>(*manager->availableDevicesWithAttributes().begin());
        QVERIFY(device);
        QCOMPARE(manager->availableDevices().size(), size_t(1));
        QCOMPARE(device->name(), QStringLiteral("Living Room"));
        QCOMPARE(device->KSTRemoteDevice::netService().name(), ServiceName);
        const auto attributes = device->chromecastAttributes();
        QVERIFY(attributes);
        QCOMPARE(attributes->deviceID(), QByteArray("4f2a9c51d0e8b7a6"));
        QCOMPARE(attributes->friendlyName(), QStringLiteral("Living Room"));
        QCOMPARE(attributes->modelName(), QStringLiteral("Test Model"));
        QCOMPARE(attributes->deviceVersion(), QStringLiteral("05"));
        QCOMPARE(attributes->status(), qint64(1));
        QCOMPARE(attributes->capabilities(), qint64(4101));
        QVERIFY(!attributes->isPasswordProtected() && !attributes->isPinProtected());

        // Resolved at once, to the namespace's address and the receiver's port.
        QTRY_VERIFY_WITH_TIMEOUT(device->KSTRemoteDevice::hasResolution(), Guard);
        QCOMPARE(device->portNumber(), qint64(receiver->port()));
        QCOMPARE(device->KSTRemoteDevice::netService().addresses(), QList<QHostAddress>({ServiceAddress}));
    }

    void sessionPlaysWithTheNamespaceAddress()
    {
        QVERIFY(device);
        const auto session = KSTRemoteSession::create<KSTChromecastSession>(
            device, KSTChromecastSessionSettings::fromDefaults(*defaults));
        QVERIFY(session->connect());
        QTRY_VERIFY_WITH_TIMEOUT(session->state() != KSTRemoteSession::State::Connecting, Guard);
        QCOMPARE(session->state(), KSTRemoteSession::State::Connected);

        KSTError error;
        const std::shared_ptr<KSTPlaybackSession> served = servedClip(error);
        QVERIFY2(served, qPrintable(error.debugDescription()));
        session->playStartIntervalSelectedSubtitleIndex(served, 0.0, std::numeric_limits<qint64>::max());
        QTRY_VERIFY_WITH_TIMEOUT(!receiver->messages(HYCastNamespace::media, "LOAD").isEmpty(), Guard);
        const QString contentID = receiver->messages(HYCastNamespace::media, "LOAD")
                                      .constFirst()
                                      .json->value("media")
                                      .toObject()
                                      .value("contentId")
                                      .toString();
        // This computer's address on the route to the receiver: the namespace's network.
        QVERIFY2(contentID.startsWith(QStringLiteral("http://10.77.0.")), qPrintable(contentID));
        QCOMPARE(QUrl(contentID).port(), int(served->serverPort()));
        QTRY_COMPARE_WITH_TIMEOUT(session->state(), KSTRemoteSession::State::Playing, Guard);
        // What the receiver fetches first.
        QVERIFY(get(contentID).startsWith("#EXTM3U"));
        session->stop();
        QTRY_COMPARE_WITH_TIMEOUT(session->state(), KSTRemoteSession::State::Stopped, Guard);
    }

    void withdrawnReceiverLeavesBothSets()
    {
        AvahiTestNamespace::end(*publisher);
        QTRY_VERIFY_WITH_TIMEOUT(manager->availableDevices().empty(), Guard);
        QVERIFY(manager->availableDevicesWithAttributes().empty());
    }

    // A receiver announced over IPv6 alone, by its link-local address on the far end of the link (v1): the device
    // knows it with the scope of the link it was found on (v0), the session reaches it there, and the URL in the
    // LOAD names our address on that link with its zone, which the receiver's side can fetch.
    void receiverKnownByLinkLocalAddressGetsAURLItCanReach()
    {
        world.stopDaemon();
        const QString problem = world.startDaemon(AvahiTestNamespace::Announcements::OverIPv6);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QHostAddress receiverAddress(QString::fromLatin1(AvahiTestNamespace::PeerLinkLocalAddress));
        receiverAddress.setScopeId(QStringLiteral("v1"));
        TestCastReceiver linkLocalReceiver(TestCertificate::Kind::SelfSigned, receiverAddress);
        QVERIFY(linkLocalReceiver.port() != 0);
        const QString host = QStringLiteral("cast-receiver.local");
        QVERIFY(world.publishAddress(host, QString::fromLatin1(AvahiTestNamespace::PeerLinkLocalAddress)));
        QVERIFY(world.publish(QStringLiteral("Test-Cast-5678"), QStringLiteral("_googlecast._tcp"),
                              linkLocalReceiver.port(), {QStringLiteral("fn=Bedroom")}, host));

        QTRY_COMPARE_WITH_TIMEOUT(manager->availableDevicesWithAttributes().size(), size_t(1), Guard);
        const auto bedroom =
            std::dynamic_pointer_cast<KSTChromecastDevice>(*manager->availableDevicesWithAttributes().begin());
        QVERIFY(bedroom);
        QCOMPARE(bedroom->name(), QStringLiteral("Bedroom"));
        QTRY_VERIFY_WITH_TIMEOUT(bedroom->KSTRemoteDevice::hasResolution(), Guard);
        const QList<QHostAddress> addresses = bedroom->KSTRemoteDevice::netService().addresses();
        QCOMPARE(addresses.size(), 1);
        QVERIFY(addresses[0].isEqual(QHostAddress(QString::fromLatin1(AvahiTestNamespace::PeerLinkLocalAddress)),
                                     QHostAddress::StrictConversion));
        QCOMPARE(addresses[0].scopeId().toUInt(), QNetworkInterface::interfaceIndexFromName(QStringLiteral("v0")));

        const auto session = KSTRemoteSession::create<KSTChromecastSession>(
            bedroom, KSTChromecastSessionSettings::fromDefaults(*defaults));
        QVERIFY(session->connect());
        QTRY_VERIFY_WITH_TIMEOUT(session->state() != KSTRemoteSession::State::Connecting, Guard);
        QCOMPARE(session->state(), KSTRemoteSession::State::Connected);
        KSTError error;
        const std::shared_ptr<KSTPlaybackSession> served = servedClip(error);
        QVERIFY2(served, qPrintable(error.debugDescription()));
        session->playStartIntervalSelectedSubtitleIndex(served, 0.0, std::numeric_limits<qint64>::max());
        QTRY_VERIFY_WITH_TIMEOUT(!linkLocalReceiver.messages(HYCastNamespace::media, "LOAD").isEmpty(), Guard);
        const QString contentID = linkLocalReceiver.messages(HYCastNamespace::media, "LOAD")
                                      .constFirst()
                                      .json->value("media")
                                      .toObject()
                                      .value("contentId")
                                      .toString();
        // Our address on v0, with v0 as its zone.
        QHostAddress ours(QUrl(contentID).host());
        QCOMPARE(ours.scopeId(), QStringLiteral("v0"));
        ours.setScopeId({});
        QCOMPARE(ours, QHostAddress(QString::fromLatin1(AvahiTestNamespace::LinkLocalAddress)));
        QCOMPARE(QUrl(contentID).port(), int(served->serverPort()));
        QVERIFY2(get(contentID).startsWith("#EXTM3U"), qPrintable(contentID));
        session->stop();
        QTRY_COMPARE_WITH_TIMEOUT(session->state(), KSTRemoteSession::State::Stopped, Guard);
    }
};

KST_RECEIVER_NETNS_TEST_MAIN(TestChromecastNetns)
#include "tst_chromecast_netns.moc"
