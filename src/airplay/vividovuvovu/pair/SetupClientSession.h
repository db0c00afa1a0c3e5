#pragma once

#include "airplay/vividovuvovu/crypto/OpenSsl.h"
#include "airplay/vividovuvovu/crypto/Srp6a.h"
#include "airplay/vividovuvovu/util/Fallible.h"

#include <memory>

namespace vividovuvovu::pair {

// The SRP-6a client of pair-setup: 3072-bit group, g = 5, SHA-512, user "Pair-Setup", the PIN as
// password. Holds a, A, K, the client proof and the key that seals M5 and opens M6; every secret is
// wiped on destruction.
class SetupClientSession final
{
public:
    // Draws a and computes A and k; fails only when the random source or OpenSSL does.
    static Fallible<std::unique_ptr<SetupClientSession>> NewSetupClientSession(const QString &user, const QString &pin);
    ~SetupClientSession();

    // The SRP computation for the receiver's salt and B: u, x, S, K and the client proof.
    Failure GenerateKeys(QByteArrayView salt, QByteArrayView serverPublic);
    // Constant-time comparison with H(bytes(A) ‖ client proof ‖ K).
    bool IsServerProofValid(QByteArrayView proof) const;
    // HKDF-SHA-512 of K; sets the key that seals M5 and opens M6.
    Failure SetupEncryptionKey(QByteArrayView salt, QByteArrayView info);
    // HKDF-SHA-512 of K with any salt and info (the signing values of M5 and M6).
    Fallible<crypto::SecretBytes<32>> DeriveFromSessionKey(QByteArrayView salt, QByteArrayView info) const;

    const QByteArray &PublicKey() const { return m_publicKey; } // bytes(A)
    const QByteArray &Proof() const { return m_proof; }
    const crypto::SecretBytes<32> &EncryptionKey() const { return m_encryptionKey; }

private:
    SetupClientSession();

    crypto::Srp6a m_srp;
    QByteArray m_user;
    QByteArray m_password;
    crypto::BnPtr m_a;
    crypto::BnPtr m_clientPublic;
    crypto::BnPtr m_multiplier;
    QByteArray m_publicKey;
    crypto::SecretBytes<64> m_sessionKey; // K
    QByteArray m_proof;
    QByteArray m_expectedServerProof;
    crypto::SecretBytes<32> m_encryptionKey;
};

} // namespace vividovuvovu::pair
