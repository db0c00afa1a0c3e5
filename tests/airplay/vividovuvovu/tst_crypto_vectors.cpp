// Each primitive of the pairing library against its published vectors, each with a twin whose one
// flipped bit must change the answer or be refused.
#include "airplay/vividovuvovu/crypto/ChaCha20Poly1305.h"
#include "airplay/vividovuvovu/crypto/Curve25519.h"
#include "airplay/vividovuvovu/crypto/Ed25519.h"
#include "airplay/vividovuvovu/crypto/Hkdf.h"
#include "airplay/vividovuvovu/crypto/Srp6a.h"

#include "../support/pairing_test_receiver.h"

#include <QTest>

using namespace vividovuvovu::crypto;

namespace {

// Vectors are written as hex text and decoded to raw bytes here.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Works on a copy and flips the lowest bit of one byte, so 0x00 becomes 0x01 and 0x01 becomes
// 0x00; index must lie inside the array.
QByteArray flipBit(QByteArray bytes, qsizetype index = 0)
{
    bytes[index] = char(bytes[index] ^ 0x01);
    return bytes;
}

// Copies the first 32 bytes into a private key; the input must hold at least 32.
X25519PrivateKey x25519Key(const QByteArray &bytes)
{
    X25519PrivateKey key;
    std::copy_n(bytes.constData(), 32, key.data.begin());
    return key;
}

// Lowercase hex of a number without leading zero bytes; upper-case expected vectors go through
// hex(...).toHex() so both sides share that case.
QByteArray hexOf(const BIGNUM *number)
{
    return Srp6a::unpadded(number).toHex();
}

// Inclusive at both ends, so range(0x00, 0x0c) is 13 bytes and range(0x80, 0x9f) is 32.
QByteArray range(int first, int last)
{
    QByteArray bytes;
    for (int value = first; value <= last; ++value)
        bytes += char(value);
    return bytes;
}

} // namespace

class TestCryptoVectors : public QObject
{
    Q_OBJECT

private slots:
    // RFC 7748 §5.2: the X25519 function on two scalar/u-coordinate pairs.
    void x25519Function_data()
    {
        QTest::addColumn<QByteArray>("scalar");
        QTest::addColumn<QByteArray>("u");
        QTest::addColumn<QByteArray>("output");
        QTest::newRow("5.2 first") << hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4")
                                   << hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c")
                                   << hex("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
        QTest::newRow("5.2 second") << hex("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d")
                                    << hex("e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493")
                                    << hex("95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");
    }
    // Computes X25519 from the raw scalar and u-coordinate, then again with one scalar bit
    // flipped, which must change the output.
    void x25519Function()
    {
        QFETCH(QByteArray, scalar);
        QFETCH(QByteArray, u);
        QFETCH(QByteArray, output);
        const auto shared = SharedSecret(x25519Key(scalar), u);
        QVERIFY(shared.ok());
        QCOMPARE(shared->view().toByteArray(), output);
        // Byte 1 is flipped rather than byte 0 because X25519 clamping clears the low three bits
        // of byte 0, so flipping its lowest bit would leave the result unchanged.
        const auto twin = SharedSecret(x25519Key(flipBit(scalar, 1)), u);
        QVERIFY(twin.ok());
        QVERIFY(twin->view().toByteArray() != output);
    }

    // RFC 7748 §6.1: Alice's and Bob's keys and their shared secret.
    void x25519DiffieHellman()
    {
        const auto alice = x25519Key(hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
        const auto bob = x25519Key(hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
        // PublicKey derives each side's public value; each side combining its own private key with
        // the other's public value must reach the same secret.
        QCOMPARE(*PublicKey(alice), hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
        QCOMPARE(*PublicKey(bob), hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
        const QByteArray expected = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
        QCOMPARE(SharedSecret(alice, *PublicKey(bob))->view().toByteArray(), expected);
        QCOMPARE(SharedSecret(bob, *PublicKey(alice))->view().toByteArray(), expected);
        // One flipped bit in the second key's public value must change the secret.
        QVERIFY(SharedSecret(alice, flipBit(*PublicKey(bob)))->view().toByteArray() != expected);
    }

    void x25519RefusesSmallOrderPoint()
    {
        // The point of order 1 (u = 0) would give the all-zero secret.
        const auto shared = SharedSecret(x25519Key(QByteArray(32, '\x42')), QByteArray(32, '\0'));
        // The computation is refused with an error instead of returning a secret.
        QVERIFY(!shared.ok());
        QCOMPARE(shared.error(), QStringLiteral("Invalid server public key"));
    }

    // RFC 8032 §7.1, tests 1 to 3.
    void ed25519_data()
    {
        QTest::addColumn<QByteArray>("seed");
        QTest::addColumn<QByteArray>("publicKey");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("signature");
        QTest::newRow("test 1") << hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")
                                << hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")
                                << QByteArray()
                                << hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                                       "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
        QTest::newRow("test 2") << hex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb")
                                << hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c") << hex("72")
                                << hex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                                       "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
        QTest::newRow("test 3") << hex("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7")
                                << hex("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025")
                                << hex("af82")
                                << hex("6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
                                       "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a");
    }
    void ed25519()
    {
        QFETCH(QByteArray, seed);
        QFETCH(QByteArray, publicKey);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, signature);
        // The seed alone yields the key pair.
        const auto keys = ED25519GenerateKey(seed);
        QVERIFY(keys.ok());
        QCOMPARE(keys->publicKey, publicKey);
        // The private key is the 32-byte seed followed by the 32-byte public key, 64 bytes in all.
        QCOMPARE(keys->privateKey, seed + publicKey);
        // Ed25519 signing is deterministic, so the signature must equal the vector exactly.
        QCOMPARE(*ED25519Signature(keys->privateKey, message), signature);
        QVERIFY(ValidateED25519Signature(publicKey, message, signature));
        // Byte 40 lies in the second half of the 64-byte signature; flipping it, appending to the
        // message, or cutting the key or the signature by one byte must each fail validation
        // rather than error out.
        QVERIFY(!ValidateED25519Signature(publicKey, message, flipBit(signature, 40)));
        QVERIFY(!ValidateED25519Signature(publicKey, message + 'x', signature));
        QVERIFY(!ValidateED25519Signature(publicKey.left(31), message, signature));
        QVERIFY(!ValidateED25519Signature(publicKey, message, signature.left(63)));
    }

    void ed25519RefusesPrivateKeyOfWrongSize()
    {
        // 63 bytes, one short of the 64-byte private key, is refused, and the message names the
        // size.
        const auto signature = ED25519Signature(QByteArray(63, '\x01'), "message");
        QVERIFY(!signature.ok());
        QCOMPARE(signature.error(), QStringLiteral("Invalid size of key (63)"));
    }

    // RFC 8439 §2.8.2 on the 12-byte-nonce core.
    void chachaPolyCore()
    {
        // 32-byte key made of the bytes 0x80 to 0x9f.
        const QByteArray key = range(0x80, 0x9f);
        const QByteArray nonce = hex("070000004041424344454647");
        const QByteArray aad = hex("50515253c0c1c2c3c4c5c6c7");
        const QByteArray plaintext = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for "
                                     "the future, sunscreen would be it.";
        // Ciphertext followed by its 16-byte tag, the layout seal writes.
        const QByteArray expected = hex(
            "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a"
            "9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de"
            "576d26586cec64b6116"
            "1ae10b594f09e26a7e902ecbd0600691");
        // One cipher object is kept and reused across every call below.
        ChaCha20Poly1305 cipher(key);
        for (int round = 0; round < 2; ++round) { // the kept context gives the same answer each time
            QByteArray sealed;
            // seal reports success with a bool and fills sealed.
            QVERIFY(cipher.seal(reinterpret_cast<const unsigned char *>(nonce.constData()), plaintext, aad, sealed));
            QCOMPARE(sealed, expected);
        }
        QByteArray opened;
        // open returns an error text, or nothing on success, hence the negation; chopped(16) and
        // right(16) split the sealed bytes back into ciphertext and tag.
        QVERIFY(!cipher.open(reinterpret_cast<const unsigned char *>(nonce.constData()), expected.chopped(16),
                             expected.right(16), aad, opened));
        QCOMPARE(opened, plaintext);
        QByteArray refused;
        // A tag with one bit flipped must be refused.
        const auto failure = cipher.open(reinterpret_cast<const unsigned char *>(nonce.constData()),
                                         expected.chopped(16), flipBit(expected.right(16)), aad, refused);
        QCOMPARE(failure, std::optional<QString>(authenticationFailedText()));
        // A refused open leaves its output empty.
        QVERIFY(refused.isEmpty());
    }

    // RFC 8439 Appendix A.5 on the 8-byte-nonce form (its nonce begins with four zero bytes).
    void chachaPolyShortNonce()
    {
        // These functions take ciphertext and tag separately and accept the 8-byte nonce.
        const QByteArray key = hex("1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0");
        const QByteArray nonce = hex("0102030405060708");
        const QByteArray aad = hex("f33388860000000000004e91");
        const QByteArray ciphertext =
            hex("64a0861575861af460f062c79be643bd5e805cfd345cf389f108670ac76c8cb24c6cfc18755d43eea09ee94e382d26b0bdb7b7"
                "3c321b"
                "0100d4f03b7f355894cf332f830e710b97ce98c8a84abd0b948114ad176e008d33bd60f982b1ff37c8559797a06ef4f0ef61c1"
                "86324e"
                "2b3506383606907b6a7c02b0f9f6157b53c867e4b9166c767b804d46a59b5216cde7a4e99040c5a40433225ee282a1b0a06c52"
                "3eaf45"
                "34d7f83fa1155b0047718cbc546a0d072b04b3564eea1b422273f548271a0bb2316053fa76991955ebd63159434ecebb4e466d"
                "ae5a10"
                "73a6727627097a1049e617d91d361094fa68f0ff77987130305beaba2eda04df997b714d6c6f2c29a6ad5cb4022b02709b");
        const QByteArray tag = hex("eead9d67890cbb22392336fea1851f38");
        // Decryption runs first; its plaintext is then sealed again and must reproduce the same
        // ciphertext and tag.
        const auto plaintext = DecryptAndVerify(key, nonce, ciphertext, tag, aad);
        QVERIFY(plaintext.ok());
        QVERIFY(plaintext->startsWith("Internet-Drafts are draft documents valid for a maximum of six months"));
        const auto sealed = EncryptAndSeal(key, nonce, *plaintext, aad);
        QCOMPARE(sealed->ciphertext, ciphertext);
        QCOMPARE(sealed->tag, tag);
        // A flipped ciphertext byte or associated-data bit fails with the same text as a bad tag.
        QCOMPARE(DecryptAndVerify(key, nonce, flipBit(ciphertext, 100), tag, aad).error(), authenticationFailedText());
        QCOMPARE(DecryptAndVerify(key, nonce, ciphertext, tag, flipBit(aad)).error(), authenticationFailedText());
        // Sizes are checked before any cipher work, so a 31-byte key or a 7-byte nonce gives a
        // size error.
        QCOMPARE(EncryptAndSeal(key.left(31), nonce, "x").error(), QStringLiteral("invalid key size"));
        QCOMPARE(DecryptAndVerify(key, nonce.left(7), ciphertext, tag).error(), QStringLiteral("invalid nonce size"));
    }

    // RFC 5869 A.1 to A.3 (SHA-256) through the same HKDF core the pairing uses with SHA-512.
    void hkdfCore_data()
    {
        QTest::addColumn<QByteArray>("ikm");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<QByteArray>("okm");
        QTest::newRow("A.1")
            << QByteArray(22, '\x0b') << range(0x00, 0x0c) << range(0xf0, 0xf9)
            << hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
        QTest::newRow("A.2")
            << range(0x00, 0x4f) << range(0x60, 0xaf) << range(0xb0, 0xff)
            << hex("b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb"
                   "41c65e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87");
        // This row passes an empty salt and empty info.
        QTest::newRow("A.3")
            << QByteArray(22, '\x0b') << QByteArray() << QByteArray()
            << hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
    }
    // hkdf takes a digest name and fills a caller-supplied buffer of the requested length, taken
    // from the vector, such as 42 bytes for A.1.
    void hkdfCore()
    {
        QFETCH(QByteArray, ikm);
        QFETCH(QByteArray, salt);
        QFETCH(QByteArray, info);
        QFETCH(QByteArray, okm);
        QByteArray out(okm.size(), '\0');
        QVERIFY(
            hkdf("SHA256", ikm, salt, info, reinterpret_cast<unsigned char *>(out.data()), std::size_t(out.size())));
        QCOMPARE(out, okm);
        // Reuses the same buffer; one flipped input bit must give different output.
        QVERIFY(hkdf("SHA256", flipBit(ikm), salt, info, reinterpret_cast<unsigned char *>(out.data()),
                     std::size_t(out.size())));
        QVERIFY(out != okm);
    }

    // Sha512 must equal an HKDF-SHA-512 built independently by the test receiver, and two labels
    // differing only in their info must give different keys.
    void hkdfSha512MatchesHandBuiltHmac()
    {
        const QByteArray secret = range(1, 32);
        const auto derived = Sha512(secret, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info");
        QCOMPARE(derived->view().toByteArray(),
                 PairingTestReceiver::hkdfSha512(secret, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info"));
        QVERIFY(Sha512(secret, "Control-Salt", "Control-Read-Encryption-Key")->view().toByteArray()
                != Sha512(secret, "Control-Salt", "Control-Write-Encryption-Key")->view().toByteArray());
    }

    // RFC 5054 Appendix B: the 1024-bit group with SHA-1, through the SRP core the pairing uses.
    void srpCore()
    {
        const QByteArray prime = hex("EEAF0AB9ADB38DD69C33F80AFA8FC5E86072618775FF3C0B9EA2314C9C256576D674DF7496EA81D33"
                                     "83B4813D692C6E0E0D5D8E250B9"
                                     "8BE48E495C1D6089DAD15DC7D7B46154D6B6CE8EF4AD69B15D4982559B297BCF1885C529F566660E5"
                                     "7EC68EDBC3C05726CC02FD4CBF4"
                                     "976EAA9AFD5138FE8376435B9FC61D2FC0EB06E3");
        // Group of the listed prime with generator 2 and SHA-1 as its hash; isValid must hold
        // before any number is used.
        Srp6a srp(prime, hex("02"), "SHA1");
        QVERIFY(srp.isValid());
        const QByteArray salt = hex("BEB25379D1A8581EB5A727673A2441EE");
        // Fixed private exponents from the vector stand in for random ones so every derived value
        // can be compared.
        const auto a = Srp6a::number(hex("60975527035CF2AD1989806F0407210BC81EDC04E2762A56AFD529DDDA2D4393"));
        const auto b = Srp6a::number(hex("E487CB59D31AC550471E81F00F6928E01DDA08E974A004F49E61F5D105284D20"));

        // The multiplier k depends on the group alone.
        const auto k = srp.multiplier();
        QCOMPARE(hexOf(k.get()), QByteArray("7556aa045aef2cdd07abaf0f665c3e818913186f"));
        // x comes from salt, user name and password; one changed password character must change
        // it.
        const auto x = srp.passwordExponent(salt, "alice", "password123");
        QCOMPARE(hexOf(x.get()), QByteArray("94b7555aabe9127cc58ccf4993db6cf84d16c124"));
        QVERIFY(hexOf(srp.passwordExponent(salt, "alice", "password124").get()) != hexOf(x.get()));
        // power raises the generator to the given exponent modulo the prime, so this is the
        // verifier v = g^x.
        const auto v = srp.power(x.get());
        QCOMPARE(hexOf(v.get()),
                 hex("7E273DE8696FFC4F4E337D05B4B375BEB0DDE1569E8FA00A9886D8129BADA1F1822223CA1A605B53"
                     "0E379BA4729FDC59F105B4787E5186F5C671085A1447B52A48CF1970B4FB6F8400BBF4CEBFBB1681"
                     "52E08AB5EA53D15C1AFF87B2B9DA6E04E058AD51CC72BFC9033B564E26480D78E955A5E29E7AB245"
                     "DB2BE315E2099AFB")
                     .toHex());
        // The client's public value A = g^a.
        const auto clientPublic = srp.power(a.get());
        QCOMPARE(hexOf(clientPublic.get()),
                 hex("61D5E490F6F1B79547B0704C436F523DD0E560F0C64115BB72557EC44352E8903211C04692272D8B2D1A5358A2CF1B6E"
                     "0BFCF99F921530EC8E39356179EAE45E42BA92AEACED825171E1E8B9AF6D9C03E1327F44BE087EF06530E69F66615261"
                     "EEF54073CA11CF5858F0EDFDFE15EFEAB349EF5D76988A3672FAC47B0769447B")
                     .toHex());
        // B = k·v + g^b mod N, built here from the core's pieces.
        const auto gb = srp.power(b.get());
        // BnPtr owns the new BIGNUM, and BnCtxPtr holds the scratch context OpenSSL's modular
        // operations require.
        BnPtr serverPublic(BN_new());
        BnCtxPtr context(BN_CTX_new());
        // OpenSSL BIGNUM calls return 1 on success; the product is reduced modulo the prime before
        // the addition.
        QVERIFY(BN_mod_mul(serverPublic.get(), k.get(), v.get(), srp.prime(), context.get()) == 1);
        QVERIFY(BN_mod_add(serverPublic.get(), serverPublic.get(), gb.get(), srp.prime(), context.get()) == 1);
        QCOMPARE(hexOf(serverPublic.get()),
                 hex("BD0C61512C692C0CB6D041FA01BB152D4916A1E77AF46AE105393011BAF38964DC46A0670DD125B95A981652236F99D9"
                     "B681CBF87837EC996C6DA04453728610D0C6DDB58B318885D7D82C7F8DEB75CE7BD4FBAA37089E6F9C6059F388838E7A"
                     "00030B331EB76840910440B1B27AAEAEEB4012B7D7665238A8E3FB004B117B58")
                     .toHex());
        // u is hashed from A and B, in that order.
        const auto u = srp.scrambler(clientPublic.get(), serverPublic.get());
        QCOMPARE(hexOf(u.get()), QByteArray("ce38b9593487da98554ed47d70a7ae5f462ef019"));
        // The client's premaster secret from k, x, a, u and B; matching the vector checks the
        // whole client side at once.
        const auto premaster = srp.clientPremaster(k.get(), x.get(), a.get(), u.get(), serverPublic.get());
        const QByteArray expectedPremaster =
            hex("B0DC82BABCF30674AE450C0287745E7990A3381F63B387AAF271A10D233861E359B48220F7C4693C9AE12B0A6F67809F"
                "0876E2D013800D6C41BB59B6D5979B5C00A172B4A2A5903A0BDCAF8A709585EB2AFAFA8F3499B200210DCC1F10EB3394"
                "3CD67FC88A2F39A4BE5BEC4EC0A3212DC346D7E474B29EDE8A469FFECA686E5A")
                .toHex();
        QCOMPARE(hexOf(premaster.get()), expectedPremaster);
        // Same inputs but the password, so the premaster must differ.
        const auto twin = srp.clientPremaster(k.get(), srp.passwordExponent(salt, "alice", "password124").get(),
                                              a.get(), u.get(), serverPublic.get());
        QVERIFY(hexOf(twin.get()) != expectedPremaster);
    }

    // The pairing group's prime is RFC 5054's 3072-bit prime, byte for byte.
    void pairingPrimeIsRfc5054Prime()
    {
        const QByteArray rfc5054Prime = hex("FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B"
                                            "139B22514A08798E3404DDEF9519B3CD3A"
                                            "431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5C"
                                            "B6F406B7EDEE386BFB5A899FA5AE9F2411"
                                            "7C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F83"
                                            "655D23DCA3AD961C62F356208552BB9ED5"
                                            "29077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3BE39E772C180E86"
                                            "039B2783A2EC07A28FB5C55DF06F4C52C9"
                                            "DE2BCBF6955817183995497CEA956AE515D2261898FA051015728E5A8AAAC42DAD33170D04"
                                            "507A33A85521ABDF1CBA64ECFB850458DB"
                                            "EF0A8AEA71575D060C7DB3970F85A6E1E4C7ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2"
                                            "261AD2EE6BF12FFA06D98A0864D8760273"
                                            "3EC86A64521F2B18177B200CBBE117577A615D6C770988C0BAD946E208E24FA074E5AB3143"
                                            "DB5BFCE0FD108E4B82D120A93AD2CAFFFF"
                                            "FFFFFFFFFFFF");
        // OpenSSL returns a new BIGNUM holding its 3072-bit prime constant, owned here by BnPtr.
        const BnPtr prime(BN_get_rfc3526_prime_3072(nullptr));
        // 3072 bits are 384 bytes.
        QCOMPARE(rfc5054Prime.size(), 384);
        // Comparing the unpadded bytes shows the library's constant and the listed prime are the
        // same number.
        QCOMPARE(Srp6a::unpadded(prime.get()), rfc5054Prime);
    }
};

// Runs every slot under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCryptoVectors)
#include "tst_crypto_vectors.moc"
