// Receiver sessions' states and the base device: resolution with retries, TXT records, equality.

#include "FakeNetService.h"
#include "FakeRemoteSession.h"
#include "LogCapture.h"
#include "TestDevice.h"

#include <QSignalSpy>
#include <QTest>

#include <unordered_set>

// Sessions are driven with FakeRemoteSession::moveTo. Devices come from TestDevice, whose
// fakeService counts resolve requests and stops, records the last timeout, and reports failures,
// addresses, stops and TXT records on demand.
class TestRemoteDevice : public QObject
{
    Q_OBJECT

private slots:
    void sessionIsActiveOnlyWhileLoadingPlayingOrPaused_data();
    void sessionIsActiveOnlyWhileLoadingPlayingOrPaused();
    void stoppingAnnouncesStateAndActive();

    void resolveAsksForTenSecondsOnce();
    void timeOutsRetryTwiceThenFail_data();
    void timeOutsRetryTwiceThenFail();
    void otherFailureEndsAtOnce();
    void unusableAddressKeepsResolving();
    void usableAddressResolvesAndAnnounces();
    void stopWhileUnresolvedFailsWithoutError();
    void txtRecordsReplaceAttributes();

    void equality_data();
    void equality();
    void equalDevicesAreOneKey();
};

void TestRemoteDevice::sessionIsActiveOnlyWhileLoadingPlayingOrPaused_data()
{
    QTest::addColumn<KSTRemoteSession::State>("state");
    QTest::addColumn<bool>("active");
    QTest::newRow("connecting") << KSTRemoteSession::State::Connecting << false;
    QTest::newRow("connected") << KSTRemoteSession::State::Connected << false;
    QTest::newRow("loading") << KSTRemoteSession::State::Loading << true;
    QTest::newRow("playing") << KSTRemoteSession::State::Playing << true;
    QTest::newRow("paused") << KSTRemoteSession::State::Paused << true;
    QTest::newRow("stopped") << KSTRemoteSession::State::Stopped << false;
}

// Per the rows, a session is active only in Loading, Playing or Paused. Connecting, Connected and
// Stopped are inactive.
void TestRemoteDevice::sessionIsActiveOnlyWhileLoadingPlayingOrPaused()
{
    QFETCH(KSTRemoteSession::State, state);
    QFETCH(bool, active);
    FakeRemoteSession session(TestDevice::create(), FakeRemoteSession::Preset::AirPlayLike);
    session.moveTo(state);
    QCOMPARE(session.state(), state);
    QCOMPARE(session.isActive(), active);
}

void TestRemoteDevice::stoppingAnnouncesStateAndActive()
{
    FakeRemoteSession session(TestDevice::create(), FakeRemoteSession::Preset::IntervalStart);
    session.moveTo(KSTRemoteSession::State::Playing);
    // The spies are attached only after Playing is reached, so they see only the move to Stopped.
    QSignalSpy states(&session, &KSTRemoteSession::stateChanged);
    QSignalSpy active(&session, &KSTRemoteSession::activeChanged);
    session.moveTo(KSTRemoteSession::State::Stopped);
    QCOMPARE(states.size(), 1);
    // stateChanged carries the new state first and the previous one second.
    QCOMPARE(states.at(0),
             (QVariantList{QVariant::fromValue(KSTRemoteSession::State::Stopped),
                           QVariant::fromValue(KSTRemoteSession::State::Playing)}));
    QCOMPARE(active.size(), 1);
    // Leaving Playing for Stopped turns active off, announced once with false.
    QCOMPARE(active.at(0).at(0).toBool(), false);
}

void TestRemoteDevice::resolveAsksForTenSecondsOnce()
{
    const auto device = TestDevice::create();
    QSignalSpy resolving(device.get(), &KSTRemoteDevice::resolvingChanged);
    device->resolve();
    QCOMPARE(device->fakeService().resolveRequests, 1);
    // resolve() asks the service for a 10-second timeout.
    QCOMPARE(device->fakeService().lastTimeout, std::chrono::milliseconds(10000));
    QVERIFY(device->isResolving());
    // A failure with no code counts as one failed attempt, and the device retries on its own.
    device->fakeService().reportFailure(); // one time-out counted
    QCOMPARE(device->failedResolutionAttempts(), 1);
    device->resolveWithTimeout(5);
    // The count of two is the first request plus the retry. resolveWithTimeout while resolving
    // adds no request, and its timeout is not used.
    QCOMPARE(device->fakeService().resolveRequests, 2); // the retry only
    QCOMPARE(device->fakeService().lastTimeout, std::chrono::milliseconds(10000));
    QCOMPARE(device->failedResolutionAttempts(), 1);
    // resolvingChanged fires once, because the device stays resolving through the retry.
    QCOMPARE(resolving.size(), 1);
}

void TestRemoteDevice::timeOutsRetryTwiceThenFail_data()
{
    QTest::addColumn<bool>("resolvedBefore");
    QTest::newRow("never resolved") << false;
    QTest::newRow("resolved earlier") << true;
}

void TestRemoteDevice::timeOutsRetryTwiceThenFail()
{
    QFETCH(bool, resolvedBefore);
    LogCapture log;
    const auto device = TestDevice::create();
    device->setHasResolution(resolvedBefore);
    QSignalSpy failures(device.get(), &KSTRemoteDevice::didNotResolve);
    device->resolveWithTimeout(5);
    // A 5-second request becomes a 5000 ms service timeout.
    QCOMPARE(device->fakeService().lastTimeout, std::chrono::milliseconds(5000));
    for (int attempt = 0; attempt < 3; ++attempt)
        device->fakeService().reportFailure(KSTNetService::TimeoutErrorCode);
    QCOMPARE(device->fakeService().resolveRequests, 3);
    QCOMPARE(device->fakeService().lastTimeout, std::chrono::milliseconds(10000));
    // Each retry logs one warning naming the device, two in all.
    QCOMPARE(log.texts(KSTLogFlagWarning).filter(QStringLiteral("Retrying to resolve Living Room…")).size(), 2);
    QCOMPARE(failures.size(), 1);
    const auto error = failures.at(0).at(0).value<std::optional<KSTError>>();
    QVERIFY(error);
    QCOMPARE(error->code(), KSTNetService::TimeoutErrorCode);
    QVERIFY(!device->isResolving());
    // The final failure carries the timeout error, ends resolving, and leaves hasResolution as it
    // was before the attempt.
    QCOMPARE(device->hasResolution(), resolvedBefore);
}

void TestRemoteDevice::otherFailureEndsAtOnce()
{
    const auto device = TestDevice::create();
    QSignalSpy failures(device.get(), &KSTRemoteDevice::didNotResolve);
    device->resolve();
    // Any code other than the timeout code ends resolving at once, with no retry, and hands that
    // code to didNotResolve.
    device->fakeService().reportFailure(-72003);
    QCOMPARE(device->fakeService().resolveRequests, 1);
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.at(0).at(0).value<std::optional<KSTError>>()->code(), -72003);
    QVERIFY(!device->isResolving());
    QVERIFY(!device->hasResolution());
}

void TestRemoteDevice::unusableAddressKeepsResolving()
{
    const auto device = TestDevice::create();
    device->resolve();
    // An empty host or a negative port is ignored. The device keeps resolving and does not stop
    // the service.
    device->fakeService().reportAddress(QString(), 7000);
    device->fakeService().reportAddress(QStringLiteral("receiver.local."), -1);
    QVERIFY(device->isResolving());
    QVERIFY(!device->hasResolution());
    QCOMPARE(device->fakeService().stops, 0);
}

void TestRemoteDevice::usableAddressResolvesAndAnnounces()
{
    LogCapture log;
    const auto device = TestDevice::create();
    device->setHasResolution(true);
    QSignalSpy announced(device.get(), &KSTRemoteDevice::hasResolutionChanged);
    QSignalSpy failures(device.get(), &KSTRemoteDevice::didNotResolve);
    device->resolve();
    // An earlier resolution stays reported while a new one runs.
    QVERIFY(device->hasResolution()); // kept while resolving
    // A usable address stops the service once and ends resolving. hasResolutionChanged still fires
    // once, although the value was already true.
    device->fakeService().reportAddress();
    QCOMPARE(device->fakeService().stops, 1);
    QVERIFY(!device->isResolving());
    QVERIFY(device->hasResolution());
    QCOMPARE(announced.size(), 1);
    QCOMPARE(failures.size(), 0);
    // The stop is logged once, at error level, naming the device.
    QCOMPARE(log.texts(KSTLogFlagError).filter(QStringLiteral("Did stop resolving net service for Living Room")).size(),
             1);
}

void TestRemoteDevice::stopWhileUnresolvedFailsWithoutError()
{
    const auto device = TestDevice::create();
    device->setHasResolution(true); // an earlier address, now gone from the service
    device->resolve();
    QSignalSpy failures(device.get(), &KSTRemoteDevice::didNotResolve);
    // A stop with no usable address fails without an error: didNotResolve receives an empty
    // optional, and the earlier resolution is dropped.
    device->fakeService().stop();
    QCOMPARE(failures.size(), 1);
    QVERIFY(!failures.at(0).at(0).value<std::optional<KSTError>>());
    QVERIFY(!device->isResolving());
    QVERIFY(!device->hasResolution());
}

void TestRemoteDevice::txtRecordsReplaceAttributes()
{
    const auto device = TestDevice::create();
    // The device monitors TXT records from creation and has no attributes until the first record
    // arrives.
    QVERIFY(device->fakeService().monitoringTXTRecord);
    QVERIFY(!device->attributes());
    QSignalSpy attributes(device.get(), &KSTRemoteDevice::attributesChanged);
    QSignalSpy names(device.get(), &KSTRemoteDevice::nameChanged);
    const QByteArray record = TestDevice::txtRecord({{"deviceid", "AA:BB"}, {"model", "AppleTV5,3"}});
    device->fakeService().reportTXTRecord(record);
    const KSTRemoteDeviceAttributesPtr first = device->attributes();
    QVERIFY(first);
    QCOMPARE(first->deviceID(), QByteArray("AA:BB"));
    QCOMPARE(first->modelName(), QStringLiteral("AppleTV5,3"));
    // Every record, even a repeat, replaces the attributes with a new object, so identity
    // comparison detects each update.
    device->fakeService().reportTXTRecord(record); // the same record still gives a new object
    QVERIFY(device->attributes() != first);
    device->fakeService().reportTXTRecord(TestDevice::txtRecord({{"pw", "true"}}));
    // A record without deviceid yields attributes with no device ID. pw=true marks the device as
    // password-protected.
    QVERIFY(!device->attributes()->deviceID());
    QVERIFY(device->attributes()->isPasswordProtected());
    QCOMPARE(attributes.size(), 3);
    // Each of the three records fires both attributesChanged and nameChanged.
    QCOMPARE(names.size(), 3);
}

void TestRemoteDevice::equality_data()
{
    QTest::addColumn<QString>("otherName");
    QTest::addColumn<bool>("otherClass");
    QTest::addColumn<bool>("equal");
    QTest::newRow("equal service") << "Living Room" << false << true;
    QTest::newRow("other service") << "Kitchen" << false << false;
    QTest::newRow("subclass, equal service") << "Living Room" << true << false;
}

void TestRemoteDevice::equality()
{
    QFETCH(QString, otherName);
    QFETCH(bool, otherClass);
    QFETCH(bool, equal);
    const std::shared_ptr<KSTRemoteDevice> device = TestDevice::create(QStringLiteral("Living Room"));
    const std::shared_ptr<KSTRemoteDevice> other = otherClass
        ? std::shared_ptr<KSTRemoteDevice>(OtherTestDevice::create(otherName))
        : std::shared_ptr<KSTRemoteDevice>(TestDevice::create(otherName));
    // Equality is checked in both directions, so a subclass never equals its base-class
    // counterpart either way. Equal devices must also hash alike.
    QCOMPARE(device->isEqual(*other), equal);
    QCOMPARE(other->isEqual(*device), equal);
    if (equal)
        QCOMPARE(device->hash(), other->hash());
}

void TestRemoteDevice::equalDevicesAreOneKey()
{
    // A set keyed by device equality rather than pointer identity.
    std::unordered_set<std::shared_ptr<KSTRemoteDevice>, KSTRemoteDevice::Hash, KSTRemoteDevice::Equal> devices;
    devices.insert(TestDevice::create(QStringLiteral("Living Room"), QByteArray("AA")));
    devices.insert(TestDevice::create(QStringLiteral("Living Room"), QByteArray("AA")));
    devices.insert(OtherTestDevice::create(QStringLiteral("Living Room")));
    devices.insert(TestDevice::create(QStringLiteral("Kitchen")));
    // The two equal Living Room devices collapse into one key. The subclass device and Kitchen
    // stay separate, which leaves three.
    QCOMPARE(devices.size(), size_t(3));
    // Identities made from different buffers are one receiver.
    const QByteArray id = QByteArray("AA:BB:CC").left(5);
    QCOMPARE(TestDevice::create(QStringLiteral("A"), id)->attributes()->deviceID(),
             TestDevice::create(QStringLiteral("B"), QByteArray("AA:BB"))->attributes()->deviceID());
}

QTEST_GUILESS_MAIN(TestRemoteDevice)
#include "tst_remote_device.moc"
