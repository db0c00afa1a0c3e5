#pragma once

#include "airplay/vividovuvovu/crypto/OpenSsl.h"
#include "airplay/vividovuvovu/util/Fallible.h"

namespace vividovuvovu::crypto {

// HKDF (extract with salt, then expand with info) for any digest OpenSSL knows by name; fills `out`
// completely or returns false and leaves it untouched.
bool hkdf(const char *digestName, QByteArrayView inputKeyMaterial, QByteArrayView salt, QByteArrayView info,
          unsigned char *out, std::size_t outLength);

// HKDF with SHA-512: the first 32 bytes of output key material.
Fallible<SecretBytes<32>> Sha512(QByteArrayView inputKeyMaterial, QByteArrayView salt, QByteArrayView info);

} // namespace vividovuvovu::crypto
