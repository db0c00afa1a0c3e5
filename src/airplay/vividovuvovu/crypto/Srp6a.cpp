/*
 * Implements SRP-6a arithmetic on OpenSSL big numbers. The constructor loads N, g and the digest,
 * and prepares a Montgomery context for N that power and clientPremaster reuse for constant-time
 * exponentiation. multiplier, passwordExponent and scrambler hash byte strings into numbers that
 * feed clientPremaster, and pad gives numbers the width of N before hashing. Helpers report an
 * OpenSSL failure as an empty array or a null pointer. The constructor never fails, so callers
 * check isValid first.
 */
#include "airplay/vividovuvovu/crypto/Srp6a.h"

namespace vividovuvovu::crypto {

Srp6a::Srp6a(QByteArrayView prime, QByteArrayView generator, const char *digestName)
    : m_prime(number(prime))
    , m_generator(number(generator))
    , m_primeSize(prime.size())
    , m_digest(EVP_MD_fetch(nullptr, digestName, nullptr))
    , m_context(BN_CTX_new())
    , m_montgomery(BN_MONT_CTX_new())
{
    // A Montgomery context that cannot be set for N is dropped, so isValid reports false instead
    // of leaving a half-initialised context in use.
    if (m_prime && m_context && m_montgomery
        && BN_MONT_CTX_set(m_montgomery.get(), m_prime.get(), m_context.get()) != 1)
        m_montgomery.reset();
}

Srp6a::~Srp6a() = default;

bool Srp6a::isValid() const
{
    return m_prime && m_generator && m_digest && m_context && m_montgomery;
}

QByteArray Srp6a::hash(std::initializer_list<QByteArrayView> parts) const
{
    const MdCtxPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), m_digest.get(), nullptr) != 1)
        return {};
    for (QByteArrayView part : parts) {
        if (EVP_DigestUpdate(context.get(), part.data(), std::size_t(part.size())) != 1)
            return {};
    }
    // The output size comes from the fetched digest, for example 64 bytes for SHA512 or 20 for
    // SHA1.
    QByteArray digest(EVP_MD_get_size(m_digest.get()), Qt::Uninitialized);
    unsigned int length = 0;
    // A length mismatch is also treated as failure, so an empty result always means an error.
    if (EVP_DigestFinal_ex(context.get(), bytes(digest), &length) != 1 || int(length) != digest.size())
        return {};
    return digest;
}

QByteArray Srp6a::pad(const BIGNUM *value) const
{
    QByteArray out(m_primeSize, Qt::Uninitialized);
    // This fails when the value needs more bytes than N. With a 384-byte N, a 2-byte value becomes
    // 382 zero bytes followed by those two.
    if (BN_bn2binpad(value, bytes(out), int(out.size())) < 0)
        return {};
    return out;
}

QByteArray Srp6a::unpadded(const BIGNUM *value)
{
    // A zero value gives an empty array, because BN_num_bytes of zero is 0.
    QByteArray out(BN_num_bytes(value), Qt::Uninitialized);
    BN_bn2bin(value, bytes(out));
    return out;
}

BnPtr Srp6a::number(QByteArrayView bigEndian)
{
    return BnPtr(BN_bin2bn(bytes(bigEndian), int(bigEndian.size()), nullptr));
}

BnPtr Srp6a::multiplier() const
{
    const QByteArray digest = hash({pad(m_prime.get()), pad(m_generator.get())});
    return digest.isEmpty() ? nullptr : number(digest);
}

BnPtr Srp6a::passwordExponent(QByteArrayView salt, QByteArrayView user, QByteArrayView password) const
{
    // x = H(salt ‖ H(user ‖ ":" ‖ password)). Both digests are wiped once converted, because they
    // derive from the password.
    QByteArray inner = hash({user, ":", password});
    QByteArray digest = inner.isEmpty() ? QByteArray() : hash({salt, inner});
    BnPtr exponent = digest.isEmpty() ? nullptr : number(digest);
    cleanse(inner);
    cleanse(digest);
    return exponent;
}

BnPtr Srp6a::power(const BIGNUM *secretExponent) const
{
    // Constant-time Montgomery exponentiation with the precomputed context, because the exponent
    // is secret.
    BnPtr result(BN_new());
    if (!result
        || BN_mod_exp_mont_consttime(result.get(), m_generator.get(), secretExponent, m_prime.get(), m_context.get(),
                                     m_montgomery.get())
            != 1)
        return nullptr;
    return result;
}

BnPtr Srp6a::scrambler(const BIGNUM *clientPublic, const BIGNUM *serverPublic) const
{
    const QByteArray digest = hash({pad(clientPublic), pad(serverPublic)});
    return digest.isEmpty() ? nullptr : number(digest);
}

BnPtr Srp6a::clientPremaster(const BIGNUM *k, const BIGNUM *x, const BIGNUM *a, const BIGNUM *u,
                             const BIGNUM *serverPublic) const
{
    BN_CTX *context = m_context.get();
    const BIGNUM *prime = m_prime.get();
    const BnPtr gx = power(x);
    BnPtr base(BN_new()), exponent(BN_new()), result(BN_new());
    // base = (B + k·(N − g^x)) mod N keeps every intermediate non-negative.
    if (!gx || !base || !exponent || !result || BN_sub(base.get(), prime, gx.get()) != 1
        || BN_mod_mul(base.get(), base.get(), k, prime, context) != 1
        || BN_mod_add(base.get(), base.get(), serverPublic, prime, context) != 1
        || BN_mul(exponent.get(), u, x, context) != 1 || BN_add(exponent.get(), exponent.get(), a) != 1)
        return nullptr;
    // The exponent a + u·x is used without reduction and goes through the same constant-time
    // exponentiation as power.
    if (BN_mod_exp_mont_consttime(result.get(), base.get(), exponent.get(), prime, context, m_montgomery.get()) != 1)
        return nullptr;
    return result;
}

} // namespace vividovuvovu::crypto
