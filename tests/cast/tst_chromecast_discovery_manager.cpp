// The Chromecast discovery manager over the fake DNS-SD backend: the two device sets, resolution at once,
// `searching` and `updating`, removals, and restarts after failed scans with their back-off.

#include "cast/KSTChromecastDevice.h"
#include "cast/KSTChromecastDeviceDiscoveryManager.h"

#include "FakeServiceDiscovery.h"
#include "LogCapture.h"
#include "util/KSTUserDefaults.h"

#include <QDir>
#include <QFile>

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Builds DNS-SD TXT record bytes: each string is preceded by one byte holding its length, so
// {"fn=Kitchen"} becomes the byte 10 followed by the ten characters, eleven bytes in all. A length
// above 255 does not fit in that single byte, so test strings must stay shorter than 256.
QByteArray txtRecord(const QList<QByteArray> &strings)
{
    QByteArray data;
    for (const QByteArray &string : strings)
        data += char(string.size()) + string;
    return data;
}

// The manager takes the fake discovery by reference. Declaring `discovery` before `manager` means
// members are destroyed in reverse order, so the manager goes first and never outlives the
// discovery it browses with.
struct Manager
{
    FakeServiceDiscovery discovery;
    std::unique_ptr<KSTChromecastDeviceDiscoveryManager> manager;

    // The default delays, 2000 ms first and 60000 ms at most, match what
    // `daemonBackRestartsAtOnce` expects. The back-off test passes 50 ms and 200 ms so that real
    // timers fire within a QTRY wait.
    explicit Manager(std::chrono::milliseconds firstRetryDelay = 2000ms,
                     std::chrono::milliseconds maximumRetryDelay = 60000ms)
    {
        KSTChromecastDeviceDiscoveryManager::Options options;
        // No SSDP search here: the scanner's tests cover it on loopback.
        options.scanner.ssdp.sourceAddresses.emplace();
        options.firstRetryDelay = firstRetryDelay;
        options.maximumRetryDelay = maximumRetryDelay;
        manager = std::make_unique<KSTChromecastDeviceDiscoveryManager>(discovery, options);
    }

    // Only valid after `startScanning`, which is what makes the manager open a browser. `first()`
    // needs a non-empty list, and every test calls `startScanning` before reaching for the
    // browser.
    FakeServiceBrowser &browser() const { return *discovery.browsers.first(); }
    // The service of the device the manager made for the nth find.
    FakeNetService &deviceService(int index) const { return *discovery.servicesByName.at(index); }
    // Returns the single listed device, or null when zero or several are listed. A comparison
    // against a device then fails visibly instead of picking one device arbitrarily from the set.
    std::shared_ptr<KSTRemoteDevice> onlyDevice() const
    {
        return manager->availableDevices().size() == 1 ? *manager->availableDevices().begin() : nullptr;
    }
};

} // namespace

class TestChromecastDiscoveryManager : public QObject
{
    Q_OBJECT

private slots:
    void settingsGiveTheMarker();
    void foundDevicesAreResolvedAndListedWithAttributesOnce();
    void searchingFollowsMoreComing();
    void removalTakesTheDeviceOutOfBothSets();
    void unknownRemovalChangesNothing();
    void failedScansRestartWithBackOff();
    void daemonBackRestartsAtOnce();
};

void TestChromecastDiscoveryManager::settingsGiveTheMarker()
{
    // The process id in the file name keeps concurrent test runs from sharing one settings file.
    // The file is removed at the end of the test.
    KSTUserDefaults defaults(
        QDir::temp().filePath(QStringLiteral("kst-cast-defaults-%1.ini").arg(QCoreApplication::applicationPid())));
    QVERIFY(defaults.registerDefaultsFromPropertyList(QStringLiteral(KST_SHIPPED_DEFAULTS)));
    QCOMPARE(KSTChromecastDeviceDiscoveryManager::optionsFromDefaults(defaults).scanner.description.castServiceSCPDURL,
             QStringLiteral("http://www.google.com/cast"));
    // A user value under this key overrides the shipped one, and `optionsFromDefaults` reads it
    // again on each call.
    defaults.setValue(QStringLiteral("KSTCastReceiverSCPDURL"), QStringLiteral("urn:test:marker"));
    QCOMPARE(KSTChromecastDeviceDiscoveryManager::optionsFromDefaults(defaults).scanner.description.castServiceSCPDURL,
             "urn:test:marker");
    QFile::remove(defaults.fileName());
}

void TestChromecastDiscoveryManager::foundDevicesAreResolvedAndListedWithAttributesOnce()
{
    Manager fixture;
    KSTChromecastDeviceDiscoveryManager &manager = *fixture.manager;
    QVERIFY(!manager.isUpdating());
    manager.startScanning();
    QCOMPARE(fixture.browser().searchedType, "_googlecast._tcp.");
    QVERIFY(manager.isSearching());
    QVERIFY(manager.isUpdating());

    // The spy is created before the first find, so every emission caused by the finds and TXT
    // records below is counted.
    QSignalSpy withAttributesChanges(&manager, &KSTDiscoveryManager::availableDevicesWithAttributesChanged);
    fixture.browser().found(QStringLiteral("Chromecast-abc"));
    // A second find under the same service name is ignored: still one device, and one resolve
    // request on its service.
    fixture.browser().found(QStringLiteral("Chromecast-abc"));
    QCOMPARE(manager.availableDevices().size(), 1);
    const auto device = std::dynamic_pointer_cast<KSTChromecastDevice>(fixture.onlyDevice());
    QVERIFY(device);
    FakeNetService &service = fixture.deviceService(0);
    QCOMPARE(device->netService(), &service);
    QCOMPARE(service.name(), "Chromecast-abc");
    QCOMPARE(service.type(), "_googlecast._tcp.");
    QCOMPARE(service.resolveRequests, 1);
    // Resolution starts at once with a 10 s timeout, and TXT monitoring is switched on so that
    // attribute changes keep arriving.
    QCOMPARE(service.lastTimeout, 10000ms);
    QVERIFY(service.monitoringTXTRecord);
    // A find without the more-coming flag ends the search, even though resolution is still going
    // on.
    QVERIFY(!manager.isSearching());
    // Found, but its TXT record is still to come.
    QVERIFY(manager.isUpdating());
    QVERIFY(manager.availableDevicesWithAttributes().empty());

    // The first TXT record with `fn` names the device and moves it into the attributes set, which
    // is one signal.
    service.reportTXTRecord(txtRecord({"fn=Living Room", "md=Chromecast"}));
    QCOMPARE(withAttributesChanges.count(), 1);
    QCOMPARE(manager.availableDevicesWithAttributes().size(), 1);
    QCOMPARE(manager.availableDevicesWithAttributes().begin()->get(), device.get());
    QCOMPARE(device->name(), "Living Room");
    QVERIFY(!manager.isUpdating());

    // A later TXT record renames the device but leaves set membership unchanged, so the signal
    // count stays at 1.
    service.reportTXTRecord(txtRecord({"fn=Kitchen"}));
    QCOMPARE(withAttributesChanges.count(), 1);
    QCOMPARE(device->name(), "Kitchen");
}

void TestChromecastDiscoveryManager::searchingFollowsMoreComing()
{
    Manager fixture;
    fixture.manager->startScanning();
    // `isSearching` follows the more-coming flag of the most recent find.
    fixture.browser().found(QStringLiteral("One"), true);
    QVERIFY(fixture.manager->isSearching());
    fixture.browser().found(QStringLiteral("Two"), false);
    QVERIFY(!fixture.manager->isSearching());
    QCOMPARE(fixture.manager->availableDevices().size(), 2);
    // Neither device has a TXT record yet, so the manager is still updating.
    QVERIFY(fixture.manager->isUpdating());
}

void TestChromecastDiscoveryManager::removalTakesTheDeviceOutOfBothSets()
{
    Manager fixture;
    KSTChromecastDeviceDiscoveryManager &manager = *fixture.manager;
    manager.startScanning();
    fixture.browser().found(QStringLiteral("Gone"));
    fixture.browser().found(QStringLiteral("Stays"));
    // Only "Gone" receives attributes, so the attributes set holds just that device before its
    // removal. Index 0 is the service of the first find.
    fixture.deviceService(0).reportTXTRecord(txtRecord({"fn=Gone"}));
    // The held pointer keeps the removed device alive, so the test can check that its later TXT
    // changes cannot bring it back into either set.
    const std::shared_ptr<KSTRemoteDevice> held =
        *std::find_if(manager.availableDevices().begin(), manager.availableDevices().end(),
                      [](const auto &device) { return device->netService().name() == "Gone"; });

    fixture.browser().removed(QStringLiteral("Gone"));
    QCOMPARE(manager.availableDevices().size(), 1);
    QCOMPARE(fixture.onlyDevice()->netService().name(), "Stays");
    QVERIFY(manager.availableDevicesWithAttributes().empty());
    // Waiting for the other's TXT record.
    QVERIFY(manager.isUpdating());

    // The held device's later TXT changes bring nothing back.
    fixture.deviceService(0).reportTXTRecord(txtRecord({"fn=Gone again"}));
    QVERIFY(manager.availableDevicesWithAttributes().empty());

    // Back again: a new device on a new service.
    fixture.browser().found(QStringLiteral("Gone"));
    // The new find for "Gone" makes a third device next to "Stays", not the held one.
    QCOMPARE(manager.availableDevices().size(), 2);
    QVERIFY(std::none_of(manager.availableDevices().begin(), manager.availableDevices().end(),
                         [&](const auto &device) { return device == held; }));
}

void TestChromecastDiscoveryManager::unknownRemovalChangesNothing()
{
    Manager fixture;
    fixture.manager->startScanning();
    fixture.browser().found(QStringLiteral("Here"));
    // The spy is created after the find, so only emissions caused by the removal are counted.
    QSignalSpy changes(fixture.manager.get(), &KSTDiscoveryManager::availableDevicesChanged);
    fixture.browser().removed(QStringLiteral("Never seen"));
    QCOMPARE(changes.count(), 0);
    QCOMPARE(fixture.manager->availableDevices().size(), 1);
}

void TestChromecastDiscoveryManager::failedScansRestartWithBackOff()
{
    LogCapture log;
    Manager fixture(50ms, 200ms);
    KSTChromecastDeviceDiscoveryManager &manager = *fixture.manager;
    manager.startScanning();
    FakeServiceBrowser &browser = fixture.browser();
    // Each delay doubles from the first, 50 ms, and is capped at the maximum: 50, then 100, then
    // 200, then 400 capped to 200.
    const QList<int> expectedDelays{50, 100, 200, 200};
    for (int failure = 0; failure < expectedDelays.size(); ++failure) {
        // Every failure is followed by one restart, so before failure n (counting from 0) the
        // browser has started n + 1 searches.
        QCOMPARE(browser.searches, failure + 1);
        browser.failed();
        QVERIFY(!manager.isSearching());
        QVERIFY(manager.searchRetryTimer().isActive());
        QCOMPARE(manager.searchRetryTimer().interval(), expectedDelays[failure]);
        // Waits for the retry timer to fire and the browser to be started again.
        QTRY_COMPARE(browser.searches, failure + 2);
        QVERIFY(manager.isSearching());
    }
    const auto failures = [&](unsigned flag) {
        return log.texts(flag).filter(QStringLiteral("Did stop scanning for devices")).size();
    };
    // Within one outage only the first failure is logged as an error. The other three are logged
    // at debug level.
    QCOMPARE(failures(KSTLogFlagError), 1);
    QCOMPARE(failures(KSTLogFlagDebug), expectedDelays.size() - 1);

    // A scan that finds a receiver ends the outage.
    browser.found(QStringLiteral("Chromecast-abc"));
    browser.failed();
    // The find ends the outage: the next failure starts again at the first delay and is logged as
    // an error again.
    QCOMPARE(manager.searchRetryTimer().interval(), 50);
    QCOMPARE(failures(KSTLogFlagError), 2);
}

void TestChromecastDiscoveryManager::daemonBackRestartsAtOnce()
{
    Manager fixture;
    fixture.manager->startScanning();
    fixture.browser().failed();
    QCOMPARE(fixture.manager->searchRetryTimer().interval(), 2000);
    fixture.browser().failed();
    // Two failures in a row back off from 2000 ms to 4000 ms.
    QCOMPARE(fixture.manager->searchRetryTimer().interval(), 4000);
    // The daemon's return starts the pending search immediately instead of waiting for the timer,
    // and it resets the back-off: the next failure waits 2000 ms again.
    fixture.discovery.reportDaemonReturned();
    QCOMPARE(fixture.browser().searches, 2);
    QVERIFY(!fixture.manager->searchRetryTimer().isActive());
    QVERIFY(fixture.manager->isSearching());
    fixture.browser().failed();
    QCOMPARE(fixture.manager->searchRetryTimer().interval(), 2000);

    // Back with a restart pending: it runs at once; back while scanning: nothing more to do.
    fixture.discovery.reportDaemonReturned();
    fixture.discovery.reportDaemonReturned();
    QCOMPARE(fixture.browser().searches, 3);
}

QTEST_MAIN(TestChromecastDiscoveryManager)
#include "tst_chromecast_discovery_manager.moc"
