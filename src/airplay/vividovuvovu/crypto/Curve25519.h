#pragma once

#include "airplay/vividovuvovu/crypto/OpenSsl.h"
#include "airplay/vividovuvovu/util/Fallible.h"

namespace vividovuvovu::crypto {

using X25519PrivateKey = SecretBytes<32>;

// 32 bytes from the secure random source, unclamped: X25519 clamps them itself.
Fallible<X25519PrivateKey> GeneratePrivateKey();

// X25519 of the private key and the base point 9.
Fallible<QByteArray> PublicKey(const X25519PrivateKey &privateKey);

// X25519 of the private key and the other side's 32-byte public key. A small-order public key, whose
// secret would be all zeros, is refused.
Fallible<SecretBytes<32>> SharedSecret(const X25519PrivateKey &privateKey, QByteArrayView otherPublicKey);

} // namespace vividovuvovu::crypto
