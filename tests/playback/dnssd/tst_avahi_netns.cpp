// The Avahi glue against a real avahi-daemon in a network namespace of the test's own: first with no daemon on
// the bus, then browsing, TXT records, resolving with the caller's time-out, a device on a browsed service, a
// service withdrawn, the daemon lost and back, and a receiver announced over IPv4 and IPv6. Root only; skipped (77) elsewhere.

#include "AvahiTestNamespace.h"
#include "TestDevice.h"
#include "playback/KSTDiscoveryManager.h"
#include "playback/dnssd/KSTAvahiServiceDiscovery.h"
#include "playback/dnssd/KSTServiceBrowser.h"
#include "playback/dnssd/KSTTXTRecord.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>

using namespace std::chrono_literals;

namespace {

constexpr int Guard = AvahiTestNamespace::WaitMilliseconds;
const QString CastType = QStringLiteral("_googlecast._tcp");
// avahi-core's resolver gives up after about 5 s (AVAHI_ERR_TIMEOUT); the daemon's own code for it.
constexpr int AvahiTimeoutCode = -15;
constexpr int AvahiNoDaemonCode = -26;

// A discovery manager as the receiver kinds build one: a device per service found, resolved at once, listed with
// attributes once its TXT record came.
class TestDiscoveryManager final : public KSTDiscoveryManager, public KSTServiceBrowserDelegate
{
public:
    explicit TestDiscoveryManager(KSTServiceDiscovery &discovery)
        : discovery(discovery)
    {
    }

    KSTServiceDiscovery &discovery;
    std::unique_ptr<KSTServiceBrowser> browser;
    QStringList events;

    void startScanning() override
    {
        browser = discovery.createBrowser();
        browser->setDelegate(this);
        browser->searchForServicesOfType(CastType);
    }

    void serviceBrowserWillSearch(KSTServiceBrowser &) override
    {
        events << QStringLiteral("will search");
        setSearching(true);
    }
    void serviceBrowserDidFindService(KSTServiceBrowser &, std::unique_ptr<KSTNetService> service, bool) override
    {
        events << QStringLiteral("found ") + service->name();
        std::shared_ptr<KSTRemoteDevice> device = TestDevice::create(std::move(service));
        connect(device.get(), &KSTRemoteDevice::attributesChanged, this, &TestDiscoveryManager::list);
        KSTRemoteDeviceSet devices = availableDevices();
        devices.insert(device);
        setAvailableDevices(devices);
        device->resolve();
    }
    void serviceBrowserDidRemoveService(KSTServiceBrowser &, const KSTNetService &service, bool) override
    {
        events << QStringLiteral("removed ") + service.name();
        KSTRemoteDeviceSet devices = availableDevices();
        std::erase_if(devices, [&](const auto &device) { return device->netService().isEqual(service); });
        setAvailableDevices(devices);
        list();
    }
    void serviceBrowserDidStopSearch(KSTServiceBrowser &) override { events << QStringLiteral("stopped"); }
    void serviceBrowserDidNotSearch(KSTServiceBrowser &, const KSTError &error) override
    {
        events << QStringLiteral("failed %1").arg(error.code());
    }

    std::shared_ptr<KSTRemoteDevice> device(const QString &name) const
    {
        for (const auto &device : availableDevices()) {
            if (device->name() == name)
                return device;
        }
        return nullptr;
    }

private:
    void list()
    {
        KSTRemoteDeviceSet listed;
        for (const auto &device : availableDevices()) {
            if (device->attributes())
                listed.insert(device);
        }
        setAvailableDevicesWithAttributes(listed);
    }
};

} // namespace

class TestAvahiNetns : public QObject
{
    Q_OBJECT

    AvahiTestNamespace &world;
    std::unique_ptr<KSTAvahiServiceDiscovery> discovery;
    std::unique_ptr<TestDiscoveryManager> manager;
    QProcess *publisher = nullptr;

    // How a resolution went: its failure code (or 0), its reports and how long it ran.
    struct Outcome
    {
        int failure = 0;
        QString domain;
        int stops = 0;
        int addresses = 0;
        qint64 milliseconds = 0;
    };
    // Resolves a service with the given time-out until it ends, then waits a little for any report after the end.
    void resolve(KSTNetService &service, std::chrono::milliseconds timeout, bool stopAtFirstAddress, Outcome &outcome)
    {
        bool ended = false;
        // The connections end with this scope, also when a check fails early.
        QObject scope;
        connect(&service, &KSTNetService::didResolveAddress, &scope, [&] {
            ++outcome.addresses;
            if (stopAtFirstAddress)
                service.stop();
        });
        connect(&service, &KSTNetService::didNotResolve, &scope, [&](const QString &domain, int code) {
            outcome.domain = domain;
            outcome.failure = code;
            ended = true;
        });
        connect(&service, &KSTNetService::didStop, &scope, [&] {
            ++outcome.stops;
            ended = true;
        });
        QElapsedTimer timer;
        timer.start();
        service.resolveWithTimeout(timeout);
        QTRY_VERIFY_WITH_TIMEOUT(ended, int(timeout.count()) + Guard);
        outcome.milliseconds = timer.elapsed();
        // Anything after the end would show here.
        QTest::qWait(300);
    }

public:
    explicit TestAvahiNetns(AvahiTestNamespace &world)
        : world(world)
    {
    }

private slots:
    void initTestCase()
    {
        discovery = std::make_unique<KSTAvahiServiceDiscovery>();
        manager = std::make_unique<TestDiscoveryManager>(*discovery);
    }

    void cleanupTestCase()
    {
        manager.reset();
        discovery.reset();
    }

    void noDaemonYet()
    {
        manager->startScanning();
        QTest::qWait(500);
        QCOMPARE(manager->events, QStringList({"will search"}));
        const auto service = discovery->serviceWithName(QStringLiteral("Anything"), CastType, {});
        QSignalSpy failures(service.get(), &KSTNetService::didNotResolve);
        service->resolveWithTimeout(10s);
        QCOMPARE(failures.size(), 0);
        QVERIFY(failures.wait(Guard));
        QCOMPARE(failures[0][0].toString(), QStringLiteral("Avahi"));
        QCOMPARE(failures[0][1].toInt(), AvahiNoDaemonCode);
    }

    void daemonStartedLaterIsUsed()
    {
        QSignalSpy returned(discovery.get(), &KSTServiceDiscovery::daemonDidReturn);
        const QString problem = world.startDaemon();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(returned.wait(Guard));
        publisher = world.publish(QStringLiteral("Test-Cast-1234"), CastType, 8009,
                                  {QStringLiteral("fn=Living Room"), QStringLiteral("md=Test Model")});
        QVERIFY(publisher);
        // The search made before the daemon was there finds it, once.
        QTRY_VERIFY_WITH_TIMEOUT(manager->events.contains("found Test-Cast-1234"), Guard);
        QTRY_VERIFY_WITH_TIMEOUT(!manager->availableDevicesWithAttributes().empty(), Guard);
        QCOMPARE(manager->events, QStringList({"will search", "found Test-Cast-1234"}));
    }

    void txtRecordDecodes()
    {
        const auto service = discovery->serviceWithName(QStringLiteral("Test-Cast-1234"), CastType, "local");
        QSignalSpy records(service.get(), &KSTNetService::didUpdateTXTRecordData);
        service->setMonitoringTXTRecord(true);
        QVERIFY(records.wait(Guard));
        const KSTTXTRecord record(records[0][0].toByteArray());
        QCOMPARE(record.value("fn"), QByteArray("Living Room"));
        QCOMPARE(record.value("md"), QByteArray("Test Model"));
        QTest::qWait(300);
        QCOMPARE(records.size(), 1);
    }

    void resolvesHostPortAndAddress()
    {
        const auto service = discovery->serviceWithName(QStringLiteral("Test-Cast-1234"), CastType, "local.");
        Outcome outcome;
        resolve(*service, 10s, true, outcome);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(outcome.failure, 0);
        QCOMPARE(outcome.addresses, 1);
        QCOMPARE(outcome.stops, 1);
        QCOMPARE(service->hostName(), QStringLiteral("%1.local").arg(AvahiTestNamespace::HostName));
        QCOMPARE(service->port(), 8009);
        QCOMPARE(service->addresses(), QList<QHostAddress>({QHostAddress(AvahiTestNamespace::ServiceAddress)}));
    }

    // Names DNS-SD allows but DNS labels must escape: found as published, and their TXT record and address reached.
    void awkwardNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("dot") << QStringLiteral("Mr. Smith's TV");
        QTest::newRow("backslash") << QStringLiteral("back\\slash");
        QTest::newRow("UTF-8") << QStringLiteral("Wohnzimmer – Küche 📺");
    }
    void awkwardNames()
    {
        QFETCH(QString, name);
        QProcess *odd = world.publish(name, CastType, 8010, {QStringLiteral("fn=Odd")});
        QVERIFY(odd);
        QTRY_VERIFY_WITH_TIMEOUT(manager->events.contains("found " + name), Guard);
        const auto service = discovery->serviceWithName(name, CastType, {});
        QSignalSpy records(service.get(), &KSTNetService::didUpdateTXTRecordData);
        service->setMonitoringTXTRecord(true);
        QVERIFY(records.wait(Guard));
        QCOMPARE(KSTTXTRecord(records[0][0].toByteArray()).value("fn"), QByteArray("Odd"));
        Outcome outcome;
        resolve(*service, 10s, true, outcome);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(outcome.failure, 0);
        QCOMPARE(service->port(), 8010);
        AvahiTestNamespace::end(*odd);
        QTRY_VERIFY_WITH_TIMEOUT(manager->events.contains("removed " + name), Guard);
    }

    // The daemon announces over IPv4 and carries the host's link-local AAAA record there too: the device is known
    // by its IPv4 address, whichever record came first.
    void deviceOnTheBrowsedServiceResolvesAndIsListed()
    {
        const auto device = manager->device(QStringLiteral("Test-Cast-1234"));
        QVERIFY(device);
        QTRY_VERIFY_WITH_TIMEOUT(device->hasResolution(), Guard);
        QVERIFY(!device->isResolving());
        QVERIFY(manager->availableDevicesWithAttributes().contains(device));
        QCOMPARE(device->netService().addresses(),
                 QList<QHostAddress>({QHostAddress(AvahiTestNamespace::ServiceAddress)}));
    }

    // The caller's time-out binds, past Avahi's own (about 5 s): -72007 at the end, never "stopped".
    void unpublishedNameTimesOut_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::newRow("2 s") << 2;
        QTest::newRow("8 s") << 8;
    }
    void unpublishedNameTimesOut()
    {
        QFETCH(int, seconds);
        const auto service = discovery->serviceWithName(QStringLiteral("Nobody-Here"), CastType, {});
        Outcome outcome;
        resolve(*service, std::chrono::seconds(seconds), false, outcome);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(outcome.failure, KSTNetService::TimeoutErrorCode);
        QCOMPARE(outcome.domain, QStringLiteral("KSTNetServicesErrorDomain"));
        QCOMPARE(outcome.stops, 0);
        QVERIFY(outcome.failure != AvahiTimeoutCode);
        QVERIFY2(outcome.milliseconds >= seconds * 1000, qPrintable(QString::number(outcome.milliseconds)));
        std::printf("resolving an unpublished name with %d s failed after %lld ms\n", seconds,
                    qlonglong(outcome.milliseconds));
    }

    void withdrawnServiceIsRemovedOnce()
    {
        AvahiTestNamespace::end(*publisher);
        QTRY_VERIFY_WITH_TIMEOUT(manager->events.contains("removed Test-Cast-1234"), Guard);
        QTest::qWait(500);
        QCOMPARE(manager->events.count("removed Test-Cast-1234"), 1);
        QVERIFY(manager->availableDevices().empty());
        QVERIFY(manager->availableDevicesWithAttributes().empty());
    }

    void daemonLostAndBack()
    {
        publisher = world.publish(QStringLiteral("Test-Cast-5678"), CastType, 8009, {QStringLiteral("fn=Kitchen")});
        QVERIFY(publisher);
        QTRY_VERIFY_WITH_TIMEOUT(manager->events.contains("found Test-Cast-5678"), Guard);
        const auto service = discovery->serviceWithName(QStringLiteral("Nobody-Here"), CastType, {});
        QSignalSpy stops(service.get(), &KSTNetService::didStop);
        QSignalSpy failures(service.get(), &KSTNetService::didNotResolve);
        service->resolveWithTimeout(30s);

        world.stopDaemon();
        // The running resolution stops, the service found goes.
        QVERIFY(stops.wait(Guard));
        QTRY_VERIFY_WITH_TIMEOUT(manager->events.contains("removed Test-Cast-5678"), Guard);
        QCOMPARE(failures.size(), 0);

        QSignalSpy returned(discovery.get(), &KSTServiceDiscovery::daemonDidReturn);
        const QString problem = world.startDaemon();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(returned.wait(Guard));
        publisher = world.publish(QStringLiteral("Test-Cast-5678"), CastType, 8009, {QStringLiteral("fn=Kitchen")});
        QVERIFY(publisher);
        QTRY_COMPARE_WITH_TIMEOUT(manager->events.count("found Test-Cast-5678"), 2, Guard);
        QCOMPARE(stops.size(), 1);
    }

    // Announced over both protocols, with the IPv4 address and a link-local IPv6 one: a device resolves to the IPv4
    // address, whether the service was browsed (resolved on each announcement) or is known by name only (resolved
    // on each protocol).
    void receiverAnnouncedOverBothProtocolsIsKnownByIPv4()
    {
        world.stopDaemon();
        QTRY_VERIFY_WITH_TIMEOUT(manager->availableDevices().empty(), Guard);
        const QString problem = world.startDaemon(AvahiTestNamespace::Announcements::OverBoth);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(world.publish(QStringLiteral("Test-Cast-9012"), CastType, 8009, {QStringLiteral("fn=Study")}));
        QVERIFY(world.publish(QStringLiteral("Unbrowsed"), QStringLiteral("_kst-test._tcp"), 8010));
        const QHostAddress ipv4(AvahiTestNamespace::ServiceAddress);

        std::shared_ptr<KSTRemoteDevice> browsed;
        QTRY_VERIFY_WITH_TIMEOUT((browsed = manager->device(QStringLiteral("Test-Cast-9012"))), Guard);
        QTRY_VERIFY_WITH_TIMEOUT(browsed->hasResolution(), Guard);
        QCOMPARE(browsed->netService().addresses().value(0), ipv4);

        const std::shared_ptr<KSTRemoteDevice> byName = TestDevice::create(
            discovery->serviceWithName(QStringLiteral("Unbrowsed"), QStringLiteral("_kst-test._tcp"), {}));
        byName->resolve();
        QTRY_VERIFY_WITH_TIMEOUT(byName->hasResolution(), Guard);
        QCOMPARE(byName->netService().port(), 8010);
        QCOMPARE(byName->netService().addresses().value(0), ipv4);
    }
};

int main(int argc, char **argv)
{
    const QString unavailable = AvahiTestNamespace::unavailableReason();
    if (!unavailable.isEmpty()) {
        std::fprintf(stderr, "skipped: %s\n", qPrintable(unavailable));
        return AvahiTestNamespace::Skipped;
    }
    QCoreApplication app(argc, argv);
    AvahiTestNamespace world;
    // No network namespace to be had (a container without the right to make one, for instance): skipped.
    if (const QString problem = world.setUp(); !problem.isEmpty()) {
        std::fprintf(stderr, "skipped: %s\n", qPrintable(problem));
        return AvahiTestNamespace::Skipped;
    }
    TestAvahiNetns test(world);
    return QTest::qExec(&test, argc, argv);
}
#include "tst_avahi_netns.moc"
