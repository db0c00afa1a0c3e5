// AirPlay receivers' TXT attributes, and the device: its addresses, its password and key in the key store, and
// what it answers for the window and the problem report.
#include "airplay/KSTAirplayDevice.h"
#include "airplay/KSTFairplayController.h"
#include "airplay/keychain/KSTMemoryKeyStore.h"

#include "FakeNetService.h"
#include "LogCapture.h"
#include "TestDevice.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include <clocale>

namespace {

using Record = QMap<QByteArray, QByteArray>;

// Doubles as the TXT deviceid and as the key-store account under which the device's password and
// key are filed.
const QString Account = QStringLiteral("AA:BB:CC:DD:EE:FF");
// A full record: an ASCII deviceid and pw "1". Several tests copy it and change one field.
const Record Receiver{{"deviceid", Account.toLatin1()},
                      {"model", "AppleTV5,3"},
                      {"features", "0x5A7FFFF7,0x1E"},
                      {"srcvers", "220.68"},
                      {"pw", "1"},
                      {"flags", "0x244"}};

// A device over an in-memory key store, a FairPlay controller built on that same store, and a fake
// service whose reports drive the device.
struct Fixture
{
    // Declared first, so it is constructed before fairplay and device, which both receive it.
    KSTMemoryKeyStore keys;
    KSTFairplayController fairplay{keys};
    std::shared_ptr<KSTAirplayDevice> device = std::make_shared<KSTAirplayDevice>(
        std::make_unique<FakeNetService>(QStringLiteral("Living Room")), keys, fairplay);

    // The cast holds because the device was built with a FakeNetService.
    FakeNetService &service() { return static_cast<FakeNetService &>(device->netService()); }
    // Each call feeds a new TXT record, so the device reloads its attributes and its key-store
    // items.
    void announce(const Record &record = Receiver) { service().reportTXTRecord(TestDevice::txtRecord(record)); }
    // Looks the item up under Account only; items filed under any other account are not seen.
    std::optional<QByteArray> stored(QLatin1StringView keychainService) const
    {
        const auto item = keys.items().constFind({keychainService, Account});
        return item == keys.items().cend() ? std::nullopt : std::optional(*item);
    }
};

// Port 7000 by default; tests pass another port to show that an address is host and port together.
KSTSocketAddress address(const char *host, quint16 port = 7000)
{
    return *KSTSocketAddress::fromHostAddress(QHostAddress(QString::fromLatin1(host)), port);
}

} // namespace

class TestAirplayDevice : public QObject
{
    Q_OBJECT

private slots:
    void attributesFromTXTRecord_data();
    void attributesFromTXTRecord();
    void attributesCopyReadsTheSameRecord();

    void txtUpdateReloadsPasswordAndKeyFromKeychain();
    void setPasswordDeletesAndStoresOnlyWhenRemembered_data();
    void setPasswordDeletesAndStoresOnlyWhenRemembered();
    void clearedKeyComesBackButForgottenKeyDoesNot();
    void deviceIDOutsideASCIIUsesNoKeychain_data();
    void deviceIDOutsideASCIIUsesNoKeychain();
    void keychainFailuresAreLoggedWithoutSecrets();

    void ipv4AddressesLeaveOutIPv6AndStale();
    void resolvingGoesOnWithoutAUsableAddressAndStaleMarksLastOneResolution();

    void softwareVersionNumbers_data();
    void softwareVersionNumbers();
    void answersForTheWindowAndTheReport();
};

// Each row gives a record and the four answers expected from it. The rows pin which spellings are
// read: pw counts only as exactly "1", key names ignore case, and hex is read with or without 0x
// and after white space.
void TestAirplayDevice::attributesFromTXTRecord_data()
{
    QTest::addColumn<Record>("record");
    QTest::addColumn<bool>("passwordProtected");
    QTest::addColumn<bool>("pinProtected");
    QTest::addColumn<bool>("verification");
    QTest::addColumn<bool>("hls");

    QTest::newRow("pw 1, flags 0x244") << Record{{"pw", "1"}, {"flags", "0x244"}} << true << false << true << false;
    QTest::newRow("features 0x77,0x1E") << Record{{"features", "0x77,0x1E"}} << false << false << false << true;
    QTest::newRow("features 0x67") << Record{{"features", "0x67"}} << false << false << false << false;
    QTest::newRow("no features, no flags") << Record{{"model", "AppleTV3,2"}} << false << false << false << false;
    QTest::newRow("pw true") << Record{{"pw", "true"}} << false << false << false << false;
    QTest::newRow("pw 0") << Record{{"pw", "0"}} << false << false << false << false;
    QTest::newRow("pw 1 with space") << Record{{"pw", "1 "}} << false << false << false << false;
    QTest::newRow("pin 1") << Record{{"pin", "1"}} << false << true << false << false;
    QTest::newRow("keys ignore case") << Record{{"PW", "1"}, {"Features", "0x10"}} << true << false << false << true;
    QTest::newRow("white space and 0X") << Record{{"features", " \t0X10"}, {"flags", "\n200"}} << false << false << true
                                        << true;
    QTest::newRow("no 0x prefix") << Record{{"features", "30"}} << false << false << false << true;
    // Values wider than 64 bits still yield the bits the expected columns name, rather than
    // failing to parse.
    QTest::newRow("overflow reads all bits")
        << Record{{"features", "0x1234567890ABCDEF"}, {"flags", "FFFFFFFFF0"}} << false << false << true << true;
    // Many leading zeros stay within range and read as zero.
    QTest::newRow("leading zeros do not overflow")
        << Record{{"flags", "0x0000000000000000"}} << false << false << false << false;
    QTest::newRow("not a number") << Record{{"features", "zz"}, {"flags", "0x"}} << false << false << false << false;
    // A sign, a non-hex suffix, or "0x" with no digits makes the field unread, as if it were
    // missing.
    QTest::newRow("sign is not a digit") << Record{{"features", "-0x10"}} << false << false << false << false;
    QTest::newRow("non-ASCII flags") << Record{{"flags", "0x244\xC3\xA9"}} << false << false << false << false;
    QTest::newRow("empty record") << Record{} << false << false << false << false;
}

void TestAirplayDevice::attributesFromTXTRecord()
{
    QFETCH(Record, record);
    QFETCH(bool, passwordProtected);
    QFETCH(bool, pinProtected);
    QFETCH(bool, verification);
    QFETCH(bool, hls);
    const KSTAirPlayDeviceAttributes attributes(TestDevice::txtRecord(record));
    QCOMPARE(attributes.isPasswordProtected(), passwordProtected);
    QCOMPARE(attributes.isPinProtected(), pinProtected);
    QCOMPARE(attributes.isDeviceVerificationEnabled(), verification);
    QCOMPARE(attributes.hasHLSSupport(), hls);
}

// A copy must keep the raw record as well as each value read from it.
void TestAirplayDevice::attributesCopyReadsTheSameRecord()
{
    const QByteArray record = TestDevice::txtRecord(Receiver);
    const KSTAirPlayDeviceAttributes original(record);
    const KSTAirPlayDeviceAttributes copy = original;
    QCOMPARE(copy.txtRecordData(), record);
    QCOMPARE(copy.deviceID(), Account.toLatin1());
    QCOMPARE(copy.modelName(), QStringLiteral("AppleTV5,3"));
    QCOMPARE(copy.softwareVersion(), QStringLiteral("220.68"));
    QCOMPARE(copy.featuresString(), QStringLiteral("0x5A7FFFF7,0x1E"));
    QVERIFY(copy.hasHLSSupport());
    QVERIFY(copy.isPasswordProtected());
    QVERIFY(copy.isDeviceVerificationEnabled());
}

void TestAirplayDevice::txtUpdateReloadsPasswordAndKeyFromKeychain()
{
    // Before the first announce the device has no attributes; after it the store is still empty,
    // so neither password nor key is present.
    Fixture f;
    QVERIFY(!f.device->attributes());
    f.announce();
    QVERIFY(!f.device->password());
    QVERIFY(!f.device->serverLTPK());
    QCOMPARE(f.device->deviceIDString(), Account);

    // Written to the store directly, behind the device's back, so only a new announce can pick
    // them up.
    f.keys.set(QString(KSTAirplayDevice::PasswordKeychainService), Account, "sesame");
    f.keys.set(QString(KSTAirplayDevice::ServerLTPKKeychainService), Account, QByteArray(32, '\x07'));
    // Typed without remember=true, so the next announce replaces it with what the store holds.
    f.device->setPassword(QStringLiteral("typed, not remembered"));
    f.announce();
    QCOMPARE(f.device->password(), QStringLiteral("sesame"));
    QCOMPARE(f.device->serverLTPK(), QByteArray(32, '\x07'));
    QVERIFY(f.device->airPlayAttributes()->isPasswordProtected());

    // A password typed but not remembered is replaced by what the key store holds, here nothing.
    f.keys.remove(QString(KSTAirplayDevice::PasswordKeychainService), Account);
    f.device->setPassword(QStringLiteral("1234"));
    // The store holds nothing now, so this announce drops the typed "1234".
    f.announce();
    QVERIFY(!f.device->password());
}

// Only the row with pw "1" and remember set stores the password. "0" and "true" are not read as
// protected, so nothing is stored for them.
void TestAirplayDevice::setPasswordDeletesAndStoresOnlyWhenRemembered_data()
{
    QTest::addColumn<QByteArray>("pw");
    QTest::addColumn<bool>("remember");
    QTest::addColumn<bool>("stored");
    QTest::newRow("pw 1, remembered") << QByteArray("1") << true << true;
    QTest::newRow("pw 1, not remembered") << QByteArray("1") << false << false;
    QTest::newRow("pw 0, remembered") << QByteArray("0") << true << false;
    QTest::newRow("pw true, remembered") << QByteArray("true") << true << false;
}

void TestAirplayDevice::setPasswordDeletesAndStoresOnlyWhenRemembered()
{
    QFETCH(QByteArray, pw);
    QFETCH(bool, remember);
    QFETCH(bool, stored);
    Fixture f;
    Record record = Receiver;
    record["pw"] = pw;
    f.announce(record);
    // An item left from before; every row then expects it to be gone, either replaced or deleted
    // by setPassword().
    f.keys.set(QString(KSTAirplayDevice::PasswordKeychainService), Account, "from an earlier attempt");

    // Non-ASCII on purpose: the stored bytes must be the UTF-8 of the typed text.
    f.device->setPassword(QStringLiteral("sésame"), remember);
    QCOMPARE(f.device->password(), QStringLiteral("sésame"));
    QCOMPARE(f.stored(KSTAirplayDevice::PasswordKeychainService),
             stored ? std::optional(QStringLiteral("sésame").toUtf8()) : std::nullopt);

    // Held in memory only: the next TXT update keeps it only when it was stored.
    f.announce(record);
    QCOMPARE(f.device->password(), stored ? std::optional(QStringLiteral("sésame")) : std::nullopt);

    // Clearing removes the store item as well as the password in memory, with or without remember.
    f.device->setPassword(std::nullopt, remember);
    QVERIFY(!f.device->password());
    QVERIFY(!f.stored(KSTAirplayDevice::PasswordKeychainService));
}

void TestAirplayDevice::clearedKeyComesBackButForgottenKeyDoesNot()
{
    Fixture f;
    f.announce();
    // 32 repeated bytes stand in for a key only as a length and pattern; the test compares them
    // byte for byte.
    const QByteArray key(32, '\x5A');
    f.device->setServerLTPK(key);
    QCOMPARE(f.stored(KSTAirplayDevice::ServerLTPKKeychainService), key);
    const QByteArray newer(32, '\x5B');
    f.device->setServerLTPK(newer); // replaced
    QCOMPARE(f.stored(KSTAirplayDevice::ServerLTPKKeychainService), newer);

    // Clearing only forgets the key in memory and leaves the stored copy, which the next announce
    // reloads.
    f.device->setServerLTPK(std::nullopt);
    QVERIFY(!f.device->serverLTPK());
    QCOMPARE(f.stored(KSTAirplayDevice::ServerLTPKKeychainService), newer);
    f.announce();
    QCOMPARE(f.device->serverLTPK(), newer);

    // Forgetting also deletes the stored copy, so no announce brings it back.
    f.device->forgetServerLTPK();
    QVERIFY(!f.device->serverLTPK());
    QVERIFY(!f.stored(KSTAirplayDevice::ServerLTPKKeychainService));
    f.announce();
    QVERIFY(!f.device->serverLTPK());
}

// Rows give a deviceid that is not ASCII, empty, or absent. None of them may yield a
// deviceIDString or any key-store access.
void TestAirplayDevice::deviceIDOutsideASCIIUsesNoKeychain_data()
{
    QTest::addColumn<std::optional<QByteArray>>("deviceID");
    QTest::newRow("UTF-8") << std::optional<QByteArray>("AA:BB:\xC3\xA9");
    QTest::newRow("binary") << std::optional<QByteArray>(QByteArray("\xFF\x00\x80", 3));
    QTest::newRow("empty") << std::optional<QByteArray>("");
    QTest::newRow("absent") << std::optional<QByteArray>();
}

void TestAirplayDevice::deviceIDOutsideASCIIUsesNoKeychain()
{
    QFETCH(std::optional<QByteArray>, deviceID);
    Fixture f;
    Record record = Receiver;
    record.remove("deviceid");
    if (deviceID)
        record["deviceid"] = *deviceID;
    // An item under an empty account must not be picked up for a receiver without an identity.
    f.keys.items().insert({QString(KSTAirplayDevice::PasswordKeychainService), QString()}, "not this one's");
    f.announce(record);
    QVERIFY(!f.device->deviceIDString());
    QVERIFY(!f.device->password());

    // The password is kept in memory only: writeCount() stays 0 and the store still holds one
    // item.
    f.device->setPassword(QStringLiteral("sesame"), true);
    f.device->setServerLTPK(QByteArray(32, '\x01'));
    f.device->forgetServerLTPK();
    QCOMPARE(f.device->password(), QStringLiteral("sesame"));
    QCOMPARE(f.keys.writeCount(), 0);
    QCOMPARE(f.keys.items().size(), 1);
}

void TestAirplayDevice::keychainFailuresAreLoggedWithoutSecrets()
{
    // Created before the Fixture, so it records messages from the device's first use onward.
    const LogCapture log;
    Fixture f;
    // Reads fail from the first announce on, which gives the one debug line checked below.
    f.keys.setFailsReads(true);
    f.announce();
    f.keys.setFailsWrites(true);
    // Remembering with writes failing logs both a failed removal and a failed creation, yet the
    // password stays in memory.
    f.device->setPassword(QStringLiteral("sesame"), true);
    QCOMPARE(f.device->password(), QStringLiteral("sesame"));

    const QStringList debug = log.texts(KSTLogFlagDebug);
    QVERIFY(debug.filter("Cannot retrieve keychain item for device with ID " + Account).size() == 1);
    const QStringList warnings = log.texts(KSTLogFlagWarning);
    QCOMPARE(warnings.filter("Cannot remove keychain item for device with ID " + Account).size(), 1);
    QCOMPARE(warnings.filter("Cannot create keychain item for device with ID " + Account).size(), 1);
    // The secret must appear in no message at any level.
    QVERIFY(log.allTexts().filter("sesame").isEmpty());
}

void TestAirplayDevice::ipv4AddressesLeaveOutIPv6AndStale()
{
    Fixture f;
    f.announce();
    QVERIFY(f.device->IPv4Addresses().isEmpty());
    // Before resolve() the fake's resolved fields are ignored, so the list is empty. Once
    // resolving, it reflects them.
    f.device->resolve();
    f.service().resolvedPort = 7000;
    f.service().resolvedHostName = QStringLiteral("receiver.local.");
    f.service().resolvedAddresses = {QHostAddress(QStringLiteral("::1")), QHostAddress(QStringLiteral("127.0.0.2")),
                                     QHostAddress(QStringLiteral("fe80::1%1")),
                                     QHostAddress(QStringLiteral("127.0.0.1"))};
    // IPv6 entries, the link-local one included, are dropped; the IPv4 ones keep their resolved
    // order.
    QCOMPARE(f.device->IPv4Addresses(), (QList{address("127.0.0.2"), address("127.0.0.1")}));

    f.device->addStaleIPv4Address(address("127.0.0.2"));
    f.device->addStaleIPv4Address(address("127.0.0.1", 7001)); // another port is another address
    QCOMPARE(f.device->IPv4Addresses(), QList{address("127.0.0.1")});
    f.device->addStaleIPv4Address(address("127.0.0.1"));
    QVERIFY(f.device->IPv4Addresses().isEmpty());
}

void TestAirplayDevice::resolvingGoesOnWithoutAUsableAddressAndStaleMarksLastOneResolution()
{
    Fixture f;
    f.announce();
    f.device->resolve();
    // An IPv6-only report ends nothing, so resolving goes on.
    f.service().reportAddress(QStringLiteral("receiver.local."), 7000, QHostAddress(QStringLiteral("::1")));
    QVERIFY(f.device->isResolving()); // IPv6 only is not usable
    // The first usable IPv4 report ends resolving and counts as a resolution.
    f.service().reportAddress(QStringLiteral("receiver.local."), 7000, QHostAddress::LocalHost);
    QVERIFY(!f.device->isResolving());
    QVERIFY(f.device->hasResolution());

    // A stale mark lasts until the next resolution: a receiver that was away may be back on the same address.
    f.device->addStaleIPv4Address(address("127.0.0.1"));
    QVERIFY(f.device->IPv4Addresses().isEmpty());
    // A new resolution clears the stale mark, so the same loopback address is usable again.
    f.device->resolve();
    f.service().reportAddress(QStringLiteral("receiver.local."), 7000, QHostAddress::LocalHost);
    QVERIFY(!f.device->isResolving());
    QVERIFY(f.device->IPv4Addresses().contains(address("127.0.0.1")));

    // Without a usable address the resolution goes on until its attempts are spent.
    f.service().resolvedAddresses = {QHostAddress(QStringLiteral("::1"))};
    QSignalSpy failed(f.device.get(), &KSTRemoteDevice::didNotResolve);
    f.device->resolve();
    QVERIFY(f.device->isResolving());
    // One report per allowed attempt; after the last one didNotResolve fires exactly once.
    for (int attempt = 0; attempt < KSTRemoteDevice::MaximumResolutionAttempts; ++attempt)
        f.service().reportFailure();
    QVERIFY(!f.device->isResolving());
    QCOMPARE(failed.size(), 1);
}

void TestAirplayDevice::softwareVersionNumbers_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<double>("number");
    // Read up to the second point: "377.40.00" gives 377.4. Text that does not start with digits
    // gives 0, and "150.0b" gives 150.0.
    QTest::newRow("377.40.00") << QStringLiteral("377.40.00") << 377.4;
    QTest::newRow("empty") << QString() << 0.0;
    QTest::newRow("abc") << QStringLiteral("abc") << 0.0;
    QTest::newRow("160.1") << QStringLiteral("160.1") << 160.1;
    QTest::newRow("trailing text") << QStringLiteral("150.0b") << 150.0;
}

void TestAirplayDevice::softwareVersionNumbers()
{
    QFETCH(QString, version);
    QFETCH(double, number);
    // Whatever the user's locale: a comma would cut "377.40.00" at the point.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German));
    // Sets the C library locale too, so a parse through either library sees a comma decimal
    // separator.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    QCOMPARE(KSTAirplayDevice::softwareVersionNumber(version), number);
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(before);
}

// The window and the problem report ask the device, never its class.
void TestAirplayDevice::answersForTheWindowAndTheReport()
{
    // Uses the base KSTRemoteDevice reference, so each answer must come through the device's
    // overrides.
    Fixture f;
    const KSTRemoteDevice &device = *f.device;
    QCOMPARE(device.placeholderImageName(), QStringLiteral("AirplayIconLarge"));
    QVERIFY(device.playbackRestartingSettingsKeys().isEmpty());
    // Before the first TXT record: nothing known, and a missing version counts as outdated.
    QCOMPARE(device.problemReportDetails(), (QList<std::optional<QString>>{std::nullopt, std::nullopt, std::nullopt}));
    QVERIFY(device.hasOutdatedSoftware());

    f.announce();
    QCOMPARE(device.problemReportDetails(),
             (QList<std::optional<QString>>{QStringLiteral("AppleTV5,3"), QStringLiteral("220.68"),
                                            QStringLiteral("0x5A7FFFF7,0x1E")}));
    QVERIFY(!device.hasOutdatedSoftware());
    // A record holding only srcvers: "160.0" counts as outdated and "160.1" does not.
    f.announce({{"srcvers", "160.0"}});
    QVERIFY(device.hasOutdatedSoftware());
    f.announce({{"srcvers", "160.1"}});
    QVERIFY(!device.hasOutdatedSoftware());
}

QTEST_GUILESS_MAIN(TestAirplayDevice)
#include "tst_airplay_device.moc"
