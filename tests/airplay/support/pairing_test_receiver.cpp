/*
 * Plays the receiver side of pair-setup, pair-verify and the sealed control channel for tests,
 * built directly on OpenSSL. handlePairSetup and handlePairVerify decode a TLV8 body, pick a step
 * by its State item and return the encoded reply. Setup keeps the SRP salt, exponent, verifier, B
 * and session key between its steps. A successful M6 records the controller's identifier and key,
 * which verify checks later. A verified M4 derives the two control keys and resets both frame
 * counters; after that, sealFrame and openFrames add and check length-prefixed ChaCha20-Poly1305
 * frames. m_fault turns single replies into broken or malformed forms.
 */
#include "pairing_test_receiver.h"

#include <QtEndian>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace {

// Receiver-side TLV8 types.
enum : std::uint8_t {
    // Method is sent only under the MethodMFi fault. Error appears only in failure replies, with a
    // one-byte value.
    Method = 0,
    Identifier = 1,
    Salt = 2,
    PublicKey = 3,
    Proof = 4,
    EncryptedData = 5,
    State = 6,
    Error = 7,
    Signature = 10
};

// Turns any failing OpenSSL call into an exception named by what, so a broken primitive ends the
// handler instead of producing a wrong reply.
void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(what);
}

const unsigned char *u(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}
unsigned char *u(QByteArray &bytes)
{
    return reinterpret_cast<unsigned char *>(bytes.data());
}

// Bytes from OpenSSL's generator, used for salts, the SRP exponent, X25519 secrets and the
// long-term seed.
QByteArray random(int size)
{
    QByteArray bytes(size, '\0');
    check(RAND_bytes(u(bytes), size) == 1, "RAND_bytes");
    return bytes;
}

// SHA-512 of the parts joined in order, so sha512({a, b}) equals the digest of a + b. The result
// is always 64 bytes.
QByteArray sha512(const QList<QByteArray> &parts)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    check(EVP_DigestInit_ex(context.get(), EVP_sha512(), nullptr) == 1, "digest init");
    for (const QByteArray &part : parts)
        check(EVP_DigestUpdate(context.get(), part.constData(), std::size_t(part.size())) == 1, "digest update");
    QByteArray out(64, '\0');
    check(EVP_DigestFinal_ex(context.get(), u(out), nullptr) == 1, "digest final");
    return out;
}

// HMAC-SHA512 through OpenSSL's EVP_MAC interface. The final check also requires a 64-byte result.
QByteArray hmacSha512(const QByteArray &key, const QByteArray &message)
{
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), EVP_MAC_free);
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> context(EVP_MAC_CTX_new(mac.get()), EVP_MAC_CTX_free);
    char digest[] = "SHA512";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    check(EVP_MAC_init(context.get(), u(key), std::size_t(key.size()), params) == 1, "hmac init");
    check(EVP_MAC_update(context.get(), u(message), std::size_t(message.size())) == 1, "hmac update");
    QByteArray out(64, '\0');
    std::size_t length = 0;
    check(EVP_MAC_final(context.get(), u(out), &length, std::size_t(out.size())) == 1 && length == 64, "hmac final");
    return out;
}

// BIGNUM helpers for the receiver's SRP.
using Bn = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;
// Reads bytes as an unsigned big-endian integer, so leading zero bytes don't change the value.
// BN_clear_free wipes the digits when the number is freed.
Bn bn(const QByteArray &bytes)
{
    return Bn(BN_bin2bn(u(bytes), int(bytes.size()), nullptr), BN_clear_free);
}
Bn bnNew()
{
    return Bn(BN_new(), BN_clear_free);
}
// Big-endian bytes, filled on the left with zeros to the 384 bytes of the 3072-bit modulus. For
// example, the value 5 becomes 383 zero bytes followed by 0x05.
QByteArray padded(const BIGNUM *value)
{
    QByteArray out(384, '\0');
    BN_bn2binpad(value, u(out), 384);
    return out;
}
// Minimal big-endian bytes with no leading zeros. The SRP key and proofs hash these forms, while u
// and k hash the padded ones.
QByteArray plain(const BIGNUM *value)
{
    QByteArray out(BN_num_bytes(value), '\0');
    BN_bn2bin(value, u(out));
    return out;
}

// The modulus N is OpenSSL's 3072-bit prime, rebuilt on each call and returned padded.
QByteArray prime3072()
{
    Bn prime(BN_get_rfc3526_prime_3072(nullptr), BN_clear_free);
    return padded(prime.get());
}

// Computes base^exponent mod N. Inputs are read as plain integers, and the result is padded to 384
// bytes.
QByteArray modExp(const QByteArray &base, const QByteArray &exponent)
{
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_new(), BN_CTX_free);
    Bn result = bnNew();
    check(BN_mod_exp(result.get(), bn(base).get(), bn(exponent).get(), bn(prime3072()).get(), context.get()) == 1,
          "mod exp");
    return padded(result.get());
}

// The SRP private value x = H(salt | H("Pair-Setup" ":" pin)), with the fixed text Pair-Setup in
// the username's place.
QByteArray passwordExponent(const QByteArray &salt, const QString &pin)
{
    return sha512({salt, sha512({"Pair-Setup", ":", pin.toUtf8()})});
}

// The SRP multiplier k = H(N | PAD(g)), with generator 5 padded to 384 bytes.
QByteArray multiplier()
{
    return sha512({prime3072(), padded(bn(QByteArray(1, 5)).get())});
}

// Returns the ciphertext followed by the 16-byte tag, so the output is 16 bytes longer than the
// plaintext. An empty AAD or plaintext skips its update call, so an empty plaintext yields only
// the tag.
QByteArray chachaSeal(const QByteArray &key, const QByteArray &nonce12, const QByteArray &plaintext,
                      const QByteArray &aad)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray out(plaintext.size() + 16, '\0');
    int length = 0;
    check(EVP_EncryptInit_ex(c.get(), EVP_chacha20_poly1305(), nullptr, u(key), u(nonce12)) == 1, "seal init");
    check(aad.isEmpty() || EVP_EncryptUpdate(c.get(), nullptr, &length, u(aad), int(aad.size())) == 1, "aad");
    check(plaintext.isEmpty() || EVP_EncryptUpdate(c.get(), u(out), &length, u(plaintext), int(plaintext.size())) == 1,
          "seal");
    check(EVP_EncryptFinal_ex(c.get(), u(out) + plaintext.size(), &length) == 1, "seal final");
    check(EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_AEAD_GET_TAG, 16, u(out) + plaintext.size()) == 1, "tag");
    return out;
}

// Splits off the last 16 bytes as the tag. An input that is too short, or a tag that does not
// match, returns nullopt; setup failures throw through check.
std::optional<QByteArray> chachaOpen(const QByteArray &key, const QByteArray &nonce12, const QByteArray &sealed,
                                     const QByteArray &aad)
{
    if (sealed.size() < 16)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const qsizetype length = sealed.size() - 16;
    QByteArray out(length, '\0');
    QByteArray tag = sealed.right(16);
    int written = 0;
    check(EVP_DecryptInit_ex(c.get(), EVP_chacha20_poly1305(), nullptr, u(key), u(nonce12)) == 1, "open init");
    check(aad.isEmpty() || EVP_DecryptUpdate(c.get(), nullptr, &written, u(aad), int(aad.size())) == 1, "aad");
    check(length == 0 || EVP_DecryptUpdate(c.get(), u(out), &written, u(sealed), int(length)) == 1, "open");
    check(EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_AEAD_SET_TAG, 16, u(tag)) == 1, "set tag");
    if (EVP_DecryptFinal_ex(c.get(), nullptr, &written) != 1)
        return std::nullopt;
    return out;
}

// Four zero bytes then the label, which makes a 12-byte nonce for an 8-character label such as
// "PS-Msg05".
QByteArray messageNonce(const char *text)
{
    return QByteArray(4, '\0') + QByteArray(text);
}

// Four zero bytes then the counter as 8 little-endian bytes. For example, counter 1 gives 00 00 00
// 00 01 00 00 00 00 00 00 00.
QByteArray counterNonce(std::uint64_t counter)
{
    QByteArray nonce(12, '\0');
    qToLittleEndian(counter, nonce.data() + 4);
    return nonce;
}

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The same seed always gives the same public key, so m_longTermSeed alone stands for the
// receiver's long-term key pair.
QByteArray ed25519PublicKey(const QByteArray &seed)
{
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, u(seed), 32), EVP_PKEY_free);
    QByteArray out(32, '\0');
    std::size_t length = 32;
    check(key && EVP_PKEY_get_raw_public_key(key.get(), u(out), &length) == 1, "ed25519 public");
    return out;
}

QByteArray ed25519Sign(const QByteArray &seed, const QByteArray &message)
{
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, u(seed), 32), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> c(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    QByteArray out(64, '\0');
    std::size_t length = 64;
    check(EVP_DigestSignInit(c.get(), nullptr, nullptr, nullptr, key.get()) == 1
              && EVP_DigestSign(c.get(), u(out), &length, u(message), std::size_t(message.size())) == 1,
          "ed25519 sign");
    return out;
}

// Wrong lengths fail before OpenSSL is asked, so a truncated key or signature counts as a bad
// signature rather than throwing.
bool ed25519Verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, u(publicKey), 32), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> c(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return key && EVP_DigestVerifyInit(c.get(), nullptr, nullptr, nullptr, key.get()) == 1
        && EVP_DigestVerify(c.get(), u(signature), 64, u(message), std::size_t(message.size())) == 1;
}

QByteArray x25519Public(const QByteArray &secret)
{
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u(secret), 32), EVP_PKEY_free);
    QByteArray out(32, '\0');
    std::size_t length = 32;
    check(key && EVP_PKEY_get_raw_public_key(key.get(), u(out), &length) == 1, "x25519 public");
    return out;
}

// A key that will not load, such as a peer key that is not 32 bytes, returns nullopt instead of
// throwing, so verifyM2 can answer with an error item.
std::optional<QByteArray> x25519Shared(const QByteArray &secret, const QByteArray &peerPublic)
{
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u(secret), 32), EVP_PKEY_free);
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u(peerPublic), std::size_t(peerPublic.size())),
              EVP_PKEY_free);
    if (!key || !peer)
        return std::nullopt;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> c(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                  EVP_PKEY_CTX_free);
    QByteArray out(32, '\0');
    std::size_t length = 32;
    if (EVP_PKEY_derive_init(c.get()) != 1 || EVP_PKEY_derive_set_peer(c.get(), peer.get()) != 1
        || EVP_PKEY_derive(c.get(), u(out), &length) != 1)
        return std::nullopt;
    return out;
}

// Receiver-side TLV8: decode to a list, join a type's values, encode with 255-byte pieces.
std::optional<QList<std::pair<std::uint8_t, QByteArray>>> decode(const QByteArray &bytes)
{
    QList<std::pair<std::uint8_t, QByteArray>> items;
    // Each item is a type byte, a length byte and the value; for example, 06 01 03 decodes to one
    // State item with value 03. A header or value that runs past the end rejects the whole body.
    for (qsizetype i = 0; i < bytes.size();) {
        if (i + 2 > bytes.size())
            return std::nullopt;
        const auto type = std::uint8_t(bytes[i]);
        const auto length = qsizetype(std::uint8_t(bytes[i + 1]));
        if (i + 2 + length > bytes.size())
            return std::nullopt;
        items.append({type, bytes.mid(i + 2, length)});
        i += 2 + length;
    }
    return items;
}

// Concatenates every value of the type in order, which reassembles values that encode split into
// 255-byte pieces. A missing type gives an empty array.
QByteArray joined(const QList<std::pair<std::uint8_t, QByteArray>> &items, std::uint8_t type)
{
    QByteArray value;
    for (const auto &[itemType, itemValue] : items) {
        if (itemType == type)
            value += itemValue;
    }
    return value;
}

} // namespace

// Each receiver makes its own random long-term Ed25519 key, so pairings recorded by one instance
// never carry over to another.
PairingTestReceiver::PairingTestReceiver(QString pin, QByteArray identifier)
    : m_pin(std::move(pin))
    , m_identifier(std::move(identifier))
    , m_longTermSeed(random(32))
    , m_longTermPublicKey(ed25519PublicKey(m_longTermSeed))
{
}

PairingTestReceiver::~PairingTestReceiver() = default;

// Fixed values replace the random salt and server exponent in later M2 replies. An empty one
// leaves that value random.
void PairingTestReceiver::setFixedSaltAndExponent(QByteArray salt, QByteArray serverExponent)
{
    m_fixedSalt = std::move(salt);
    m_fixedExponent = std::move(serverExponent);
}

QByteArray PairingTestReceiver::encode(const Items &items) const
{
    Items all = items;
    // The extra Method item goes first, before every real item.
    if (m_fault == Fault::MethodMFi)
        all.prepend({Method, QByteArray(1, 1)});
    QByteArray out;
    for (const auto &[type, value] : all) {
        qsizetype offset = 0;
        // A value longer than 255 bytes goes out as several items of the same type. For 300 bytes:
        // a 255-byte item, then at offset 255 a 45-byte item, and offset 510 ends the loop. The
        // do-while still writes an empty value as its type and a zero length.
        do {
            const QByteArray piece = value.mid(offset, 255);
            out += char(type);
            out += char(piece.size());
            out += piece;
            offset += 255;
        } while (offset < value.size());
    }
    return out;
}

QByteArray PairingTestReceiver::handlePairSetup(const QByteArray &requestBody)
{
    const auto request = decode(requestBody);
    // A body that does not decode gets a State 2 reply with an error item.
    if (!request)
        return encode({{State, QByteArray(1, 2)}, {Error, QByteArray(1, 1)}});
    // Appending a zero byte keeps at(0) valid when State is missing, so a missing State reads as 0
    // and falls to the error reply. A State with several bytes is decided by its first byte.
    switch (joined(*request, State).append('\0').at(0)) {
    case 1:
        return setupM2();
    case 3:
        return setupM4(*request);
    case 5:
        return setupM6(*request);
    default:
        return encode({{State, QByteArray(1, 2)}, {Error, QByteArray(1, 1)}});
    }
}

QByteArray PairingTestReceiver::setupM2()
{
    if (m_fault == Fault::ErrorAtSetupM2)
        return encode({{State, QByteArray(1, 2)}, {Error, QByteArray(1, 2)}, {Salt, QByteArray(3, 'x')}});
    if (m_fault == Fault::SetupM4BeforeM2)
        return encode({{State, QByteArray(1, 4)}, {Proof, QByteArray(64, 'p')}});
    // Each M1 starts over with a new salt and exponent unless fixed ones were set, so a repeated
    // M1 replaces the earlier SRP state.
    m_salt = m_fixedSalt.isEmpty() ? random(16) : m_fixedSalt;
    m_serverExponent = m_fixedExponent.isEmpty() ? random(32) : m_fixedExponent;
    // The verifier v = g^x mod N, with generator 5.
    m_verifier = modExp(QByteArray(1, 5), passwordExponent(m_salt, m_pin));
    // B = (k·v + g^b) mod N, sent as 384 bytes.
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_new(), BN_CTX_free);
    Bn b = bnNew();
    Bn kv = bnNew();
    check(BN_mod_mul(kv.get(), bn(multiplier()).get(), bn(m_verifier).get(), bn(prime3072()).get(), context.get()) == 1
              && BN_mod_add(b.get(), kv.get(), bn(modExp(QByteArray(1, 5), m_serverExponent)).get(),
                            bn(prime3072()).get(), context.get())
                  == 1,
          "B");
    // m_serverPublic keeps the true B. The fault cases below alter only the copies that are sent,
    // so M4 still computes with the real value.
    m_serverPublic = padded(b.get());
    QByteArray salt = m_salt;
    QByteArray serverPublic = m_serverPublic;
    // ShortSalt drops the last byte of both the salt and B.
    if (m_fault == Fault::ShortSalt) {
        salt.chop(1);
        serverPublic.chop(1);
    } else if (m_fault == Fault::ZeroB) {
        serverPublic.fill('\0');
    } else if (m_fault == Fault::BEqualsN) {
        serverPublic = prime3072();
    }
    return encode({{State, QByteArray(1, 2)}, {Salt, salt}, {PublicKey, serverPublic}});
}

QByteArray PairingTestReceiver::setupM4(const Items &request)
{
    const QByteArray failed = encode({{State, QByteArray(1, 4)}, {Error, QByteArray(1, 2)}});
    // M4 needs a B from an earlier M2 on this receiver; without one, or under the fault, the State
    // 4 error reply goes out.
    if (m_fault == Fault::ErrorAtSetupM4 || m_serverPublic.isEmpty())
        return failed;
    const QByteArray clientPublic = joined(request, PublicKey);
    const QByteArray clientProof = joined(request, Proof);
    // An A wider than 384 bytes would not fit the padded form hashed into u.
    if (clientPublic.isEmpty() || clientPublic.size() > 384)
        return failed;
    // S = (A · v^u)^b mod N, with u over the padded forms and K, the proofs over the unpadded ones.
    const QByteArray scrambler = sha512({padded(bn(clientPublic).get()), m_serverPublic});
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_new(), BN_CTX_free);
    Bn base = bnNew();
    // Computes A·v^u mod N, where the 64-byte hash u is read as the exponent.
    check(BN_mod_mul(base.get(), bn(clientPublic).get(), bn(modExp(m_verifier, scrambler)).get(), bn(prime3072()).get(),
                     context.get())
              == 1,
          "A v^u");
    const QByteArray premaster = modExp(padded(base.get()), m_serverExponent);
    // K hashes S with its leading zero bytes removed, so an S that starts with zeros hashes fewer
    // than 384 bytes.
    const QByteArray sessionKey = sha512({plain(bn(premaster).get())});
    // Builds H(N) xor H(g) byte by byte over the two 64-byte digests. Its unpadded form is hashed
    // next, so any leading zero bytes of the xor drop out.
    QByteArray hashXor = sha512({prime3072()});
    const QByteArray generatorHash = sha512({QByteArray(1, 5)});
    for (int i = 0; i < 64; ++i)
        hashXor[i] = char(hashXor[i] ^ generatorHash[i]);
    // The client's proof M1 = H(H(N) xor H(g) | H("Pair-Setup") | s | A | B | K), with A and B
    // unpadded here.
    const QByteArray expected = sha512({plain(bn(hashXor).get()), sha512({"Pair-Setup"}), m_salt,
                                        plain(bn(clientPublic).get()), plain(bn(m_serverPublic).get()), sessionKey});
    // A proof of any length other than 64 fails before the constant-time comparison.
    if (clientProof.size() != 64 || CRYPTO_memcmp(expected.constData(), clientProof.constData(), 64) != 0)
        return failed;
    // The session key is kept only after a matching proof, and M5 is refused until it is set.
    m_sessionKey = sessionKey;
    // The server's proof is H(A | M1 | K). WrongSetupProof flips the lowest bit of its first byte.
    QByteArray serverProof = sha512({plain(bn(clientPublic).get()), clientProof, sessionKey});
    if (m_fault == Fault::WrongSetupProof)
        serverProof[0] = char(serverProof[0] ^ 1);
    return encode({{State, QByteArray(1, 4)}, {Proof, serverProof}});
}

QByteArray PairingTestReceiver::setupM6(const Items &request)
{
    const QByteArray failed = encode({{State, QByteArray(1, 6)}, {Error, QByteArray(1, 2)}});
    if (m_fault == Fault::ErrorAtSetupM6 || m_sessionKey.isEmpty())
        return failed;
    // This key opens M5 and seals M6, each with its own message nonce.
    const QByteArray key = hkdfSha512(m_sessionKey, "Pair-Setup-Encrypt-Salt", "Pair-Setup-Encrypt-Info");
    const auto plaintext = chachaOpen(key, messageNonce("PS-Msg05"), joined(request, EncryptedData), {});
    const auto subItems = plaintext ? decode(*plaintext) : std::nullopt;
    // A failed open and an undecodable plaintext both end in the State 6 error reply.
    if (!subItems)
        return failed;
    const QByteArray controllerId = joined(*subItems, Identifier);
    const QByteArray controllerKey = joined(*subItems, PublicKey);
    const QByteArray controllerX =
        hkdfSha512(m_sessionKey, "Pair-Setup-Controller-Sign-Salt", "Pair-Setup-Controller-Sign-Info");
    // The controller's signature covers its derived X, its identifier and its long-term key, in
    // that order. If it fails, nothing is stored.
    if (!ed25519Verify(controllerKey, controllerX + controllerId + controllerKey, joined(*subItems, Signature)))
        return failed;
    // Stored by identifier for verifyM4. Pairing again with the same identifier replaces the key.
    m_controllers.insert(controllerId, controllerKey);

    QByteArray ownKey = m_longTermPublicKey;
    // The key is shortened before signing, so the signature matches what is sent and only the
    // key's length is off.
    if (m_fault == Fault::ShortM6Key)
        ownKey.chop(1);
    const QByteArray accessoryX =
        hkdfSha512(m_sessionKey, "Pair-Setup-Accessory-Sign-Salt", "Pair-Setup-Accessory-Sign-Info");
    QByteArray signature = ed25519Sign(m_longTermSeed, accessoryX + m_identifier + ownKey);
    // Flips one bit inside the signature while the sealed box stays valid, so only the signature
    // check can catch it.
    if (m_fault == Fault::BadM6Signature)
        signature[10] = char(signature[10] ^ 0x20);
    Items sub;
    if (m_fault != Fault::M6WithoutIdentifier)
        sub.append({Identifier, m_identifier});
    if (m_fault != Fault::M6WithoutPublicKey)
        sub.append({PublicKey, ownKey});
    sub.append({Signature, signature});
    QByteArray sealed = chachaSeal(key, messageNonce("PS-Msg06"), encode(sub), {});
    // The last byte lies in the 16-byte tag, so the whole sealed box fails to open.
    if (m_fault == Fault::DamagedM6Tag)
        sealed[sealed.size() - 1] = char(sealed[sealed.size() - 1] ^ 1);
    return encode({{State, QByteArray(1, 6)}, {EncryptedData, sealed}});
}

QByteArray PairingTestReceiver::handlePairVerify(const QByteArray &requestBody)
{
    const auto request = decode(requestBody);
    if (!request)
        return encode({{State, QByteArray(1, 2)}, {Error, QByteArray(1, 1)}});
    switch (joined(*request, State).append('\0').at(0)) {
    case 1:
        return verifyM2(*request);
    case 3:
        return verifyM4(*request);
    default:
        return encode({{State, QByteArray(1, 2)}, {Error, QByteArray(1, 1)}});
    }
}

QByteArray PairingTestReceiver::verifyM2(const Items &request)
{
    // A new verify clears any earlier verified state at once, even if this step then fails.
    m_verified = false;
    if (m_fault == Fault::VerifyM4BeforeM2)
        return encode({{State, QByteArray(1, 4)}});
    // The controller's ephemeral X25519 key. A malformed one makes x25519Shared fail, and the
    // reply carries an error.
    m_controllerVerifyPublic = joined(request, PublicKey);
    m_verifySecret = random(32);
    m_verifyPublic = x25519Public(m_verifySecret);
    const auto shared = x25519Shared(m_verifySecret, m_controllerVerifyPublic);
    if (!shared)
        return encode({{State, QByteArray(1, 2)}, {Error, QByteArray(1, 2)}});
    m_sharedSecret = *shared;
    // ForeignVerifySigningKey signs with a random seed, so the signature cannot verify under the
    // long-term key sent in M6.
    const QByteArray signingSeed = m_fault == Fault::ForeignVerifySigningKey ? random(32) : m_longTermSeed;
    // The receiver signs its ephemeral key, its identifier and the controller's ephemeral key, in
    // that order.
    const QByteArray signature = ed25519Sign(signingSeed, m_verifyPublic + m_identifier + m_controllerVerifyPublic);
    const QByteArray key = hkdfSha512(m_sharedSecret, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info");
    const QByteArray sealed =
        chachaSeal(key, messageNonce("PV-Msg02"), encode({{Identifier, m_identifier}, {Signature, signature}}), {});
    // Only the sent copy is cut to 31 bytes; the shared secret and the signature already used the
    // full key.
    const QByteArray sentPublic = m_fault == Fault::ShortVerifyKey ? m_verifyPublic.left(31) : m_verifyPublic;
    return encode({{State, QByteArray(1, 2)}, {PublicKey, sentPublic}, {EncryptedData, sealed}});
}

QByteArray PairingTestReceiver::verifyM4(const Items &request)
{
    const QByteArray failed = encode({{State, QByteArray(1, 4)}, {Error, QByteArray(1, 2)}});
    // M3 needs the shared secret from an earlier M2.
    if (m_fault == Fault::ErrorAtVerifyM4 || m_sharedSecret.isEmpty())
        return failed;
    const QByteArray key = hkdfSha512(m_sharedSecret, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info");
    const auto plaintext = chachaOpen(key, messageNonce("PV-Msg03"), joined(request, EncryptedData), {});
    const auto subItems = plaintext ? decode(*plaintext) : std::nullopt;
    if (!subItems)
        return failed;
    const QByteArray controllerId = joined(*subItems, Identifier);
    // An unknown controller gets Error 2, as receivers answer.
    if (!m_controllers.contains(controllerId)
        || !ed25519Verify(m_controllers.value(controllerId), m_controllerVerifyPublic + controllerId + m_verifyPublic,
                          joined(*subItems, Signature)))
        return failed;
    // The control keys come from the pair-verify shared secret, and the reply carries only State
    // 4.
    startSession(m_sharedSecret);
    return encode({{State, QByteArray(1, 4)}});
}

void PairingTestReceiver::startSession(const QByteArray &sharedSecret)
{
    // Sealing uses the key named Read and opening the one named Write, so each direction has its
    // own key as well as its own counter.
    m_sealKey = hkdfSha512(sharedSecret, "Control-Salt", "Control-Read-Encryption-Key");
    m_openKey = hkdfSha512(sharedSecret, "Control-Salt", "Control-Write-Encryption-Key");
    // Both counters restart at 0 for each verified session, so the first frame in each direction
    // uses counter 0.
    m_sealCount = 0;
    m_openCount = 0;
    m_verified = true;
}

QByteArray PairingTestReceiver::sealFrame(const QByteArray &block, bool damageTag)
{
    // The 2-byte little-endian block length is both the frame's prefix and its AAD, so a changed
    // length fails the tag.
    QByteArray length(2, '\0');
    qToLittleEndian(std::uint16_t(block.size()), length.data());
    // A 1024-byte block makes a 1042-byte frame: 2 length bytes, 1024 ciphertext bytes and 16 tag
    // bytes. The counter advances even for a damaged frame.
    QByteArray sealed = chachaSeal(m_sealKey, counterNonce(m_sealCount++), block, length);
    if (damageTag)
        sealed[sealed.size() - 1] = char(sealed[sealed.size() - 1] ^ 0x80);
    return length + sealed;
}

QByteArray PairingTestReceiver::sealMessage(const QByteArray &plaintext)
{
    QByteArray frames;
    // For example, 2500 bytes become blocks of 1024, 1024 and 452 with consecutive counters. An
    // empty plaintext gives no frames at all.
    for (qsizetype offset = 0; offset < plaintext.size(); offset += 1024)
        frames += sealFrame(plaintext.mid(offset, 1024), false);
    return frames;
}

QByteArray PairingTestReceiver::sealEmptyFrame()
{
    // A zero length followed by only a 16-byte tag, which sealMessage never produces.
    return sealFrame({}, false);
}

QByteArray PairingTestReceiver::sealDamagedFrame(const QByteArray &plaintext)
{
    return sealFrame(plaintext, true);
}

QByteArray PairingTestReceiver::oversizeFrameHeader()
{
    // One more than the 1024-byte block limit that sealMessage and openFrames keep; it carries no
    // sealed bytes.
    return QByteArray::fromHex("0104"); // 1025, little-endian
}

std::optional<QList<QByteArray>> PairingTestReceiver::openFrames(const QByteArray &frames)
{
    QList<QByteArray> blocks;
    for (qsizetype offset = 0; offset < frames.size();) {
        // A truncated header, an oversize length, a short body or a failed tag discards every
        // block of the input.
        if (offset + 2 > frames.size())
            return std::nullopt;
        const QByteArray length = frames.mid(offset, 2);
        const qsizetype size = qFromLittleEndian<std::uint16_t>(length.constData());
        if (size > 1024 || offset + 2 + size + 16 > frames.size())
            return std::nullopt;
        // Each frame takes the next open counter, so frames open only in the order they were
        // sealed.
        const auto block =
            chachaOpen(m_openKey, counterNonce(m_openCount++), frames.mid(offset + 2, size + 16), length);
        if (!block)
            return std::nullopt;
        blocks.append(*block);
        offset += 2 + size + 16;
    }
    return blocks;
}

QByteArray PairingTestReceiver::hkdfSha512(const QByteArray &key, const QByteArray &salt, const QByteArray &info)
{
    // Extract with the salt (zeros when empty), then the first block of expand is all that 32 bytes need.
    const QByteArray pseudoRandomKey = hmacSha512(salt.isEmpty() ? QByteArray(64, '\0') : salt, key);
    // Only the first expand block is computed: T(1) = HMAC(PRK, info | 0x01), whose 64 bytes cover
    // the 32 needed.
    return hmacSha512(pseudoRandomKey, info + char(1)).left(32);
}
