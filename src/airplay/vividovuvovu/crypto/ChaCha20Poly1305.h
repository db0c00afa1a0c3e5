#pragma once

#include "airplay/vividovuvovu/crypto/OpenSsl.h"
#include "airplay/vividovuvovu/util/Fallible.h"

namespace vividovuvovu::crypto {

inline constexpr qsizetype kTagSize = 16;

// The text for a tag that does not verify (OpenSSL gives none of its own).
QString authenticationFailedText();

struct SealedMessage
{
    QByteArray ciphertext; // as long as the message
    QByteArray tag;        // 16 bytes
};

// ChaCha20-Poly1305 AEAD with a 12-byte nonce and one key, keeping its cipher context between
// calls so that sealing many small frames costs no more than the cipher itself.
class ChaCha20Poly1305 final
{
public:
    // The key must be 32 bytes; the library passes nothing else.
    explicit ChaCha20Poly1305(QByteArrayView key);
    ~ChaCha20Poly1305();
    ChaCha20Poly1305(const ChaCha20Poly1305 &) = delete;
    ChaCha20Poly1305 &operator=(const ChaCha20Poly1305 &) = delete;

    // Appends ciphertext and tag to `out`.
    bool seal(const unsigned char *nonce12, QByteArrayView message, QByteArrayView associatedData, QByteArray &out);
    // Appends the plaintext to `out` only when the tag verifies.
    Failure open(const unsigned char *nonce12, QByteArrayView ciphertext, QByteArrayView tag,
                 QByteArrayView associatedData, QByteArray &out);

private:
    SecretBytes<32> m_key;
    CipherCtxPtr m_encrypt;
    CipherCtxPtr m_decrypt;
};

// The 8-byte-nonce form used by the pairing messages: the 12-byte nonce is four zero bytes and then
// the given eight. The key must be 32 bytes and the nonce 8 bytes.
Fallible<SealedMessage> EncryptAndSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView message,
                                       QByteArrayView associatedData = {});
Fallible<QByteArray> DecryptAndVerify(QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertext,
                                      QByteArrayView tag, QByteArrayView associatedData = {});

} // namespace vividovuvovu::crypto
