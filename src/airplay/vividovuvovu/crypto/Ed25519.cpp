/*
 * Provides Ed25519 key generation, signing and verification on raw byte strings through OpenSSL's
 * one-shot digest-sign API. A private key is 64 bytes: the 32-byte seed followed by the public
 * key. Only the seed is given to OpenSSL.
 */
#include "airplay/vividovuvovu/crypto/Ed25519.h"

namespace vividovuvovu::crypto {

namespace {

constexpr qsizetype kSeedSize = 32;
constexpr qsizetype kPublicKeySize = 32;
constexpr qsizetype kSignatureSize = 64;

PkeyPtr privateKeyFromSeed(QByteArrayView seed)
{
    return PkeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), std::size_t(seed.size())));
}

} // namespace

Fallible<Ed25519KeyPair> ED25519GenerateKey(QByteArrayView seed)
{
    using Result = Fallible<Ed25519KeyPair>;
    if (seed.size() != kSeedSize)
        return Result::failure(QStringLiteral("Invalid size of seed (%1)").arg(seed.size()));
    const PkeyPtr key = privateKeyFromSeed(seed);
    QByteArray publicKey(kPublicKeySize, Qt::Uninitialized);
    std::size_t length = std::size_t(publicKey.size());
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), bytes(publicKey), &length) != 1 || length != kPublicKeySize)
        return Result::failure(QStringLiteral("Key generation failed"));
    // The private key is seed plus public key, 64 bytes in all, the size ED25519Signature
    // requires.
    return Ed25519KeyPair{publicKey, seed.toByteArray() + publicKey};
}

Fallible<QByteArray> ED25519Signature(QByteArrayView privateKey, QByteArrayView message)
{
    using Result = Fallible<QByteArray>;
    if (privateKey.size() != kSeedSize + kPublicKeySize)
        return Result::failure(QStringLiteral("Invalid size of key (%1)").arg(privateKey.size()));
    // Only the seed is used: OpenSSL derives the public half itself, so the second 32 bytes do not
    // affect the signature.
    const PkeyPtr key = privateKeyFromSeed(privateKey.first(kSeedSize));
    const MdCtxPtr context(EVP_MD_CTX_new());
    QByteArray signature(kSignatureSize, Qt::Uninitialized);
    std::size_t length = std::size_t(signature.size());
    // The digest is null because Ed25519 hashes internally and must be signed in one call with
    // EVP_DigestSign.
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(context.get(), bytes(signature), &length, bytes(message), std::size_t(message.size())) != 1
        || length != kSignatureSize)
        return Result::failure(QStringLiteral("Signing failed"));
    return signature;
}

bool ValidateED25519Signature(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature)
{
    // Wrong-size keys or signatures are rejected without calling OpenSSL.
    if (publicKey.size() != kPublicKeySize || signature.size() != kSignatureSize)
        return false;
    const PkeyPtr key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), std::size_t(publicKey.size())));
    const MdCtxPtr context(EVP_MD_CTX_new());
    // Any set-up failure and a signature that does not verify both return false; the caller cannot
    // tell them apart.
    return key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1
        && EVP_DigestVerify(context.get(), bytes(signature), std::size_t(signature.size()), bytes(message),
                            std::size_t(message.size()))
        == 1;
}

} // namespace vividovuvovu::crypto
