#pragma once

#include "airplay/vividovuvovu/crypto/OpenSsl.h"
#include "airplay/vividovuvovu/util/Fallible.h"

namespace vividovuvovu::crypto {

struct Ed25519KeyPair
{
    QByteArray publicKey;  // 32 bytes
    QByteArray privateKey; // 64 bytes: the seed followed by the public key
};

// Key generation from a 32-byte seed.
Fallible<Ed25519KeyPair> ED25519GenerateKey(QByteArrayView seed);

// Signs with a 64-byte private key (seed ‖ public key); any other size fails with "Invalid size of key (n)".
Fallible<QByteArray> ED25519Signature(QByteArrayView privateKey, QByteArrayView message);

// False for a key that is not 32 bytes, a signature that is not 64 bytes or one that does not verify.
bool ValidateED25519Signature(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature);

} // namespace vividovuvovu::crypto
