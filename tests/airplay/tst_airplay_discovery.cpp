// The AirPlay discovery manager over the fake DNS-SD backend: the two device sets, `searching` and `updating`,
// resolution of new receivers, and the retry of a browse that cannot start.
#include "airplay/KSTAirPlayDeviceDiscoveryManager.h"
#include "airplay/KSTAirplayDevice.h"
#include "airplay/KSTFairplayController.h"
#include "airplay/keychain/KSTMemoryKeyStore.h"

#include "FakeServiceDiscovery.h"
#include "LogCapture.h"
#include "TestDevice.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Members are constructed in declaration order, so `discovery`, `keys` and `fairplay` exist before
// the manager's constructor receives references to them. `fairplay` is declared after `keys` for
// the same reason. Moving `manager` above any of them would hand it objects that are not yet
// constructed.
struct Fixture
{
    // By default the manager uses its own retry intervals. A test that must see a retry fire
    // passes short ones instead, as `{1ms, 4ms}` below.
    explicit Fixture(
        KSTAirPlayDeviceDiscoveryManager::RetryIntervals intervals = KSTAirPlayDeviceDiscoveryManager::RetryIntervals())
        : manager(discovery, keys, fairplay, intervals)
    {
    }

    FakeServiceDiscovery discovery;
    KSTMemoryKeyStore keys;
    KSTFairplayController fairplay{keys};
    KSTAirPlayDeviceDiscoveryManager manager;

    // This returns the newest browser the fake backend created. It needs at least one browser to
    // exist, and the first test shows that constructing the manager creates exactly one.
    FakeServiceBrowser &browser() { return *discovery.browsers.last(); }
    // Starts scanning and reports the search under way, as the backend does.
    void scan()
    {
        manager.startScanning();
        // The manager counts as searching only once the backend reports that the search started.
        // Without this call `isSearching()` would stay false after `startScanning()`.
        browser().willSearch();
    }
    // This delivers a TXT record with a device ID and features. These features are enough for
    // `hasHLSSupport()`, as checked for each listed device after the bedroom's record. Two
    // services need distinct IDs to be told apart.
    static void announce(FakeNetService *service, const QByteArray &deviceID = "AA:BB:CC:DD:EE:FF")
    {
        service->reportTXTRecord(TestDevice::txtRecord({{"deviceid", deviceID}, {"features", "0x77,0x1E"}}));
    }
    // The names are sorted so that comparisons do not depend on the iteration order of the device
    // set.
    QStringList names(const KSTRemoteDeviceSet &devices) const
    {
        QStringList names;
        for (const auto &device : devices)
            names << device->name();
        names.sort();
        return names;
    }
};

} // namespace

class TestAirplayDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void scanningBrowsesAirPlayInDefaultDomains();
    void batchKeepsUpdatingUntilLastReportThenUntilEveryTXTRecord();
    void serviceReportedTwiceIsOneDevice();
    void removalLeavesBothSetsWithOneChangeEach();
    void removedDeviceIsNotListedByLaterAttributes();
    void stopEndsSearching();

    void failedBrowseRetriesWithBackOff();
    void failedBrowseScansAgainWhenTheRetryFires();
    void daemonReturnScansAtOnceOnlyAfterAFailure();
};

// Constructing the manager creates the browser and sets the manager as its delegate, but starts no
// search. Scanning asks once for `_airplay._tcp.` with an empty domain, and only then do
// `isSearching()` and `isUpdating()` turn true.
void TestAirplayDiscovery::scanningBrowsesAirPlayInDefaultDomains()
{
    Fixture f;
    QCOMPARE(f.discovery.browsers.size(), 1);
    QVERIFY(f.browser().delegate() == &f.manager);
    QVERIFY(!f.manager.isUpdating());
    f.scan();
    QCOMPARE(f.browser().searches, 1);
    QCOMPARE(f.browser().searchedType, QStringLiteral("_airplay._tcp."));
    QCOMPARE(f.browser().searchedDomain, QString());
    QVERIFY(f.manager.isSearching());
    QVERIFY(f.manager.isUpdating());
    // Calling `startScanning()` again while a search is running throws instead of starting a
    // second search.
    QVERIFY_THROWS_EXCEPTION(KSTInternalInconsistencyException, f.manager.startScanning());
}

void TestAirplayDiscovery::batchKeepsUpdatingUntilLastReportThenUntilEveryTXTRecord()
{
    Fixture f;
    f.scan();
    QSignalSpy updating(&f.manager, &KSTDiscoveryManager::updatingChanged);
    // The second argument says more reports follow, so searching goes on after Kitchen is found.
    FakeNetService *kitchen = f.browser().found(QStringLiteral("Kitchen"), true);
    QVERIFY(f.manager.isSearching());
    QVERIFY(f.manager.isUpdating());
    // Resolved at once, for ten seconds (the device retries time-outs).
    QCOMPARE(kitchen->resolveRequests, 1);
    QCOMPARE(kitchen->lastTimeout, 10s);
    QVERIFY(kitchen->monitoringTXTRecord);
    Fixture::announce(kitchen);
    QVERIFY(f.manager.isUpdating()); // the batch goes on

    // With `false` this is the last report of the batch, which ends searching. Updating continues
    // while any found device lacks its TXT record.
    FakeNetService *bedroom = f.browser().found(QStringLiteral("Bedroom"), false);
    QVERIFY(!f.manager.isSearching());
    QVERIFY(f.manager.isUpdating()); // the bedroom's TXT record has not come
    QCOMPARE(f.names(f.manager.availableDevices()), (QStringList{"Bedroom", "Kitchen"}));
    // Bedroom is listed among the available devices at once, but appears among the devices with
    // attributes only after its TXT record.
    QCOMPARE(f.names(f.manager.availableDevicesWithAttributes()), QStringList{"Kitchen"});

    // The spy is cleared so that only the change from Bedroom's TXT record is checked.
    updating.clear();
    Fixture::announce(bedroom, "11:22:33:44:55:66");
    QVERIFY(!f.manager.isUpdating());
    QVERIFY(!updating.isEmpty());
    QCOMPARE(f.names(f.manager.availableDevicesWithAttributes()), (QStringList{"Bedroom", "Kitchen"}));
    for (const auto &device : f.manager.availableDevicesWithAttributes())
        QVERIFY(std::static_pointer_cast<KSTAirplayDevice>(device)->airPlayAttributes()->hasHLSSupport());

    // A TXT change keeps the device listed once.
    Fixture::announce(bedroom, "11:22:33:44:55:66");
    // A repeated TXT record replaces the attributes in place, so the set still holds two devices.
    QCOMPARE(f.manager.availableDevicesWithAttributes().size(), size_t(2));
}

// When the same name is reported again, the first device object is kept. There is no change
// signal, no second resolve, and the first service is not stopped. Updating stays false because
// that device already has its attributes.
void TestAirplayDiscovery::serviceReportedTwiceIsOneDevice()
{
    Fixture f;
    f.scan();
    FakeNetService *first = f.browser().found(QStringLiteral("Living Room"));
    Fixture::announce(first);
    const std::shared_ptr<KSTRemoteDevice> device = *f.manager.availableDevices().begin();
    QSignalSpy changes(&f.manager, &KSTDiscoveryManager::availableDevicesChanged);

    f.browser().found(QStringLiteral("Living Room")); // the second interface
    QCOMPARE(changes.size(), 0);
    QCOMPARE(f.manager.availableDevices().size(), size_t(1));
    QCOMPARE(f.manager.availableDevices().begin()->get(), device.get());
    QCOMPARE(first->stops, 0);
    QCOMPARE(first->resolveRequests, 1);
    QVERIFY(!f.manager.isUpdating());
}

// Removing a listed device drops it from both sets, with exactly one change signal for each set.
void TestAirplayDiscovery::removalLeavesBothSetsWithOneChangeEach()
{
    Fixture f;
    f.scan();
    Fixture::announce(f.browser().found(QStringLiteral("Kitchen"), true));
    Fixture::announce(f.browser().found(QStringLiteral("Bedroom")));
    QSignalSpy devices(&f.manager, &KSTDiscoveryManager::availableDevicesChanged);
    QSignalSpy withAttributes(&f.manager, &KSTDiscoveryManager::availableDevicesWithAttributesChanged);

    f.browser().removed(QStringLiteral("Kitchen"));
    QCOMPARE(devices.size(), 1);
    QCOMPARE(withAttributes.size(), 1);
    QCOMPARE(f.names(f.manager.availableDevices()), QStringList{"Bedroom"});
    QCOMPARE(f.names(f.manager.availableDevicesWithAttributes()), QStringList{"Bedroom"});
    QVERIFY(!f.manager.isSearching());
    QVERIFY(!f.manager.isUpdating());

    // Found again: a new device object.
    f.browser().found(QStringLiteral("Kitchen"));
    QCOMPARE(f.names(f.manager.availableDevices()), (QStringList{"Bedroom", "Kitchen"}));
    // Updating turns true again because the re-found Kitchen has no TXT record yet.
    QVERIFY(f.manager.isUpdating());
}

// A device removed before its TXT record arrives no longer holds updating true. A later record
// still fills in the attributes of the object an outside list holds, but it adds the device to
// neither set.
void TestAirplayDiscovery::removedDeviceIsNotListedByLaterAttributes()
{
    Fixture f;
    f.scan();
    FakeNetService *service = f.browser().found(QStringLiteral("Kitchen"));
    const std::shared_ptr<KSTRemoteDevice> held = *f.manager.availableDevices().begin(); // a device list holds it
    f.browser().removed(QStringLiteral("Kitchen"));
    QVERIFY(!f.manager.isUpdating());

    Fixture::announce(service);
    QVERIFY(held->attributes());
    QVERIFY(f.manager.availableDevices().empty());
    QVERIFY(f.manager.availableDevicesWithAttributes().empty());
    QVERIFY(!f.manager.isUpdating());
}

// Stopping the browser ends searching. A device found without attributes still keeps updating
// true.
void TestAirplayDiscovery::stopEndsSearching()
{
    Fixture f;
    f.scan();
    f.browser().found(QStringLiteral("Kitchen"), true);
    f.browser().stopped();
    QVERIFY(!f.manager.isSearching());
    QVERIFY(f.manager.isUpdating()); // still without attributes
}

// The first failure schedules a retry in 2000 ms. `startScanning()` cancels that retry and
// searches at once, as `searches == 2` shows. No `willSearch()` follows, so the failures below
// count as one run.
void TestAirplayDiscovery::failedBrowseRetriesWithBackOff()
{
    const LogCapture log;
    Fixture f;
    f.scan();
    f.browser().failed(-15);
    QVERIFY(!f.manager.isSearching());
    QCOMPARE(f.manager.pendingRetryInterval(), std::optional(2000ms));
    f.manager.startScanning(); // cancels the pending retry
    QVERIFY(!f.manager.pendingRetryInterval());
    QCOMPARE(f.browser().searches, 2);

    // Twice as long after each failure in a row, up to a minute.
    QList<std::chrono::milliseconds> delays;
    // Each of the seven failures doubles the previous interval, starting from 4000 ms after the
    // first failure's 2000 ms, until the intervals reach the 60000 ms cap.
    for (int failure = 0; failure < 7; ++failure) {
        f.browser().failed(-15);
        delays << *f.manager.pendingRetryInterval();
    }
    QCOMPARE(delays, (QList{4000ms, 8000ms, 16000ms, 32000ms, 60000ms, 60000ms, 60000ms}));

    // Warned at the first failure, then at most once per minute of retries: after 2+4+8+16+32 s, then at
    // every one-minute retry.
    const QStringList warnings = log.texts(KSTLogFlagWarning).filter("Did not search for AirPlay devices.");
    QCOMPARE(warnings.size(), 4);
    QVERIFY(warnings.first().contains("Retry in 2s"));
    QVERIFY(warnings.last().contains("Retry in 60s"));

    // A search that starts again ends the back-off.
    f.manager.startScanning();
    // A search reported as started resets the back-off. The next failure therefore schedules 2000
    // ms again and warns at once, which makes the fifth warning.
    f.browser().willSearch();
    QVERIFY(f.manager.isSearching());
    f.browser().failed(-15);
    QCOMPARE(f.manager.pendingRetryInterval(), std::optional(2000ms));
    QCOMPARE(log.texts(KSTLogFlagWarning).filter("Did not search for AirPlay devices.").size(), 5);
}

void TestAirplayDiscovery::failedBrowseScansAgainWhenTheRetryFires()
{
    // The intervals are short enough for the retry timer to fire within `QTRY_COMPARE`'s wait.
    Fixture f({1ms, 4ms});
    f.scan();
    f.browser().failed();
    QCOMPARE(f.browser().searches, 1);
    // When the timer fires the manager scans again, and afterwards no retry is pending.
    QTRY_COMPARE(f.browser().searches, 2);
    QVERIFY(!f.manager.pendingRetryInterval());
}

// A returning daemon is ignored while a search runs. After a failure it triggers an immediate scan
// and cancels the pending retry.
void TestAirplayDiscovery::daemonReturnScansAtOnceOnlyAfterAFailure()
{
    Fixture f;
    f.scan();
    f.discovery.reportDaemonReturned();
    QCOMPARE(f.browser().searches, 1); // the running search goes on

    f.browser().failed();
    f.discovery.reportDaemonReturned();
    QCOMPARE(f.browser().searches, 2);
    QVERIFY(!f.manager.pendingRetryInterval());
}

// This runs without a GUI application. The event loop still runs, so `QTRY_COMPARE` can let timers
// fire.
QTEST_GUILESS_MAIN(TestAirplayDiscovery)
#include "tst_airplay_discovery.moc"
