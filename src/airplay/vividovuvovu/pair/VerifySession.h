#pragma once

#include "airplay/vividovuvovu/crypto/Curve25519.h"

#include <memory>

namespace vividovuvovu::pair {

// The X25519 exchange of pair-verify: this side's key pair for one exchange, the shared secret with
// the receiver's key and the key that opens M2 and seals M3. Secrets are wiped on destruction.
class VerifySession final
{
public:
    static Fallible<std::unique_ptr<VerifySession>> NewVerifySession();

    Failure GenerateSharedKeyWithOtherPublicKey(QByteArrayView otherPublicKey);
    Failure SetupEncryptionKey(QByteArrayView salt, QByteArrayView info);

    const QByteArray &PublicKey() const { return m_publicKey; }
    const crypto::SecretBytes<32> &SharedKey() const { return m_sharedKey; }
    const crypto::SecretBytes<32> &EncryptionKey() const { return m_encryptionKey; }

private:
    VerifySession() = default;

    QByteArray m_otherPublicKey;
    QByteArray m_publicKey;
    crypto::X25519PrivateKey m_privateKey;
    crypto::SecretBytes<32> m_sharedKey;
    crypto::SecretBytes<32> m_encryptionKey;
};

} // namespace vividovuvovu::pair
