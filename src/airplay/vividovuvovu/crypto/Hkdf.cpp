/*
 * Derives keys with OpenSSL's HKDF. hkdf fetches the KDF and builds a parameter list of digest
 * name, key, salt and info, then derives straight into the caller's buffer. Sha512 wraps it to
 * fill a 32-byte buffer that is wiped on destruction, and turns a false return into an error text.
 */
#include "airplay/vividovuvovu/crypto/Hkdf.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

namespace vividovuvovu::crypto {

bool hkdf(const char *digestName, QByteArrayView inputKeyMaterial, QByteArrayView salt, QByteArrayView info,
          unsigned char *out, std::size_t outLength)
{
    const KdfPtr kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf)
        return false;
    const KdfCtxPtr context(EVP_KDF_CTX_new(kdf.get()));
    if (!context)
        return false;
    // OpenSSL reads these buffers only; the parameter API merely lacks const.
    auto writable = [](QByteArrayView view) { return const_cast<char *>(view.data() ? view.data() : ""); };
    // The writable lambda swaps a null view pointer for an empty literal, so OpenSSL gets a real
    // address. The size still comes from the view, so an empty salt or info passes zero bytes.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char *>(digestName), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, writable(inputKeyMaterial),
                                          std::size_t(inputKeyMaterial.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, writable(salt), std::size_t(salt.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, writable(info), std::size_t(info.size())),
        OSSL_PARAM_construct_end(),
    };
    // Exactly outLength bytes are requested, and any result other than 1 counts as failure.
    return EVP_KDF_derive(context.get(), out, outLength, params) == 1;
}

Fallible<SecretBytes<32>> Sha512(QByteArrayView inputKeyMaterial, QByteArrayView salt, QByteArrayView info)
{
    SecretBytes<32> key;
    // On failure the local key is wiped as it goes out of scope.
    if (!hkdf("SHA512", inputKeyMaterial, salt, info, key.out(), key.size()))
        return Fallible<SecretBytes<32>>::failure(QStringLiteral("Key derivation failed"));
    return key;
}

} // namespace vividovuvovu::crypto
