/*
 * Provides X25519 through OpenSSL raw keys. A private key is 32 bytes from the secure random
 * source. The public key and the shared secret are computed by rebuilding an EVP_PKEY from those
 * raw bytes on each call. Every failure comes back as text in a Fallible.
 */
#include "airplay/vividovuvovu/crypto/Curve25519.h"

#include "airplay/vividovuvovu/crypto/RandomSource.h"

#include <openssl/err.h>

#include <algorithm>

namespace vividovuvovu::crypto {

namespace {

constexpr std::size_t kKeySize = 32;

// Returns null when OpenSSL cannot build the key, and callers test for that.
PkeyPtr privatePkey(const X25519PrivateKey &privateKey)
{
    return PkeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data.data(), kKeySize));
}

} // namespace

Fallible<X25519PrivateKey> GeneratePrivateKey()
{
    Fallible<QByteArray> random = randomBytes(kKeySize);
    if (!random)
        return Fallible<X25519PrivateKey>::failure(random.error());
    X25519PrivateKey key;
    std::copy_n(random->constData(), kKeySize, key.data.begin());
    // The temporary copy is wiped, so the random bytes remain only in key.
    cleanse(*random);
    return key;
}

Fallible<QByteArray> PublicKey(const X25519PrivateKey &privateKey)
{
    const PkeyPtr key = privatePkey(privateKey);
    QByteArray publicKey(qsizetype(kKeySize), Qt::Uninitialized);
    std::size_t length = kKeySize;
    // Any failure, including a length other than 32, gives the same message.
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), bytes(publicKey), &length) != 1 || length != kKeySize)
        return Fallible<QByteArray>::failure(QStringLiteral("Key generation failed"));
    return publicKey;
}

Fallible<SecretBytes<32>> SharedSecret(const X25519PrivateKey &privateKey, QByteArrayView otherPublicKey)
{
    using Result = Fallible<SecretBytes<32>>;
    const PkeyPtr key = privatePkey(privateKey);
    // Raw X25519 keys must be 32 bytes, so a peer key of another length yields null and is refused
    // below.
    const PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(otherPublicKey),
                                                   std::size_t(otherPublicKey.size())));
    if (!key || !peer)
        return Result::failure(QStringLiteral("Invalid server public key"));
    const PkeyCtxPtr context(EVP_PKEY_CTX_new(key.get(), nullptr));
    // The secret is written straight into SecretBytes, so it never passes through an ordinary
    // buffer.
    SecretBytes<32> secret;
    std::size_t length = kKeySize;
    // OpenSSL refuses the all-zero result of a small-order peer key here; that refusal is kept.
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 || EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1
        || EVP_PKEY_derive(context.get(), secret.out(), &length) != 1 || length != kKeySize) {
        ERR_clear_error(); // peer bytes caused this; leave no stale entry for the next OpenSSL user
        return Result::failure(QStringLiteral("Invalid server public key"));
    }
    return secret;
}

} // namespace vividovuvovu::crypto
