/*
 * Runs the client side of SRP-6a pair-setup. NewSetupClientSession comes first: it builds the
 * 3072-bit group with g = 5 and SHA-512, computes k, and draws a until A fills the full width of
 * N. GenerateKeys then takes the receiver's salt and B, checks B and u, and computes S, K and both
 * proofs. IsServerProofValid, SetupEncryptionKey and DeriveFromSessionKey read only what
 * GenerateKeys stored, so they depend on it having succeeded.
 */
#include "airplay/vividovuvovu/pair/SetupClientSession.h"

#include "airplay/vividovuvovu/crypto/Hkdf.h"
#include "airplay/vividovuvovu/crypto/RandomSource.h"

#include <algorithm>

namespace vividovuvovu::pair {

namespace {

constexpr qsizetype kExponentSize = 32; // a < 2^256
// A SHA-512 digest is 64 bytes, so the client and server proofs both have this size.
constexpr qsizetype kProofSize = 64;
// a is drawn again while A would start with a zero byte, so that bytes(A) and PAD(A) agree; bounded
// so that a broken random source cannot loop forever.
constexpr int kMaximumDraws = 8;

QByteArray rfc5054Prime3072()
{
    // The RFC 3526 3072-bit prime comes from OpenSSL as unpadded big-endian bytes, and is empty
    // when it cannot be obtained.
    const crypto::BnPtr prime(BN_get_rfc3526_prime_3072(nullptr));
    return prime ? crypto::Srp6a::unpadded(prime.get()) : QByteArray();
}

QString computationFailed()
{
    return QStringLiteral("SRP computation failed");
}

} // namespace

SetupClientSession::SetupClientSession()
    : m_srp(rfc5054Prime3072(), QByteArray(1, '\x05'), "SHA512")
{
}

SetupClientSession::~SetupClientSession()
{
    // The PIN bytes are wiped explicitly, while the BIGNUM and SecretBytes members clear
    // themselves when destroyed.
    crypto::cleanse(m_password);
}

Fallible<std::unique_ptr<SetupClientSession>> SetupClientSession::NewSetupClientSession(const QString &user,
                                                                                        const QString &pin)
{
    using Result = Fallible<std::unique_ptr<SetupClientSession>>;
    std::unique_ptr<SetupClientSession> session(new SetupClientSession);
    session->m_user = user.toUtf8();
    session->m_password = pin.toUtf8();
    // k is computed once here and reused by every GenerateKeys call.
    if (!session->m_srp.isValid() || !(session->m_multiplier = session->m_srp.multiplier()))
        return Result::failure(computationFailed());
    // Example: if a draw gives A below 2^3064, BN_num_bytes is 383 instead of 384, so a new a is
    // drawn. After 8 short draws the last a is kept.
    for (int draw = 0; draw < kMaximumDraws; ++draw) {
        Fallible<QByteArray> random = crypto::randomBytes(kExponentSize);
        if (!random)
            return Result::failure(random.error());
        session->m_a = crypto::Srp6a::number(*random);
        // The random buffer is wiped once a has been built from it.
        crypto::cleanse(*random);
        if (!session->m_a || !(session->m_clientPublic = session->m_srp.power(session->m_a.get())))
            return Result::failure(computationFailed());
        if (BN_num_bytes(session->m_clientPublic.get()) == session->m_srp.primeSize())
            break;
    }
    session->m_publicKey = crypto::Srp6a::unpadded(session->m_clientPublic.get());
    return session;
}

Failure SetupClientSession::GenerateKeys(QByteArrayView salt, QByteArrayView serverPublic)
{
    // B is read as unsigned big-endian. It is rejected when it is 0 or not below N, before any
    // computation uses it.
    const crypto::BnPtr b = crypto::Srp6a::number(serverPublic);
    if (!b)
        return computationFailed();
    if (BN_is_zero(b.get()))
        return QStringLiteral("B == 0");
    if (BN_cmp(b.get(), m_srp.prime()) >= 0)
        return QStringLiteral("B >= modulus");
    const crypto::BnPtr u = m_srp.scrambler(m_clientPublic.get(), b.get());
    if (!u)
        return computationFailed();
    if (BN_is_zero(u.get()))
        return QStringLiteral("H(A, B) == 0");
    const crypto::BnPtr x = m_srp.passwordExponent(salt, m_user, m_password);
    const crypto::BnPtr premaster =
        x ? m_srp.clientPremaster(m_multiplier.get(), x.get(), m_a.get(), u.get(), b.get()) : nullptr;
    if (!premaster)
        return computationFailed();

    // The receivers hash the unpadded bytes(S), bytes(A) and bytes(B) here, not PAD(): kept so that
    // the proofs match theirs.
    QByteArray premasterBytes = crypto::Srp6a::unpadded(premaster.get());
    QByteArray sessionKey = m_srp.hash({premasterBytes});
    crypto::cleanse(premasterBytes);
    // M1 = H(H(N) xor H(g) ‖ H(user) ‖ salt ‖ A ‖ B ‖ K). Here H(N) hashes the padded N, and H(g)
    // hashes the single unpadded byte 5.
    QByteArray primeHash = m_srp.hash({m_srp.pad(m_srp.prime())});
    const QByteArray generatorHash = m_srp.hash({QByteArray(1, '\x05')});
    if (sessionKey.size() != qsizetype(m_sessionKey.size()) || primeHash.size() != generatorHash.size())
        return computationFailed();
    for (qsizetype i = 0; i < primeHash.size(); ++i)
        primeHash[i] = char(primeHash[i] ^ generatorHash[i]);
    // Leading zero bytes of the xor are dropped before hashing, as for an unpadded number; with no
    // zero bytes all 64 are used.
    const qsizetype leadingZeros =
        std::find_if(primeHash.cbegin(), primeHash.cend(), [](char c) { return c != 0; }) - primeHash.cbegin();
    const QByteArray serverPublicBytes = crypto::Srp6a::unpadded(b.get());
    const QByteArray proof = m_srp.hash({QByteArrayView(primeHash).sliced(leadingZeros), m_srp.hash({m_user}), salt,
                                         m_publicKey, serverPublicBytes, sessionKey});
    const QByteArray expectedServerProof = m_srp.hash({m_publicKey, proof, sessionKey});
    if (proof.isEmpty() || expectedServerProof.isEmpty()) {
        crypto::cleanse(sessionKey);
        return computationFailed();
    }
    // K and both proofs are stored only after every hash succeeded, so a failed call leaves the
    // earlier values in place.
    std::copy_n(sessionKey.constData(), sessionKey.size(), m_sessionKey.data.begin());
    crypto::cleanse(sessionKey);
    m_proof = proof;
    m_expectedServerProof = expectedServerProof;
    return std::nullopt;
}

bool SetupClientSession::IsServerProofValid(QByteArrayView proof) const
{
    // Both sizes are checked first, so an empty expected proof, as before GenerateKeys, never
    // matches.
    return proof.size() == kProofSize && m_expectedServerProof.size() == kProofSize
        && CRYPTO_memcmp(proof.data(), m_expectedServerProof.constData(), kProofSize) == 0;
}

Fallible<crypto::SecretBytes<32>> SetupClientSession::DeriveFromSessionKey(QByteArrayView salt,
                                                                           QByteArrayView info) const
{
    return crypto::Sha512(m_sessionKey.view(), salt, info);
}

Failure SetupClientSession::SetupEncryptionKey(QByteArrayView salt, QByteArrayView info)
{
    Fallible<crypto::SecretBytes<32>> key = DeriveFromSessionKey(salt, info);
    if (!key)
        return key.error();
    // The key is replaced only on success; a failed derivation keeps the previous key.
    m_encryptionKey = *key;
    return std::nullopt;
}

} // namespace vividovuvovu::pair
