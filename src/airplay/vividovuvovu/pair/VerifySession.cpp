/*
 * Sets up one X25519 exchange for pair-verify. NewVerifySession draws a private key and derives
 * its public key. GenerateSharedKeyWithOtherPublicKey computes the shared secret with the
 * receiver's key, and SetupEncryptionKey runs HKDF-SHA-512 over that secret. Each step stores its
 * result only on success and builds on the previous one, so the calls run in that order.
 */
#include "airplay/vividovuvovu/pair/VerifySession.h"

#include "airplay/vividovuvovu/crypto/Hkdf.h"

namespace vividovuvovu::pair {

Fallible<std::unique_ptr<VerifySession>> VerifySession::NewVerifySession()
{
    using Result = Fallible<std::unique_ptr<VerifySession>>;
    Fallible<crypto::X25519PrivateKey> privateKey = crypto::GeneratePrivateKey();
    if (!privateKey)
        return Result::failure(privateKey.error());
    Fallible<QByteArray> publicKey = crypto::PublicKey(*privateKey);
    if (!publicKey)
        return Result::failure(publicKey.error());
    // The session is allocated only after both keys exist, so a failure never returns a partial
    // object.
    std::unique_ptr<VerifySession> session(new VerifySession);
    session->m_privateKey = *privateKey;
    session->m_publicKey = *publicKey;
    return session;
}

Failure VerifySession::GenerateSharedKeyWithOtherPublicKey(QByteArrayView otherPublicKey)
{
    Fallible<crypto::SecretBytes<32>> shared = crypto::SharedSecret(m_privateKey, otherPublicKey);
    if (!shared)
        return shared.error();
    // The receiver's key and the secret are both stored only when the exchange succeeded, so they
    // stay consistent.
    m_otherPublicKey = otherPublicKey.toByteArray();
    m_sharedKey = *shared;
    return std::nullopt;
}

Failure VerifySession::SetupEncryptionKey(QByteArrayView salt, QByteArrayView info)
{
    Fallible<crypto::SecretBytes<32>> key = crypto::Sha512(m_sharedKey.view(), salt, info);
    if (!key)
        return key.error();
    m_encryptionKey = *key;
    return std::nullopt;
}

} // namespace vividovuvovu::pair
