// Pair-setup (M1 to M6) against the independent test receiver.
#include "airplay/vividovuvovu/PairSetupClient.h"
#include "airplay/vividovuvovu/crypto/RandomSource.h"

#include "../support/pairing_test_receiver.h"

#include <QTest>

#include <openssl/bn.h>

using namespace vividovuvovu;
using Fault = PairingTestReceiver::Fault;

// Registers Fault with Qt's meta-type system so that QTest::addColumn<Fault> and QFETCH can carry
// it in data-driven rows.
Q_DECLARE_METATYPE(PairingTestReceiver::Fault)

namespace {

// The receiver in each test is built with this PIN, and the client is given it too except in the
// wrong-PIN test; receiverFaults also checks that it never appears in an error text.
const QString kPin = QStringLiteral("314-15-926");

// Runs the exchange until a result carries no next request or a step fails; returns the last outcome.
Result<PairSetupResult> runSetup(PairSetupClient &client, PairingTestReceiver &receiver)
{
    // The loop sends each request to the receiver and feeds the reply back. It ends on the first
    // failed Result or on an ok result without a next body, such as M6 success or a receiver error
    // code, so no bound is needed.
    QByteArray request = client.InitialPairingRequest();
    for (;;) {
        Result<PairSetupResult> result = client.HandleResponse(receiver.handlePairSetup(request));
        if (!result || !result->NextRequestBody())
            return result;
        request = *result->NextRequestBody();
    }
}

Device controller()
{
    // Dereferences without checking; key generation here runs with the normal random source and is
    // expected to succeed.
    return *NewDeviceWithRandomKeys(QStringLiteral("kestro-controller"));
}

QByteArray stateMessage(int state)
{
    // Builds a bare response holding only a State item of length 1, for example stateMessage(4)
    // gives bytes 06 01 04, used to feed out-of-order or empty steps.
    return QByteArray::fromHex("0601") + char(state);
}

} // namespace

class TestPairSetup : public QObject
{
    Q_OBJECT

private slots:
    void initialRequest()
    {
        auto client = NewSetupClient(controller(), kPin);
        // M1 holds only the Method item (type 0, value 0) and the State item (type 6, value 1).
        QCOMPARE(client->InitialPairingRequest(), QByteArray::fromHex("000100060101"));
    }

    void completesWithReceiverIdentity()
    {
        PairingTestReceiver receiver(kPin);
        const Device device = controller();
        auto client = NewSetupClient(device, kPin);
        const auto result = runSetup(*client, receiver);
        // The ternary keeps error() from being called on a successful Result when the message is
        // built.
        QVERIFY2(result.ok(), result.ok() ? "" : qPrintable(result.error().localizedDescription()));
        QCOMPARE(result->ErrCode(), 0);
        QCOMPARE(result->ServerUsername(), QString::fromLatin1(receiver.identifier()));
        QCOMPARE(*result->ServerLTPK(), receiver.longTermPublicKey());
        QCOMPARE(result->ServerLTPK()->size(), 32);
        // The receiver verified our M5 signature and stored our key.
        QCOMPARE(receiver.controllers().value(device.Name().toUtf8()), *device.PublicKey());
    }

    void wrongPinEndsWithReceiverError()
    {
        PairingTestReceiver receiver(kPin);
        auto client = NewSetupClient(controller(), QStringLiteral("000-00-000"));
        const auto result = runSetup(*client, receiver);
        QVERIFY(result.ok());
        // A wrong PIN is not a client failure: the receiver's refusal arrives as an ok result
        // carrying error code 2 and nothing else.
        QCOMPARE(result->ErrCode(), 2);
        QVERIFY(!result->NextRequestBody() && !result->ServerLTPK());
    }

    void receiverFaults_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("error"); // expected failure text, a prefix when it ends with "…"
        QTest::addColumn<int>("errCode");   // or the receiver's error code
        // Rows with an empty error text expect an ok result with this error code; rows with text
        // expect a failed Result and ignore the code column.
        QTest::newRow("error at M2 with a bad salt") << Fault::ErrorAtSetupM2 << QString() << 2;
        QTest::newRow("error at M4") << Fault::ErrorAtSetupM4 << QString() << 2;
        QTest::newRow("error at M6") << Fault::ErrorAtSetupM6 << QString() << 2;
        QTest::newRow("15-byte salt, 383-byte B") << Fault::ShortSalt << "Salt is invalid (15 bytes)" << 0;
        QTest::newRow("B = 0") << Fault::ZeroB << "B == 0" << 0;
        QTest::newRow("B = N") << Fault::BEqualsN << "B >= modulus" << 0;
        // The proof's hex varies per run, so only the "M2 " prefix is matched; the full text is
        // checked in wrongProofIsNamedInHex.
        QTest::newRow("wrong receiver proof") << Fault::WrongSetupProof << "M2 …" << 0;
        QTest::newRow("damaged M6 tag") << Fault::DamagedM6Tag << "message authentication failed" << 0;
        QTest::newRow("M6 without key") << Fault::M6WithoutPublicKey << "Invalid server long-term key size 0" << 0;
        QTest::newRow("M6 without identifier") << Fault::M6WithoutIdentifier << "Missing server identifier" << 0;
        QTest::newRow("M6 with 31-byte key") << Fault::ShortM6Key << "Invalid server long-term key size 31" << 0;
        QTest::newRow("M6 badly signed") << Fault::BadM6Signature
                                         << "Could not validate signature of server AA:BB:CC:DD:EE:FF" << 0;
        QTest::newRow("method MFi") << Fault::MethodMFi << "Invalid pairing method MFi." << 0;
        QTest::newRow("M4 before M2") << Fault::SetupM4BeforeM2 << "Invalid pairing step Pair Verify Response." << 0;
    }
    void receiverFaults()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, error);
        QFETCH(int, errCode);
        PairingTestReceiver receiver(kPin);
        receiver.setFault(fault);
        auto client = NewSetupClient(controller(), kPin);
        const auto result = runSetup(*client, receiver);
        if (error.isEmpty()) {
            QVERIFY(result.ok());
            QCOMPARE(result->ErrCode(), errCode);
            QVERIFY(!result->NextRequestBody() && !result->ServerLTPK() && result->ServerUsername().isEmpty());
            return;
        }
        QVERIFY(!result.ok());
        const QString text = result.error().localizedDescription();
        if (error.endsWith(u'…'))
            QVERIFY2(text.startsWith(error.chopped(1)), qPrintable(text));
        else
            QCOMPARE(text, error);
        // Every client-side failure in these rows uses code 1 in ErrorDomain, apart from the
        // receiver's own error codes.
        QCOMPARE(result.error().code(), 1);
        QCOMPARE(result.error().domain(), QString(ErrorDomain));
        // No secret travels in an error text.
        QVERIFY(!text.contains(kPin));
        // The session key is only set once the receiver has derived it, so earlier faults leave it
        // empty and the check is skipped, since every text contains an empty string.
        if (!receiver.lastSessionKey().isEmpty())
            QVERIFY(!text.contains(QString::fromLatin1(receiver.lastSessionKey().toHex())));
    }

    void wrongProofIsNamedInHex()
    {
        PairingTestReceiver receiver(kPin);
        auto client = NewSetupClient(controller(), kPin);
        const auto m3 = client->HandleResponse(receiver.handlePairSetup(client->InitialPairingRequest()));
        QVERIFY(m3.ok());
        // 64 bytes of 0x5a stand in for the receiver proof; the client must reject them and quote
        // them as hex.
        const QByteArray proof(64, '\x5a');
        // State 4 followed by item type 4 with length 0x40 (64) carrying the forged proof, sent
        // after a real M2 so the client is waiting for M4.
        const auto result = client->HandleResponse(QByteArray::fromHex("060104") + "\x04\x40" + proof);
        QCOMPARE(result.error().localizedDescription(), "M2 " + QString::fromLatin1(proof.toHex()) + " is invalid");
        // A missing proof is named as empty.
        QCOMPARE(client->HandleResponse(stateMessage(4)).error().localizedDescription(),
                 QStringLiteral("M2  is invalid"));
    }

    // With a, salt and b fixed, M3 carries g^a mod N and a proof the receiver accepts by the formulas.
    void fixedValuesGiveFormulaResults()
    {
        const QByteArray a = QByteArray::fromHex("60975527035cf2ad1989806f0407210bc81edc04e2762a56afd529ddda2d4393");
        // Every random draw is filled with the leading bytes of a, and the source reports success
        // only for 32-byte requests, so a draw of any other size fails while this override is in
        // scope.
        crypto::ScopedRandomSourceOverride fixed([&a](unsigned char *buffer, qsizetype count) {
            std::copy_n(a.constData(), qMin<qsizetype>(count, a.size()), buffer);
            return count == a.size();
        });
        PairingTestReceiver receiver(kPin);
        receiver.setFixedSaltAndExponent(
            QByteArray::fromHex("beb25379d1a8581eb5a727673a2441ee"),
            QByteArray::fromHex("e487cb59d31ac550471e81f00f6928e01dda08e974a004f49e61f5d105284d20"));
        auto client = NewSetupClient(controller(), kPin);
        const auto m3 = client->HandleResponse(receiver.handlePairSetup(client->InitialPairingRequest()));
        QVERIFY(m3.ok());

        // The expected A is recomputed independently with OpenSSL as 5^a mod the 3072-bit RFC 3526
        // prime.
        BIGNUM *prime = BN_get_rfc3526_prime_3072(nullptr);
        BIGNUM *exponent = BN_bin2bn(reinterpret_cast<const unsigned char *>(a.constData()), int(a.size()), nullptr);
        BIGNUM *generator = BN_new();
        BIGNUM *expected = BN_new();
        BN_CTX *context = BN_CTX_new();
        BN_set_word(generator, 5);
        BN_mod_exp(expected, generator, exponent, prime, context);
        QByteArray expectedA(BN_num_bytes(expected), '\0');
        BN_bn2bin(expected, reinterpret_cast<unsigned char *>(expectedA.data()));
        // The comma operator frees all five OpenSSL objects in one statement.
        BN_free(prime), BN_free(exponent), BN_free(generator), BN_free(expected), BN_CTX_free(context);

        const QByteArray body = *m3->NextRequestBody();
        // Method 0, State 3, then bytes(A) as 255 + 129 bytes, then the 64-byte proof.
        QVERIFY(body.startsWith(QByteArray::fromHex("000100060103") + "\x03\xff" + expectedA.left(255)));
        // A 384-byte A does not fit in one item, whose length byte tops out at 0xff, so it
        // continues in a second type-3 item of 0x81 = 129 bytes.
        QCOMPARE(body.mid(6 + 2 + 255, 2), QByteArray("\x03\x81"));
        QCOMPARE(body.mid(6 + 2 + 255 + 2, 129), expectedA.mid(255));
        // Offset 6 + 4 + 384 = 394 skips the header, both item headers and all of A, landing on
        // the proof item header 04 40.
        QCOMPARE(body.mid(6 + 4 + 384, 2), QByteArray("\x04\x40"));
        // 6 + 4 + 384 + 2 + 64 = 460 bytes, so nothing follows the proof.
        QCOMPARE(body.size(), 6 + 4 + 384 + 2 + 64);
        const QByteArray m4 = receiver.handlePairSetup(body);
        // Bytes 07 01 mark an Error item, so their absence means the receiver accepted the client
        // proof.
        QVERIFY2(!m4.contains(QByteArray::fromHex("0701")), "the receiver refused the client proof");
        const auto m5 = client->HandleResponse(m4);
        QVERIFY(m5.ok() && m5->NextRequestBody());
        QVERIFY(m5->NextRequestBody()->startsWith(QByteArray::fromHex("000100060105")));
    }

    void outOfOrderAndMalformedResponses_data()
    {
        QTest::addColumn<int>("completedSteps"); // responses handled successfully before
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<QString>("error");
        QTest::newRow("no State") << 0 << QByteArray() << "Invalid pairing step Waiting.";
        QTest::newRow("State 3") << 0 << stateMessage(3) << "Invalid pairing step Pairing Verify Request.";
        QTest::newRow("State 9") << 0 << stateMessage(9) << "Invalid pairing step 9 Unknown.";
        QTest::newRow("State 6 before M2")
            << 0 << stateMessage(6) << "Invalid pairing step Pair Key Exchange Response.";
        QTest::newRow("State 6 before M4")
            << 1 << stateMessage(6) << "Invalid pairing step Pair Key Exchange Response.";
        QTest::newRow("method MFi beside an Error")
            << 0 << QByteArray::fromHex("000101070102") << "Invalid pairing method MFi.";
        QTest::newRow("truncated") << 0 << QByteArray::fromHex("0605") << "EOF";
        // After M2 and M4 have been handled, a State 6 reply whose EncryptedData item (type 5)
        // holds 15 bytes fails on size before any decryption.
        QTest::newRow("short EncryptedData")
            << 2 << QByteArray::fromHex("060106050f") + QByteArray(15, 'x') << "EncryptedData too short (15 bytes)";
    }
    void outOfOrderAndMalformedResponses()
    {
        QFETCH(int, completedSteps);
        QFETCH(QByteArray, response);
        QFETCH(QString, error);
        PairingTestReceiver receiver(kPin);
        auto client = NewSetupClient(controller(), kPin);
        QByteArray request = client->InitialPairingRequest();
        for (int step = 0; step < completedSteps; ++step)
            request = *client->HandleResponse(receiver.handlePairSetup(request))->NextRequestBody();
        const auto result = client->HandleResponse(response);
        QVERIFY(!result.ok());
        QCOMPARE(result.error().localizedDescription(), error);
    }

    // A later State 2 computes everything anew, and the exchange completes with the new values.
    void repeatedStartResponseRecomputes()
    {
        PairingTestReceiver receiver(kPin);
        auto client = NewSetupClient(controller(), kPin);
        const auto first = client->HandleResponse(receiver.handlePairSetup(client->InitialPairingRequest()));
        // Sending M1 again makes the receiver issue a new M2, which the client accepts
        // mid-exchange instead of rejecting it as out of order.
        const auto second = client->HandleResponse(receiver.handlePairSetup(client->InitialPairingRequest()));
        QVERIFY(first.ok() && second.ok());
        QVERIFY(*first->NextRequestBody() != *second->NextRequestBody());
        // The first 394 bytes cover the header and A, which stay the same because the client keeps
        // its private value; only the proof that follows differs.
        QCOMPARE(first->NextRequestBody()->left(6 + 4 + 384), second->NextRequestBody()->left(6 + 4 + 384)); // same A
        // The exchange continues from the second M3, proving the client now uses the recomputed
        // values.
        const auto m5 = client->HandleResponse(receiver.handlePairSetup(*second->NextRequestBody()));
        QVERIFY(m5.ok());
        const auto done = client->HandleResponse(receiver.handlePairSetup(*m5->NextRequestBody()));
        QVERIFY(done.ok() && done->ServerLTPK());
    }

    void failingRandomSourceFailsNewSetupClient()
    {
        const Device device = controller();
        // The device is built before the override, so only the client's own random draw fails.
        crypto::ScopedRandomSourceOverride failing([](unsigned char *, qsizetype) { return false; });
        const auto client = NewSetupClient(device, kPin);
        QVERIFY(!client.ok());
        QCOMPARE(client.error().code(), 1);
    }

    void damagedOwnKeyFailsAtSignature()
    {
        PairingTestReceiver receiver(kPin);
        auto client =
            NewSetupClient(NewDevice(QStringLiteral("kestro"), QByteArray(32, 'p'), QByteArray(63, 'q')), kPin);
        const auto result = runSetup(*client, receiver);
        QCOMPARE(result.error().localizedDescription(), QStringLiteral("Invalid size of key (63)"));
    }
};

QTEST_GUILESS_MAIN(TestPairSetup)
#include "tst_pair_setup.moc"
