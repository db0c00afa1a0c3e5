// Pair-verify (M1 to M4) against the independent test receiver, and the session it yields.
#include "airplay/vividovuvovu/PairSetupClient.h"
#include "airplay/vividovuvovu/PairVerifyClient.h"
#include "airplay/vividovuvovu/SecureFrameReader.h"
#include "airplay/vividovuvovu/crypto/RandomSource.h"

#include "../support/pairing_test_receiver.h"

#include <QTest>

using namespace vividovuvovu;
using Fault = PairingTestReceiver::Fault;

// Lets Fault be used as a QTest data column and fetched with QFETCH.
Q_DECLARE_METATYPE(PairingTestReceiver::Fault)

namespace {

// A receiver that already knows this controller, as after pair-setup.
struct PairedSetUp
{
    // The PIN is unused by pair-verify; the controller is registered directly instead of through
    // pair-setup.
    PairingTestReceiver receiver{QStringLiteral("000-00-000")};
    Device device = *NewDeviceWithRandomKeys(QStringLiteral("kestro-controller"));

    // The receiver looks controllers up by UTF-8 name, so the key is stored under the same name
    // the device will present.
    PairedSetUp() { receiver.controllers().insert(device.Name().toUtf8(), *device.PublicKey()); }
};

Result<PairVerifyResult> runVerify(PairVerifyClient &client, PairingTestReceiver &receiver)
{
    // Loops until a failed Result or an ok result without a next body, which covers a finished
    // session, an error code, or any failure.
    QByteArray request = client.InitialKeyVerifyRequest();
    for (;;) {
        Result<PairVerifyResult> result = client.HandleResponse(receiver.handlePairVerify(request));
        if (!result || !result->NextRequestBody())
            return result;
        request = *result->NextRequestBody();
    }
}

} // namespace

class TestPairVerify : public QObject
{
    Q_OBJECT

private slots:
    void initialRequestCarriesMethodStateAndKey()
    {
        PairedSetUp paired;
        const auto client = NewVerifyClient(paired.device, paired.receiver.longTermPublicKey());
        const QByteArray m1 = client->InitialKeyVerifyRequest();
        // 40 bytes = 6 for the Method and State items, 2 for the key item header 03 20, and 32 for
        // the X25519 key.
        QCOMPARE(m1.size(), 40);
        QVERIFY(m1.startsWith(QByteArray::fromHex("0001000601010320")));
        // A new X25519 key for every client.
        QVERIFY(NewVerifyClient(paired.device, {})->InitialKeyVerifyRequest() != m1);
    }

    void verifiesAndEncryptsBothWays()
    {
        PairedSetUp paired;
        auto client = NewVerifyClient(paired.device, paired.receiver.longTermPublicKey());
        const QByteArray m3 =
            *client->HandleResponse(paired.receiver.handlePairVerify(client->InitialKeyVerifyRequest()))
                 ->NextRequestBody();
        // M3 carries State 3 and then an EncryptedData item (type 5).
        QVERIFY(m3.startsWith(QByteArray::fromHex("06010305")));
        const auto finish = client->HandleResponse(paired.receiver.handlePairVerify(m3));
        QVERIFY(finish.ok());
        QVERIFY(paired.receiver.isVerified());
        const auto session = finish->SecureSession();
        QVERIFY(session);
        QVERIFY(!finish->NextRequestBody());
        // Round trips of 0 to 3,000 bytes in both directions.
        SecureFrameReader reader(session);
        // Sizes include 0 and sit on either side of 1024 and 2048, so empty and multi-frame
        // messages are both exercised.
        for (int size : {0, 1, 15, 16, 1023, 1024, 1025, 2048, 2049, 3000}) {
            QByteArray message(size, Qt::Uninitialized);
            for (int i = 0; i < size; ++i)
                message[i] = char(i * 7 + size);
            const auto sealed = session->Encrypt(message);
            QVERIFY(sealed.ok());
            // If Encrypt gives no value, an empty input is passed to the receiver.
            const auto opened = paired.receiver.openFrames(sealed->value_or(QByteArray()));
            QVERIFY(opened.has_value());
            QCOMPARE(opened->join(), message);
            reader.append(paired.receiver.sealMessage(message));
            QByteArray received;
            // Drains every complete frame now buffered; the loop stops on an error or when next()
            // has no frame yet.
            for (auto frame = reader.next(); frame.ok() && frame->has_value(); frame = reader.next())
                received += **frame;
            QCOMPARE(received, message);
        }
    }

    void pairsThenVerifiesWithTheStoredKey()
    {
        PairingTestReceiver receiver(QStringLiteral("123-45-678"));
        const Device device = *NewDeviceWithRandomKeys(QStringLiteral("kestro"));
        auto setup = NewSetupClient(device, QStringLiteral("123-45-678"));
        QByteArray request = setup->InitialPairingRequest();
        Result<PairSetupResult> result = setup->HandleResponse(receiver.handlePairSetup(request));
        // Pair-setup runs inline until M6 so that the verify step uses the key learned from setup,
        // not one read off the receiver.
        while (result.ok() && result->NextRequestBody())
            result = setup->HandleResponse(receiver.handlePairSetup(*result->NextRequestBody()));
        QVERIFY(result.ok() && result->ServerLTPK());
        auto verify = NewVerifyClient(device, *result->ServerLTPK());
        const auto verified = runVerify(*verify, receiver);
        QVERIFY(verified.ok() && verified->SecureSession());
    }

    void receiverFaults_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("errCode");
        QTest::newRow("31-byte X25519 key") << Fault::ShortVerifyKey << "Invalid server public key size 31" << 0;
        // The ellipsis marks a row whose full expected text embeds the receiver's key and
        // identifier, built at run time below.
        QTest::newRow("signed by another key") << Fault::ForeignVerifySigningKey << "Could not validate…" << 0;
        QTest::newRow("method MFi") << Fault::MethodMFi << "Invalid pairing method MFi." << 0;
        QTest::newRow("M4 before M2") << Fault::VerifyM4BeforeM2
                                      << "Invalid pairing verify step Verify Finish Response." << 0;
        // A receiver error at M4 yields an ok result with code 2, no session and no further
        // request.
        QTest::newRow("error 2 at M4") << Fault::ErrorAtVerifyM4 << QString() << 2;
    }
    void receiverFaults()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, error);
        QFETCH(int, errCode);
        PairedSetUp paired;
        paired.receiver.setFault(fault);
        auto client = NewVerifyClient(paired.device, paired.receiver.longTermPublicKey());
        const auto result = runVerify(*client, paired.receiver);
        if (error.isEmpty()) {
            QVERIFY(result.ok());
            QCOMPARE(result->ErrCode(), errCode);
            // A session must not be handed out when the receiver reported an error.
            QVERIFY(!result->SecureSession() && !result->NextRequestBody());
            return;
        }
        QVERIFY(!result.ok());
        QCOMPARE(result.error().code(), 1);
        const QString text = result.error().localizedDescription();
        if (error.endsWith(u'…')) {
            QCOMPARE(text,
                     QStringLiteral("Could not validate signature with serverLTPK: %1 and serverUsername: %2")
                         .arg(QString::fromLatin1(paired.receiver.longTermPublicKey().toHex()),
                              QString::fromLatin1(paired.receiver.identifier())));
        } else {
            QCOMPARE(text, error);
        }
    }

    void unknownControllerGetsError2()
    {
        PairingTestReceiver receiver(QStringLiteral("000-00-000"));
        const Device stranger = *NewDeviceWithRandomKeys(QStringLiteral("stranger"));
        auto client = NewVerifyClient(stranger, receiver.longTermPublicKey());
        const auto result = runVerify(*client, receiver);
        QVERIFY(result.ok());
        // An unregistered controller is refused by the receiver with code 2, not by a client
        // failure.
        QCOMPARE(result->ErrCode(), 2);
    }

    void storedKeyOfWrongSizeFailsSignatureCheck()
    {
        PairedSetUp paired;
        // A stored key one byte short is not rejected for its size; it surfaces as a failed
        // signature check naming the short key in hex.
        const QByteArray shortKey = paired.receiver.longTermPublicKey().left(31);
        auto client = NewVerifyClient(paired.device, shortKey);
        const auto result = runVerify(*client, paired.receiver);
        QCOMPARE(
            result.error().localizedDescription(),
            QStringLiteral("Could not validate signature with serverLTPK: %1 and serverUsername: AA:BB:CC:DD:EE:FF")
                .arg(QString::fromLatin1(shortKey.toHex())));
    }

    void malformedResponses_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<QString>("error");
        QTest::newRow("State 3") << QByteArray::fromHex("060103")
                                 << "Invalid pairing verify step Verify Finish Request.";
        QTest::newRow("no State") << QByteArray() << "Invalid pairing verify step Waiting.";
        // With Error 2 but no key, the key size check runs first and reports size 0.
        QTest::newRow("Error, no key") << QByteArray::fromHex("060102070102") << "Invalid server public key size 0";
        QTest::newRow("State 4 first") << QByteArray::fromHex("060104")
                                       << "Invalid pairing verify step Verify Finish Response.";
        QTest::newRow("small-order key") << QByteArray::fromHex("0601020320") + QByteArray(32, '\0')
                                         << "Invalid server public key";
        // Thirty-two bytes of 0x09 get the key through, so parsing reaches an EncryptedData item
        // holding only 3 bytes.
        QTest::newRow("short EncryptedData")
            << QByteArray::fromHex("0601020320") + QByteArray(32, '\x09') + QByteArray::fromHex("0503") + "abc"
            << "EncryptedData too short (3 bytes)";
        // Sixteen bytes pass the size check, so the failure moves on to authentication.
        QTest::newRow("unauthenticated EncryptedData") << QByteArray::fromHex("0601020320") + QByteArray(32, '\x09')
                + QByteArray::fromHex("0510")
                + QByteArray(16, 't') << "message authentication failed";
    }
    void malformedResponses()
    {
        QFETCH(QByteArray, response);
        QFETCH(QString, error);
        PairedSetUp paired;
        auto client = NewVerifyClient(paired.device, paired.receiver.longTermPublicKey());
        // The response goes to a fresh client without M1 being exchanged, so each row hits the
        // start step's checks directly.
        const auto result = client->HandleResponse(response);
        QVERIFY(!result.ok());
        QCOMPARE(result.error().localizedDescription(), error);
    }

    // A finish after a start that failed must not yield a session from an unverified secret.
    void finishAfterFailedStartIsRefused()
    {
        PairedSetUp paired;
        paired.receiver.setFault(Fault::ForeignVerifySigningKey);
        auto client = NewVerifyClient(paired.device, paired.receiver.longTermPublicKey());
        // The start step fails on the foreign signature, and a State 4 reply sent next must still
        // be refused as out of order.
        QVERIFY(!client->HandleResponse(paired.receiver.handlePairVerify(client->InitialKeyVerifyRequest())).ok());
        QCOMPARE(client->HandleResponse(QByteArray::fromHex("060104")).error().localizedDescription(),
                 QStringLiteral("Invalid pairing verify step Verify Finish Response."));
    }

    void failingRandomSourceFailsNewVerifyClient()
    {
        PairedSetUp paired;
        crypto::ScopedRandomSourceOverride failing([](unsigned char *, qsizetype) { return false; });
        // The device already exists, so only the new client's X25519 key draw meets the failing
        // source.
        QVERIFY(!NewVerifyClient(paired.device, paired.receiver.longTermPublicKey()).ok());
    }
};

QTEST_GUILESS_MAIN(TestPairVerify)
#include "tst_pair_verify.moc"
