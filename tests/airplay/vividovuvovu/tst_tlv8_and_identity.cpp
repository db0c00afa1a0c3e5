// TLV8 encoding, the name tables and the pairing identity.
#include "airplay/vividovuvovu/Device.h"
#include "airplay/vividovuvovu/ErrCode.h"
#include "airplay/vividovuvovu/crypto/Ed25519.h"
#include "airplay/vividovuvovu/crypto/RandomSource.h"
#include "airplay/vividovuvovu/pair/Names.h"
#include "airplay/vividovuvovu/util/RandomHex.h"
#include "airplay/vividovuvovu/util/Tlv8.h"

#include <QRegularExpression>
#include <QTest>

using namespace vividovuvovu;
using util::Tlv8Container;
using util::TlvType;

using ItemList = QList<QPair<int, QByteArray>>;

class TestTlv8AndIdentity : public QObject
{
    Q_OBJECT

private slots:
    // Items as written → exact encoding → read back → joined value per type.
    void roundTrip_data()
    {
        QTest::addColumn<ItemList>("items");
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<int>("askedType");
        QTest::addColumn<QByteArray>("joined");
        const QByteArray big(384, 'b');
        const QByteArray big300(300, 'c');
        QTest::newRow("method 0, state 1") << ItemList{{0, QByteArray(1, 0)}, {6, QByteArray(1, 1)}}
                                           << QByteArray::fromHex("000100060101") << 6 << QByteArray(1, 1);
        QTest::newRow("384 bytes as 255 + 129")
            << ItemList{{3, big}} << QByteArray("\x03\xff", 2) + big.left(255) + "\x03\x81" + big.mid(255) << 3 << big;
        QTest::newRow("300 bytes as 255 + 45")
            << ItemList{{5, big300}} << QByteArray("\x05\xff", 2) + big300.left(255) + "\x05\x2d" + big300.mid(255) << 5
            << big300;
        QTest::newRow("exactly 255 bytes, no empty item after")
            << ItemList{{5, QByteArray(255, 'd')}} << QByteArray("\x05\xff", 2) + QByteArray(255, 'd') << 5
            << QByteArray(255, 'd');
        QTest::newRow("exactly 510 bytes as two items")
            << ItemList{{5, QByteArray(510, 'e')}}
            << QByteArray("\x05\xff", 2) + QByteArray(255, 'e') + QByteArray("\x05\xff", 2) + QByteArray(255, 'e') << 5
            << QByteArray(510, 'e');
        QTest::newRow("non-adjacent items join in order")
            << ItemList{{1, "ab"}, {6, QByteArray(1, 2)}, {1, "cd"}} << QByteArray::fromHex("01026162060102010263 64")
            << 1 << QByteArray("abcd");
        QTest::newRow("empty value writes nothing")
            << ItemList{{6, QByteArray(1, 1)}, {1, QByteArray()}} << QByteArray::fromHex("060101") << 1 << QByteArray();
        QTest::newRow("absent type joins to nothing")
            << ItemList{{6, QByteArray(1, 3)}} << QByteArray::fromHex("060103") << 7 << QByteArray();
    }
    void roundTrip()
    {
        QFETCH(ItemList, items);
        QFETCH(QByteArray, encoding);
        QFETCH(int, askedType);
        QFETCH(QByteArray, joined);
        Tlv8Container written;
        for (const auto &[type, value] : items)
            written.SetBytes(TlvType(type), value);
        QCOMPARE(written.BytesBuffer(), encoding);
        const auto read = Tlv8Container::NewTLV8ContainerFromReader(encoding);
        QVERIFY(read.ok());
        QCOMPARE(read->Items().size(), written.Items().size());
        QCOMPARE(read->BytesBuffer(), encoding);
        QCOMPARE(read->GetBytes(TlvType(askedType)), joined);
        QCOMPARE(read->GetByte(TlvType(askedType)), joined.isEmpty() ? 0 : std::uint8_t(joined[0]));
    }

    void setByteAndString()
    {
        Tlv8Container message;
        message.SetByte(TlvType::State, 5);
        message.SetString(TlvType::Identifier, QStringLiteral("Kestro-ü"));
        QCOMPARE(message.BytesBuffer(), QByteArray::fromHex("060105") + "\x01\x09Kestro-\xc3\xbc");
        QCOMPARE(message.GetString(TlvType::Identifier), QStringLiteral("Kestro-ü"));
    }

    void readErrors_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("error");
        QTest::newRow("type byte only") << QByteArray::fromHex("06") << "EOF";
        QTest::newRow("value cut short") << QByteArray::fromHex("06050102") << "unexpected EOF";
        QTest::newRow("no value byte present") << QByteArray::fromHex("0605") << "EOF";
        QTest::newRow("second item cut") << QByteArray::fromHex("06010101") << "EOF";
    }
    void readErrors()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, error);
        const auto read = Tlv8Container::NewTLV8ContainerFromReader(input);
        QVERIFY(!read.ok());
        QCOMPARE(read.error(), error);
    }

    void emptyInputAndZeroLengthItems()
    {
        const auto empty = Tlv8Container::NewTLV8ContainerFromReader({});
        QVERIFY(empty.ok());
        QVERIFY(empty->Items().isEmpty());
        QCOMPARE(empty->GetByte(TlvType::State), 0);
        QVERIFY(empty->GetBytes(TlvType::PublicKey).isEmpty());
        // A zero-length item is kept and joins to nothing.
        const auto withEmpty = Tlv8Container::NewTLV8ContainerFromReader(QByteArray::fromHex("0100010261620601020100"));
        QVERIFY(withEmpty.ok());
        QCOMPARE(withEmpty->Items().size(), 4);
        QCOMPARE(withEmpty->GetBytes(TlvType::Identifier), QByteArray("ab"));
        QCOMPARE(withEmpty->GetByte(TlvType::State), 2);
    }

    void names_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("name");
        QTest::newRow("method 0") << "method" << 0LL << "Default";
        QTest::newRow("method 1") << "method" << 1LL << "MFi";
        QTest::newRow("method 2") << "method" << 2LL << "2 Unknown";
        QTest::newRow("method 3") << "method" << 3LL << "Add";
        QTest::newRow("method 4") << "method" << 4LL << "Delete";
        QTest::newRow("step 0") << "step" << 0LL << "Waiting";
        QTest::newRow("step 3") << "step" << 3LL << "Pairing Verify Request";
        QTest::newRow("step 4") << "step" << 4LL << "Pair Verify Response";
        QTest::newRow("step 6") << "step" << 6LL << "Pair Key Exchange Response";
        QTest::newRow("step 9") << "step" << 9LL << "9 Unknown";
        QTest::newRow("verify 0") << "verify" << 0LL << "Waiting";
        QTest::newRow("verify 3") << "verify" << 3LL << "Verify Finish Request";
        QTest::newRow("verify 4") << "verify" << 4LL << "Verify Finish Response";
        QTest::newRow("verify 5") << "verify" << 5LL << "5 Unknown";
        QTest::newRow("error 0") << "error" << 0LL << "None";
        QTest::newRow("error 2") << "error" << 2LL << "Authentication Failed";
        QTest::newRow("error 3") << "error" << 3LL << "Too Many Attemps";
        QTest::newRow("error 6") << "error" << 6LL << "Max Authentication Attempts";
        QTest::newRow("error 7") << "error" << 7LL << "7 Unknown";
        QTest::newRow("error 263 shows its low byte") << "error" << 263LL << "7 Unknown";
    }
    void names()
    {
        QFETCH(QString, table);
        QFETCH(qint64, value);
        QFETCH(QString, name);
        const QString actual = table == "method" ? pair::PairMethodType(value)
            : table == "step"                    ? pair::PairStepType(value)
            : table == "verify"                  ? pair::VerifyStepType(value)
                                                 : ErrCodeName(value);
        QCOMPARE(actual, name);
    }

    void randomHexString()
    {
        const QRegularExpression lowerHex(QStringLiteral("^[0-9a-f]{32}$"));
        const auto first = util::RandomHexString();
        const auto second = util::RandomHexString();
        QVERIFY(lowerHex.match(*first).hasMatch());
        QVERIFY(lowerHex.match(*second).hasMatch());
        QVERIFY(*first != *second);
    }

    void randomDeviceKeys()
    {
        const auto first = NewDeviceWithRandomKeys(QStringLiteral("kestro"));
        const auto second = NewDeviceWithRandomKeys(QStringLiteral("kestro"));
        QVERIFY(first.ok() && second.ok());
        QCOMPARE(first->Name(), QStringLiteral("kestro"));
        QCOMPARE(first->PublicKey()->size(), 32);
        QCOMPARE(first->PrivateKey()->size(), 64);
        QCOMPARE(first->PrivateKey()->right(32), *first->PublicKey());
        QVERIFY(*first->PublicKey() != *second->PublicKey());
        // The key pair is a real one: it signs and verifies.
        const auto signature = crypto::ED25519Signature(*first->PrivateKey(), "message");
        QVERIFY(crypto::ValidateED25519Signature(*first->PublicKey(), "message", *signature));
    }

    void failingRandomSourceGivesErrorsNotKeys()
    {
        crypto::ScopedRandomSourceOverride failing([](unsigned char *, qsizetype) { return false; });
        const auto device = NewDeviceWithRandomKeys(QStringLiteral("kestro"));
        QVERIFY(!device.ok());
        QCOMPARE(device.error().code(), 1);
        QCOMPARE(device.error().domain(), QString(ErrorDomain));
        QVERIFY(!util::RandomHexString().ok());
    }

    void deviceKeepsDamagedKeyUntilItSigns()
    {
        const Device device = NewDevice(QStringLiteral("kestro"), QByteArray(32, 'p'), QByteArray(63, 'q'));
        QCOMPARE(device.PrivateKey()->size(), 63);
        QCOMPARE(crypto::ED25519Signature(*device.PrivateKey(), "m").error(),
                 QStringLiteral("Invalid size of key (63)"));
        const Device empty = NewDevice(QStringLiteral("kestro"), {}, {});
        QVERIFY(!empty.PublicKey().has_value());
        QVERIFY(!empty.PrivateKey().has_value());
    }
};

QTEST_GUILESS_MAIN(TestTlv8AndIdentity)
#include "tst_tlv8_and_identity.moc"
