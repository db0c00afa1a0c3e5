#pragma once

#include "airplay/vividovuvovu/crypto/OpenSsl.h"

#include <initializer_list>

namespace vividovuvovu::crypto {

// The arithmetic of SRP-6a (RFC 5054 notation), for any group and digest, so that published vectors
// of other groups run through the same code as pairing. Functions return null when OpenSSL fails.
class Srp6a final
{
public:
    // `prime` and `generator` are big-endian; the digest is fetched by name ("SHA512", "SHA1").
    Srp6a(QByteArrayView prime, QByteArrayView generator, const char *digestName);
    ~Srp6a();
    Srp6a(const Srp6a &) = delete;
    Srp6a &operator=(const Srp6a &) = delete;

    bool isValid() const;
    const BIGNUM *prime() const { return m_prime.get(); }
    qsizetype primeSize() const { return m_primeSize; }

    QByteArray hash(std::initializer_list<QByteArrayView> parts) const;
    // v left-padded with zero bytes to the size of N.
    QByteArray pad(const BIGNUM *value) const;
    // v without leading zero bytes.
    static QByteArray unpadded(const BIGNUM *value);
    static BnPtr number(QByteArrayView bigEndian);

    BnPtr multiplier() const; // k = H(N ‖ PAD(g))
    BnPtr passwordExponent(QByteArrayView salt, QByteArrayView user, QByteArrayView password) const; // x
    BnPtr power(const BIGNUM *secretExponent) const;                                                 // g^e mod N
    BnPtr scrambler(const BIGNUM *clientPublic, const BIGNUM *serverPublic) const; // u = H(PAD(A) ‖ PAD(B))
    // S = (B − k·g^x)^(a + u·x) mod N
    BnPtr clientPremaster(const BIGNUM *k, const BIGNUM *x, const BIGNUM *a, const BIGNUM *u,
                          const BIGNUM *serverPublic) const;

private:
    BnPtr m_prime;
    BnPtr m_generator;
    qsizetype m_primeSize = 0;
    MdPtr m_digest;
    BnCtxPtr m_context;
    BnMontCtxPtr m_montgomery;
};

} // namespace vividovuvovu::crypto
