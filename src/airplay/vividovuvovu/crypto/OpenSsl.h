#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <array>
#include <cstdint>
#include <memory>

namespace vividovuvovu::crypto {

template <auto FreeFunction>
struct OpenSslDeleter
{
    template <typename T>
    void operator()(T *object) const
    {
        FreeFunction(object);
    }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter<EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX_free>>;
using MdPtr = std::unique_ptr<EVP_MD, OpenSslDeleter<EVP_MD_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OpenSslDeleter<EVP_CIPHER_CTX_free>>;
using KdfPtr = std::unique_ptr<EVP_KDF, OpenSslDeleter<EVP_KDF_free>>;
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, OpenSslDeleter<EVP_KDF_CTX_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, OpenSslDeleter<BN_CTX_free>>;
using BnMontCtxPtr = std::unique_ptr<BN_MONT_CTX, OpenSslDeleter<BN_MONT_CTX_free>>;
// Every number may hold a secret (a, x, S), so all are cleared when freed.
using BnPtr = std::unique_ptr<BIGNUM, OpenSslDeleter<BN_clear_free>>;

inline const unsigned char *bytes(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char *>(view.data());
}

inline unsigned char *bytes(QByteArray &array)
{
    return reinterpret_cast<unsigned char *>(array.data());
}

// Fixed-size key material that is wiped when it goes away.
template <std::size_t N>
struct SecretBytes final
{
    std::array<std::uint8_t, N> data{};

    SecretBytes() = default;
    SecretBytes(const SecretBytes &) = default;
    SecretBytes &operator=(const SecretBytes &) = default;
    ~SecretBytes() { OPENSSL_cleanse(data.data(), N); }

    static constexpr std::size_t size() { return N; }
    QByteArrayView view() const { return QByteArrayView(data.data(), qsizetype(N)); }
    unsigned char *out() { return data.data(); }
};

// Wipes a byte array that held a secret, once it is no longer needed.
inline void cleanse(QByteArray &array)
{
    if (!array.isEmpty())
        OPENSSL_cleanse(array.data(), std::size_t(array.size()));
}

} // namespace vividovuvovu::crypto
