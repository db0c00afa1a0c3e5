// The pairing identity on a key store: first and later runs, damaged stored keys, a failing random source,
// and a whole pairing with the test receiver through KSTHTTPSocket, after which no secret is in the log.
#include "airplay/KSTFairplayController.h"
#include "airplay/KSTHTTPSocket.h"
#include "airplay/keychain/KSTMemoryKeyStore.h"
#include "airplay/vividovuvovu/crypto/RandomSource.h"

#include "support/capturing_log_sink.h"
#include "support/pairing_driver.h"
#include "support/scripted_http_peer.h"

#include <QRegularExpression>
#include <QTest>

using Controller = KSTFairplayController;

namespace {

// Reads the stored identifier directly from the store's map. It gives an empty QByteArray when the
// item is missing.
QByteArray identifierOf(KSTMemoryKeyStore &store)
{
    return store.items().value({Controller::kIdentifierService, Controller::kIdentifierAccount});
}

// Makes the identity (at once: a memory store does not wait); none, or why there is no identity.
std::optional<KSTError> prepare(Controller &controller)
{
    // The callback's context object lives only for this call. The helper therefore depends on
    // prepareIdentity calling back before it returns.
    QObject context;
    // Starts from an error so that a callback that never runs reads as a failure, not as success.
    std::optional<KSTError> result = KSTError(QStringLiteral("test"), -1);
    controller.prepareIdentity(&context, [&](const std::optional<KSTError> &error) { result = error; });
    return result;
}

} // namespace

class TestFairplayController : public QObject
{
    Q_OBJECT

private slots:
    // The first controller creates the identity lazily and writes three items: identifier, public
    // key and private key. A second controller on the same store reads them back without writing.
    void firstRunWritesTheIdentitySecondRunReadsIt()
    {
        KSTMemoryKeyStore store;
        QByteArray publicKey;
        {
            Controller first(store);
            QVERIFY(!first.device()); // made only when first needed
            QCOMPARE(store.writeCount(), 0);
            QVERIFY(!prepare(first));
            QVERIFY(first.device());
            const QString identifier = QString::fromUtf8(identifierOf(store));
            // The identifier must be six colon-separated pairs of lower-case hex digits, such as
            // "0a:1b:2c:3d:4e:5f". It also becomes the device's Name and the account of both key
            // items.
            QVERIFY(QRegularExpression("^[0-9a-f]{2}(:[0-9a-f]{2}){5}$").match(identifier).hasMatch());
            QCOMPARE(first.device()->Name(), identifier);
            publicKey = store.items().value({Controller::kPublicKeyService, identifier});
            QCOMPARE(publicKey.size(), 32);
            // The private key item is 64 bytes. The damage cases below treat its first half as a
            // seed and its second half as the copy of the public key.
            QCOMPARE(store.items().value({Controller::kPrivateKeyService, identifier}).size(), 64);
            QCOMPARE(store.items().size(), 3);
            QCOMPARE(store.writeCount(), 3);
        }
        Controller second(store);
        QVERIFY(!prepare(second));
        QCOMPARE(store.writeCount(), 3); // nothing written
        QCOMPARE(second.device()->Name(), QString::fromUtf8(identifierOf(store)));
        QCOMPARE(second.device()->PublicKey(), publicKey);
    }

    void damagedStoredKeysAreReplacedUnderTheSameIdentifier_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("private key missing") << "missing";
        QTest::newRow("private key truncated") << "truncated";
        QTest::newRow("public key of another pair") << "foreign";
        QTest::newRow("private key not ending with the public key") << "mismatch";
        QTest::newRow("seed not deriving the public key") << "seed";
    }
    // Each kind of damage must lead to a fresh key pair under the unchanged identifier. That means
    // exactly two writes, public and private, with the identifier item left alone.
    void damagedStoredKeysAreReplacedUnderTheSameIdentifier()
    {
        QFETCH(QString, damage);
        KSTMemoryKeyStore store;
        KSTMemoryKeyStore other;
        {
            Controller first(store);
            QVERIFY(!prepare(first));
        }
        {
            Controller foreign(other);
            QVERIFY(!prepare(foreign));
        }
        const QString identifier = QString::fromUtf8(identifierOf(store));
        const QPair<QString, QString> privateItem{Controller::kPrivateKeyService, identifier};
        const QPair<QString, QString> publicItem{Controller::kPublicKeyService, identifier};
        const QByteArray oldPublic = store.items().value(publicItem);
        // This reference into the store's map is taken before any damage is done. Only the
        // truncating and bit-flipping branches use it.
        QByteArray &privateKey = store.items()[privateItem];
        // Byte 40 lies in the second half of the 64-byte private key, where the public key is
        // expected. Byte 3 lies in the seed half, so flipping it leaves a seed that no longer
        // derives the stored public key.
        if (damage == "missing")
            store.items().remove(privateItem);
        else if (damage == "truncated")
            privateKey.chop(1);
        else if (damage == "foreign")
            store.items()[publicItem] =
                other.items().value({Controller::kPublicKeyService, QString::fromUtf8(identifierOf(other))});
        else if (damage == "mismatch")
            privateKey[40] = char(privateKey[40] ^ 1);
        else
            privateKey[3] = char(privateKey[3] ^ 1);

        const int writesBefore = store.writeCount();
        Controller again(store);
        QVERIFY(!prepare(again));
        QVERIFY(again.device());
        QCOMPARE(again.device()->Name(), identifier);
        QVERIFY(again.device()->PublicKey() != oldPublic);
        QCOMPARE(store.writeCount(), writesBefore + 2);
        QCOMPARE(store.items().value(publicItem), *again.device()->PublicKey());
        QCOMPARE(store.items().value(privateItem), *again.device()->PrivateKey());
    }

    void failingRandomSourceLeavesNoIdentityAndTriesAgain()
    {
        KSTMemoryKeyStore store;
        std::optional<Controller> controller;
        {
            // While this override is in scope every random fill fails. The identifier item is
            // still stored, but no keys are made, and both client factories report "No pairing
            // identity".
            vividovuvovu::crypto::ScopedRandomSourceOverride failing([](unsigned char *, qsizetype) { return false; });
            controller.emplace(store);
            QVERIFY(prepare(*controller));
            QVERIFY(!controller->device());
            KSTError error;
            QVERIFY(!controller->newSetupClientWithPin("1234", &error));
            QCOMPARE(error.localizedDescription(), QString("No pairing identity"));
            QVERIFY(!controller->newVerifyClientWithServerLTPK(QByteArray(32, 'k'), &error));
            QCOMPARE(error.localizedDescription(), QString("No pairing identity"));
            QCOMPARE(store.items().size(), 1); // the identifier only
        }
        // Once the override has ended, the same controller retries and succeeds. It reuses the
        // identifier already stored.
        QVERIFY(!prepare(*controller));
        QVERIFY(controller->newSetupClientWithPin("1234"));
        QVERIFY(controller->device());
        QCOMPARE(controller->device()->Name(), QString::fromUtf8(identifierOf(store)));
    }

    // Storage failures that are not a refusal still leave a usable identity in memory, even though
    // nothing is saved.
    void failedWritesStillGiveAnIdentity()
    {
        KSTMemoryKeyStore store;
        store.setFailsWrites(true);
        Controller controller(store);
        QVERIFY(!prepare(controller));
        QVERIFY(controller.device());
        QVERIFY(store.items().isEmpty());
    }

    // A refused keyring is reported as an error in the keychain domain and leaves no identity.
    // Clearing the failure lets the next prepare succeed and store all three items.
    void refusedKeyringGivesNoIdentityAndAsksAgain()
    {
        KSTMemoryKeyStore store;
        store.setWriteFailure(KSTKeychainRefusedError);
        Controller controller(store);
        const std::optional<KSTError> refused = prepare(controller);
        QVERIFY(refused && refused->is(KSTKeychainErrorDomain, KSTKeychainRefusedError));
        QVERIFY(!controller.device());
        store.setWriteFailure(std::nullopt);
        QVERIFY(!prepare(controller));
        QVERIFY(controller.device());
        QCOMPARE(store.items().size(), 3);
    }

    void pairsWithTheTestReceiverAndLogsNoSecret()
    {
        // Log output is captured from here until uninstall, so the whole pairing and the sealed
        // request are in it.
        const auto sink = CapturingLogSink::install();

        const QString pin = QStringLiteral("3141-5926");
        KSTMemoryKeyStore store;
        Controller controller(store);
        PairingTestReceiver receiver(pin);
        ScriptedHttpPeer peer;
        peer.setPairingReceiver(&receiver);
        // The handler answers "/accessories" in plain text. The driver's sealedAnswer can only
        // match if the request and its answer passed through the session cipher.
        peer.setHandler([&peer](const ScriptedHttpPeer::Request &request) {
            if (request.target == "/accessories")
                peer.send("HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\n{\"accessories\"}");
        });
        PairingDriver driver(controller, pin, "/accessories");
        KSTHTTPSocket socket(*KSTSocketAddress::fromHostAddress(peer.host(), peer.port()));
        socket.setDelegate(&driver);
        socket.setPassword(pin);
        socket.connect();
        QTRY_COMPARE(driver.sealedAnswer, QByteArray("{\"accessories\"}"));
        QVERIFY2(driver.failure.isEmpty(), qPrintable(driver.failure));
        QVERIFY(receiver.isVerified());
        QVERIFY(!peer.received().contains("/accessories")); // it went sealed

        const QString log = sink->text();
        sink->uninstall();
        QVERIFY(log.contains("/pair-verify")); // the log was on
        const QByteArray privateKey = *controller.device()->PrivateKey();
        // The checked secrets are the PIN with and without its dash, the whole private key and its
        // 32-byte seed half in hex, and the receiver's last session key. Case is ignored so either
        // hex case would be caught.
        for (const QByteArray &secret : {pin.toUtf8(), QByteArray("31415926"), privateKey.toHex(),
                                         privateKey.left(32).toHex(), receiver.lastSessionKey().toHex()}) {
            QVERIFY2(!log.contains(QString::fromLatin1(secret), Qt::CaseInsensitive), secret.constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestFairplayController)
#include "tst_fairplay_controller.moc"
