// The Chromecast device: attributes from the TXT record, what it answers for the player, the window and the
// problem report, resolution for the cast client (its failures reported) and a real connection of the device
// manager through it.

#include "cast/KSTCastSettingsKeys.h"
#include "cast/KSTChromecastDevice.h"
#include "cast/halyard/HYDeviceManager.h"

#include "support/cast_recorders.h"
#include "support/fake_net_service.h"
#include "support/test_cast_receiver.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

QByteArray txtRecord(const QList<QByteArray> &strings)
{
    QByteArray data;
    for (const QByteArray &string : strings)
        data += char(string.size()) + string;
    return data;
}

struct Device
{
    FakeNetService *service = nullptr;
    std::shared_ptr<KSTChromecastDevice> device;

    Device()
    {
        auto fake = std::make_unique<FakeNetService>();
        fake->serviceName = QStringLiteral("Chromecast-abc123");
        service = fake.get();
        device = std::make_shared<KSTChromecastDevice>(std::move(fake));
    }

    void resolveTo(const QHostAddress &address, quint16 port)
    {
        service->resolvedHostName = QStringLiteral("receiver.local.");
        service->resolvedPort = port;
        service->resolvedAddresses = {address};
        service->answer();
    }
};

} // namespace

class TestChromecastDevice : public QObject
{
    Q_OBJECT

private slots:
    void attributes_data();
    void attributes();
    void nameFollowsTheTXTRecord();
    void answersForThePlayerTheWindowAndTheReport();

    void resolutionReachesTheCompletion();
    void resolvedDeviceAnswersAtOnce();
    void failedResolutionReachesTheCompletion_data();
    void failedResolutionReachesTheCompletion();
    void deviceManagerConnectsThroughTheDevice();
    void deviceManagerHearsResolutionFailure();
};

void TestChromecastDevice::attributes_data()
{
    QTest::addColumn<QByteArray>("record");
    // Null for none.
    QTest::addColumn<QString>("friendlyName");
    QTest::addColumn<QString>("modelName");
    QTest::addColumn<QString>("deviceVersion");
    QTest::addColumn<QByteArray>("deviceID");
    QTest::addColumn<qint64>("status");
    QTest::addColumn<qint64>("capabilities");

    const QByteArray full = txtRecord(
        {"id=0123abcd", "fn=Living Room", "md=Chromecast Ultra", "ve=05", "st=1", "ca=4101", "rs=", "bs=FA8FCA"});
    QTest::newRow("full record") << full << "Living Room"
                                 << "Chromecast Ultra"
                                 << "05" << QByteArray("0123abcd") << qint64(1) << qint64(4101);
    QTest::newRow("no fn") << txtRecord({"md=Chromecast"}) << QString() << "Chromecast" << QString() << QByteArray()
                           << qint64(0) << qint64(0);
    QTest::newRow("fn UTF-8") << txtRecord({"fn=Salle \xc3\xa0 manger"}) << QString::fromUtf8("Salle \xc3\xa0 manger")
                              << QString() << QString() << QByteArray() << qint64(0) << qint64(0);
    QTest::newRow("fn Latin-1 byte") << txtRecord({"fn=Caf\xe9", "md=TV"}) << QString() << "TV" << QString()
                                     << QByteArray() << qint64(0) << qint64(0);
    QTest::newRow("fn overlong") << txtRecord({"fn=a\xc0\xaf"
                                               "b"})
                                 << QString() << QString() << QString() << QByteArray() << qint64(0) << qint64(0);
    QTest::newRow("fn surrogate") << txtRecord({"fn=\xed\xa0\x80"}) << QString() << QString() << QString()
                                  << QByteArray() << qint64(0) << qint64(0);
    QTest::newRow("md and ve truncated sequence") << txtRecord({"md=TV\xc3", "ve=\xe2\x82"}) << QString() << QString()
                                                  << QString() << QByteArray() << qint64(0) << qint64(0);
    QTest::newRow("empty fn") << txtRecord({"fn="}) << "" << QString() << QString() << QByteArray() << qint64(0)
                              << qint64(0);
    QTest::newRow("ca not a number") << txtRecord({"ca=x", "st=abc"}) << QString() << QString() << QString()
                                     << QByteArray() << qint64(0) << qint64(0);
    QTest::newRow("leading integers") << txtRecord({"ca=12abc", "st= -3"}) << QString() << QString() << QString()
                                      << QByteArray() << qint64(-3) << qint64(12);
    QTest::newRow("ca beyond the range") << txtRecord({"ca=99999999999999999999999"}) << QString() << QString()
                                         << QString() << QByteArray() << qint64(0)
                                         << std::numeric_limits<qint64>::max();
    QTest::newRow("binary id") << txtRecord({QByteArray("id=\x00\xff", 5)}) << QString() << QString() << QString()
                               << QByteArray("\x00\xff", 2) << qint64(0) << qint64(0);
    QTest::newRow("key case") << txtRecord({"FN=Kitchen", "CA=5"}) << "Kitchen" << QString() << QString()
                              << QByteArray() << qint64(0) << qint64(5);
    QByteArray malformed = txtRecord({"fn=Living Room", "ca=4101"});
    malformed += char(40) + QByteArray("md=short");
    QTest::newRow("malformed record") << malformed << QString() << QString() << QString() << QByteArray() << qint64(0)
                                      << qint64(0);
    QTest::newRow("empty record") << QByteArray() << QString() << QString() << QString() << QByteArray() << qint64(0)
                                  << qint64(0);
}

void TestChromecastDevice::attributes()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, friendlyName);
    QFETCH(QString, modelName);
    QFETCH(QString, deviceVersion);
    QFETCH(QByteArray, deviceID);
    QFETCH(qint64, status);
    QFETCH(qint64, capabilities);

    const KSTChromecastDeviceAttributes attributes(record);
    const auto orNull = [](const std::optional<QString> &value) { return value.value_or(QString()); };
    QCOMPARE(attributes.friendlyName().has_value(), !friendlyName.isNull());
    QCOMPARE(orNull(attributes.friendlyName()), friendlyName);
    QCOMPARE(attributes.modelName().has_value(), !modelName.isNull());
    QCOMPARE(orNull(attributes.modelName()), modelName);
    QCOMPARE(orNull(attributes.deviceVersion()), deviceVersion);
    QCOMPARE(attributes.deviceID().has_value(), !deviceID.isNull());
    QCOMPARE(attributes.deviceID().value_or(QByteArray()), deviceID);
    QCOMPARE(attributes.status(), status);
    QCOMPARE(attributes.capabilities(), capabilities);
    QVERIFY(!attributes.isPasswordProtected());
    QVERIFY(!attributes.isPinProtected());
    QVERIFY(!attributes.softwareVersion());
}

void TestChromecastDevice::nameFollowsTheTXTRecord()
{
    Device fixture;
    KSTChromecastDevice &device = *fixture.device;
    QCOMPARE(device.name(), "Chromecast-abc123");
    QSignalSpy names(&device, &KSTRemoteDevice::nameChanged);

    emit fixture.service->didUpdateTXTRecordData(txtRecord({"fn=Living Room", "md=Chromecast", "ve=05"}));
    QCOMPARE(names.count(), 1);
    QCOMPARE(device.name(), "Living Room");
    QVERIFY(device.attributes());
    QCOMPARE(device.chromecastAttributes()->modelName(), "Chromecast");
    QCOMPARE(device.description(), "Living Room model: Chromecast, device version: 05");

    for (const QByteArray &record : {txtRecord({"fn=Caf\xe9"}), txtRecord({"fn="}), txtRecord({"md=x"})}) {
        emit fixture.service->didUpdateTXTRecordData(record);
        QCOMPARE(device.name(), "Chromecast-abc123");
    }
}

// The player, the window and the problem report ask the device, never its class.
void TestChromecastDevice::answersForThePlayerTheWindowAndTheReport()
{
    Device fixture;
    const KSTRemoteDevice &device = *fixture.device;
    QCOMPARE(device.playbackRestartingSettingsKeys(), QStringList{KSTCastSettingsKeys::ServeChromecastAAC});
    QCOMPARE(device.placeholderImageName(), QStringLiteral("ChromecastIconLarge"));
    QVERIFY(!fixture.device->newCredentialsSheet(true, nullptr));
    using Details = QList<std::optional<QString>>;
    QCOMPARE(device.problemReportDetails(), (Details{std::nullopt, std::nullopt, QString()}));

    emit fixture.service->didUpdateTXTRecordData(txtRecord({"md=Chromecast", "ve=05", "srcvers=150.0"}));
    QCOMPARE(device.problemReportDetails(), (Details{QStringLiteral("Chromecast"), QStringLiteral("05"), QString()}));
    QVERIFY(!device.hasOutdatedSoftware()); // whatever its versions say
}

void TestChromecastDevice::resolutionReachesTheCompletion()
{
    Device fixture;
    KSTChromecastDevice &device = *fixture.device;
    QCOMPARE(device.portNumber(), HYDeviceContract::kPortNotFound);
    QVERIFY(!static_cast<HYDeviceContract &>(device).hasResolution());

    QStringList heard;
    device.resolveWithTimeout(5000ms, [&](HYDeviceContract *, const HYOptionalError &) { heard << "first"; });
    QVERIFY(static_cast<HYDeviceContract &>(device).isResolving());
    // A second caller replaces the first; no second resolution starts.
    device.resolveWithTimeout(5000ms, [&](HYDeviceContract *resolved, const HYOptionalError &error) {
        QCOMPARE(resolved, static_cast<HYDeviceContract *>(&device));
        QVERIFY(!error);
        heard << "second";
    });
    QCOMPARE(fixture.service->resolveRequests, 1);
    QCOMPARE(fixture.service->lastTimeout, 5000ms);

    fixture.resolveTo(QHostAddress::LocalHost, 8009);
    QCOMPARE(heard, QStringList{"second"});
    QVERIFY(!device.isResolving());
    QVERIFY(device.hasResolution());
    QCOMPARE(device.hostName(), "receiver.local.");
    QCOMPARE(device.portNumber(), 8009);
    QCOMPARE(device.netService(), fixture.service);
}

void TestChromecastDevice::resolvedDeviceAnswersAtOnce()
{
    Device fixture;
    fixture.device->resolve();
    fixture.resolveTo(QHostAddress::LocalHost, 8009);
    bool heard = false;
    fixture.device->resolveWithTimeout(5000ms, [&](HYDeviceContract *, const HYOptionalError &error) {
        QVERIFY(!error);
        heard = true;
    });
    QVERIFY(heard);
    QCOMPARE(fixture.service->resolveRequests, 1);
}

void TestChromecastDevice::failedResolutionReachesTheCompletion_data()
{
    QTest::addColumn<QList<int>>("failures");
    // 0 for a service that stops without an address.
    QTest::addColumn<int>("code");
    QTest::newRow("three time-outs") << QList<int>{-72007, -72007, -72007} << -72007;
    QTest::newRow("other failure at once") << QList<int>{-72003} << -72003;
    QTest::newRow("time-out then other failure") << QList<int>{-72007, -72004} << -72004;
    QTest::newRow("service stopped") << QList<int>{0} << int(HYErrorCodeOther);
}

void TestChromecastDevice::failedResolutionReachesTheCompletion()
{
    QFETCH(QList<int>, failures);
    QFETCH(int, code);
    Device fixture;
    int calls = 0;
    HYOptionalError heard;
    fixture.device->resolveWithTimeout(5000ms, [&](HYDeviceContract *, const HYOptionalError &error) {
        ++calls;
        heard = error;
    });
    for (int failure : failures) {
        QCOMPARE(calls, 0);
        if (failure == 0)
            emit fixture.service->didStop();
        else
            fixture.service->fail(HYError{QStringLiteral("NSNetServicesErrorDomain"), failure, QString(), {}});
    }
    QCOMPARE(calls, 1);
    QVERIFY(heard);
    QCOMPARE(heard->code, code);
    QCOMPARE(fixture.service->resolveRequests, failures.size());
    QVERIFY(!fixture.device->isResolving());
}

void TestChromecastDevice::deviceManagerConnectsThroughTheDevice()
{
    TestCastReceiver receiver;
    Device fixture;
    CastRecorder recorder;
    HYDeviceManager manager(fixture.device);
    manager.setDelegate(&recorder);
    manager.connect();
    QCOMPARE(fixture.service->resolveRequests, 1);
    fixture.resolveTo(QHostAddress::LocalHost, receiver.port());
    QTRY_COMPARE(recorder.events, QStringList{"connect"});
    QTRY_VERIFY(receiver.isConnected());
}

void TestChromecastDevice::deviceManagerHearsResolutionFailure()
{
    Device fixture;
    CastRecorder recorder;
    HYDeviceManager manager(fixture.device);
    manager.setDelegate(&recorder);
    manager.connect();
    fixture.service->fail(HYError{QStringLiteral("NSNetServicesErrorDomain"), -72003, QString(), {}});
    QCOMPARE(recorder.events, QStringList{"fail"});
    QCOMPARE(recorder.lastError->code, -72003);
}

QTEST_MAIN(TestChromecastDevice)
#include "tst_chromecast_device.moc"
