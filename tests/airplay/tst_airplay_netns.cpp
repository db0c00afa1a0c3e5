// AirPlay receivers found through a real avahi-daemon in a network namespace of the test's own: the discovery
// manager lists a published receiver with its TXT attributes and resolves it to the namespace's address; a session
// on the device it made connects to the test AirPlay receiver there, pairs with the receiver's code, and plays a
// served clip that the receiver fetches from the address the session announced. Root only; skipped (77)
// elsewhere.
//
// The test runs itself again inside the namespace (ReceiverNetnsTest): the receiver must listen on
// 10.77.0.1 and the session connect to it, and that address exists only there. Inside, loopback is the
// namespace's own, so the served presentation (listening on every address, as in the application) stays there too.

#include "airplay/KSTAirPlayDeviceDiscoveryManager.h"
#include "airplay/KSTAirplayDevice.h"
#include "airplay/KSTAirplaySession.h"
#include "airplay/KSTFairplayController.h"
#include "airplay/keychain/KSTMemoryKeyStore.h"
#include "playback/dnssd/KSTAvahiServiceDiscovery.h"
#include "streaming/KSTPlaybackSession.h"

#include "ReceiverNetnsTest.h"
#include "support/test_airplay_receiver.h"

#include <QTest>

namespace {

const QString ReceiverName = QStringLiteral("Kitchen TV");

} // namespace

class TestAirplayNetns : public ReceiverNetnsTest
{
    Q_OBJECT

    std::unique_ptr<TestAirplayReceiver> receiver;
    QProcess *publisher = nullptr;
    KSTMemoryKeyStore deviceKeys;
    KSTMemoryKeyStore identityKeys;
    std::unique_ptr<KSTFairplayController> fairplay;
    std::unique_ptr<KSTAvahiServiceDiscovery> discovery;
    std::unique_ptr<KSTAirPlayDeviceDiscoveryManager> manager;
    std::shared_ptr<KSTAirplayDevice> device;

public:
    explicit TestAirplayNetns(AvahiTestNamespace &world)
        : ReceiverNetnsTest(world)
    {
    }

private slots:
    void initTestCase()
    {
        const QString problem = setUpWorld();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        receiver = std::make_unique<TestAirplayReceiver>(QList<QHostAddress>{ServiceAddress});
        QVERIFY(receiver->port() != 0);
        publisher = world.publish(
            ReceiverName, KSTAirPlayDeviceDiscoveryManager::ServiceType.toString(), receiver->port(),
            {QStringLiteral("deviceid=AA:BB:CC:DD:EE:FF"), QStringLiteral("features=0x5A7FFFF7,0x1E"),
             QStringLiteral("flags=0x244"), QStringLiteral("model=AppleTV5,3"), QStringLiteral("srcvers=220.68")});
        QVERIFY(publisher);
        fairplay = std::make_unique<KSTFairplayController>(identityKeys);
        discovery = std::make_unique<KSTAvahiServiceDiscovery>();
        manager = std::make_unique<KSTAirPlayDeviceDiscoveryManager>(*discovery, deviceKeys, *fairplay);
    }

    void cleanupTestCase()
    {
        device.reset();
        manager.reset();
        discovery.reset();
    }

    void managerListsTheReceiverWithItsAttributes()
    {
        manager->startScanning();
        QTRY_COMPARE_WITH_TIMEOUT(manager->availableDevicesWithAttributes().size(), size_t(1), Guard);
        device = std::dynamic_pointer_cast<KSTAirplayDevice>(*manager->availableDevicesWithAttributes().begin());
        QVERIFY(device);
        QCOMPARE(manager->availableDevices().size(), size_t(1));
        QCOMPARE(device->name(), ReceiverName);
        const auto attributes = device->airPlayAttributes();
        QVERIFY(attributes);
        QCOMPARE(attributes->deviceID(), QByteArray("AA:BB:CC:DD:EE:FF"));
        QCOMPARE(device->deviceIDString(), QStringLiteral("AA:BB:CC:DD:EE:FF"));
        QCOMPARE(attributes->modelName(), QStringLiteral("AppleTV5,3"));
        QCOMPARE(attributes->softwareVersion(), QStringLiteral("220.68"));
        QCOMPARE(attributes->featuresString(), QStringLiteral("0x5A7FFFF7,0x1E"));
        QVERIFY(attributes->hasHLSSupport());
        QVERIFY(attributes->isDeviceVerificationEnabled());
        QVERIFY(!attributes->isPasswordProtected());

        // Resolved at once, to the namespace's address and the receiver's port.
        QTRY_VERIFY_WITH_TIMEOUT(device->hasResolution(), Guard);
        QCOMPARE(device->IPv4Addresses(),
                 QList<KSTSocketAddress>({*KSTSocketAddress::fromHostAddress(ServiceAddress, receiver->port())}));
        QVERIFY(!manager->isUpdating());
    }

    void sessionPairsAndPlaysOverTheNamespaceAddress()
    {
        QVERIFY(device);
        // The code the receiver shows, typed in.
        device->setPassword(receiver->shownPin());
        const auto session = KSTRemoteSession::create<KSTAirplaySession>(device, *fairplay);
        QVERIFY(session->connect());
        QCOMPARE(session->state(), KSTRemoteSession::State::Connecting);
        QTRY_VERIFY_WITH_TIMEOUT(session->state() != KSTRemoteSession::State::Connecting, Guard);
        QCOMPARE(session->state(), KSTRemoteSession::State::Connected);
        QVERIFY(device->serverLTPK().has_value());
        QVERIFY(!receiver->received("/pair-setup").isEmpty());
        QVERIFY(!receiver->received("/pair-verify").isEmpty());
        for (const auto &connection : receiver->connections())
            QCOMPARE(connection->localHost, ServiceAddress);

        KSTError error;
        const std::shared_ptr<KSTPlaybackSession> served = servedClip(error);
        QVERIFY2(served, qPrintable(error.debugDescription()));
        receiver->setFetchPlaylist(true);
        session->playStartPosition(served, 0.0);
        QTRY_VERIFY_WITH_TIMEOUT(receiver->fetchedPlaylist().startsWith("#EXTM3U"), Guard);
        // The address the session announced is its own on the route to the receiver.
        const QByteArray body = receiver->received("/play").constFirst().request.body;
        QVERIFY2(body.startsWith(QStringLiteral("Content-Location: http://%1:%2/\n")
                                     .arg(ServiceAddress.toString())
                                     .arg(served->serverPort())
                                     .toUtf8()),
                 body.constData());
        session->disconnect();
    }

    void withdrawnReceiverLeavesBothSets()
    {
        AvahiTestNamespace::end(*publisher);
        QTRY_VERIFY_WITH_TIMEOUT(manager->availableDevices().empty(), Guard);
        QVERIFY(manager->availableDevicesWithAttributes().empty());
    }
};

KST_RECEIVER_NETNS_TEST_MAIN(TestAirplayNetns)
#include "tst_airplay_netns.moc"
