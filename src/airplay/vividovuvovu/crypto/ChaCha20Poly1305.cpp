/*
 * Wraps OpenSSL's EVP ChaCha20-Poly1305 in a class that holds its own copy of the key and two
 * cipher contexts, one per direction, each created on first use. Later calls only set a new nonce
 * on the existing context. seal and open append to the caller's buffer, and on failure shrink it
 * back to its former size. EncryptAndSeal and DecryptAndVerify are one-shot forms for 8-byte
 * nonces: they check key and nonce sizes, then use a temporary instance.
 */
#include "airplay/vividovuvovu/crypto/ChaCha20Poly1305.h"

#include <algorithm>

namespace vividovuvovu::crypto {

namespace {

constexpr qsizetype kKeySize = 32;
constexpr qsizetype kShortNonceSize = 8;
constexpr qsizetype kNonceSize = 12;

// The context gets cipher and key but no nonce. It comes back null if allocation or set-up fails,
// and callers test for that.
CipherCtxPtr makeContext(bool encrypt, const unsigned char *key)
{
    CipherCtxPtr context(EVP_CIPHER_CTX_new());
    if (context
        && EVP_CipherInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, key, nullptr, encrypt ? 1 : 0) != 1)
        context.reset();
    return context;
}

// Feeds data through the cipher, writing the output right after what `out` already holds.
bool update(EVP_CIPHER_CTX *context, QByteArrayView input, QByteArray &out)
{
    // Empty input skips the EVP call; the tag is still computed at finalisation.
    if (input.isEmpty())
        return true;
    const qsizetype start = out.size();
    out.resize(start + input.size());
    int written = 0;
    // The cipher writes one output byte per input byte into the space just added; any shortfall
    // rolls the buffer back.
    if (EVP_CipherUpdate(context, bytes(out) + start, &written, bytes(input), int(input.size())) != 1
        || written != input.size()) {
        out.resize(start);
        return false;
    }
    return true;
}

bool addAssociatedData(EVP_CIPHER_CTX *context, QByteArrayView associatedData)
{
    int ignored = 0;
    // A null output pointer makes EVP take these bytes as associated data, which must come before
    // any message bytes.
    return associatedData.isEmpty()
        || EVP_CipherUpdate(context, nullptr, &ignored, bytes(associatedData), int(associatedData.size())) == 1;
}

QByteArray longNonce(QByteArrayView shortNonce)
{
    // Four zero bytes followed by the eight given make the 12-byte nonce.
    return QByteArray(kNonceSize - kShortNonceSize, '\0') + shortNonce.toByteArray();
}

} // namespace

QString authenticationFailedText()
{
    return QStringLiteral("message authentication failed");
}

ChaCha20Poly1305::ChaCha20Poly1305(QByteArrayView key)
{
    // Copies at most 32 bytes of the key into the instance's own storage.
    std::copy_n(key.data(), std::min<qsizetype>(key.size(), kKeySize), m_key.data.begin());
}

ChaCha20Poly1305::~ChaCha20Poly1305() = default;

bool ChaCha20Poly1305::seal(const unsigned char *nonce12, QByteArrayView message, QByteArrayView associatedData,
                            QByteArray &out)
{
    // If creation fails, m_encrypt stays null and the next call tries again.
    if (!m_encrypt && !(m_encrypt = makeContext(true, m_key.data.data())))
        return false;
    EVP_CIPHER_CTX *context = m_encrypt.get();
    const qsizetype start = out.size();
    int ignored = 0;
    unsigned char tag[kTagSize];
    // Only the nonce changes per call. The steps run in a fixed order: nonce, associated data,
    // message, finalisation, then reading the tag.
    if (EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, nonce12) != 1
        || !addAssociatedData(context, associatedData) || !update(context, message, out)
        || EVP_EncryptFinal_ex(context, nullptr, &ignored) != 1
        || EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, int(kTagSize), tag) != 1) {
        out.resize(start);
        return false;
    }
    // The 16-byte tag follows the ciphertext, so out grows by the message size plus 16.
    out.append(reinterpret_cast<const char *>(tag), kTagSize);
    return true;
}

Failure ChaCha20Poly1305::open(const unsigned char *nonce12, QByteArrayView ciphertext, QByteArrayView tag,
                               QByteArrayView associatedData, QByteArray &out)
{
    // A wrong-size tag gets the same text as a tag that does not verify.
    if (tag.size() != kTagSize)
        return authenticationFailedText();
    if (!m_decrypt && !(m_decrypt = makeContext(false, m_key.data.data())))
        return QStringLiteral("Cipher set-up failed");
    EVP_CIPHER_CTX *context = m_decrypt.get();
    const qsizetype start = out.size();
    int ignored = 0;
    // The expected tag must be set before DecryptFinal_ex, which is where verification happens.
    if (EVP_DecryptInit_ex(context, nullptr, nullptr, nullptr, nonce12) != 1
        || !addAssociatedData(context, associatedData) || !update(context, ciphertext, out)
        || EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, int(kTagSize), const_cast<char *>(tag.data())) != 1
        || EVP_DecryptFinal_ex(context, nullptr, &ignored) != 1) {
        // Unauthenticated plaintext never leaves this function.
        OPENSSL_cleanse(out.data() + start, std::size_t(out.size() - start));
        out.resize(start);
        return authenticationFailedText();
    }
    return std::nullopt;
}

Fallible<SealedMessage> EncryptAndSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView message,
                                       QByteArrayView associatedData)
{
    using Result = Fallible<SealedMessage>;
    if (key.size() != kKeySize)
        return Result::failure(QStringLiteral("invalid key size"));
    if (nonce.size() != kShortNonceSize)
        return Result::failure(QStringLiteral("invalid nonce size"));
    QByteArray sealed;
    if (!ChaCha20Poly1305(key).seal(bytes(longNonce(nonce)), message, associatedData, sealed))
        return Result::failure(QStringLiteral("Encryption failed"));
    // Splits the sealed bytes back into ciphertext and the trailing 16-byte tag.
    return SealedMessage{sealed.first(sealed.size() - kTagSize), sealed.last(kTagSize)};
}

Fallible<QByteArray> DecryptAndVerify(QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertext,
                                      QByteArrayView tag, QByteArrayView associatedData)
{
    using Result = Fallible<QByteArray>;
    if (key.size() != kKeySize)
        return Result::failure(QStringLiteral("invalid key size"));
    if (nonce.size() != kShortNonceSize)
        return Result::failure(QStringLiteral("invalid nonce size"));
    QByteArray plaintext;
    if (Failure failure =
            ChaCha20Poly1305(key).open(bytes(longNonce(nonce)), ciphertext, tag, associatedData, plaintext))
        return Result::failure(*failure);
    return plaintext;
}

} // namespace vividovuvovu::crypto
