#pragma once

#include "airplay/vividovuvovu/Error.h"

#include <cstdint>
#include <memory>

namespace vividovuvovu {

namespace crypto {
class ChaCha20Poly1305;
}

// The encrypted channel after pair-verify. Each message is cut into frames of at most 1024 plaintext
// bytes: two length bytes (little-endian, also the associated data), the ciphertext and a 16-byte tag,
// with a nonce made from a per-direction counter. Calls for one direction must not overlap.
class SecureSession final
{
public:
    static constexpr qsizetype kMaximumFrameLength = 1024;

    ~SecureSession();
    SecureSession(const SecureSession &) = delete;
    SecureSession &operator=(const SecureSession &) = delete;

    // The number of bytes after a frame's two length bytes (n + 16); 0 when fewer than two are given.
    // n is not checked here: SecureFrameReader does that.
    std::int64_t DecodeLength(QByteArrayView bytes) const;
    // All frames of the plaintext at once; absent for an empty plaintext.
    Result<std::optional<QByteArray>> Encrypt(QByteArrayView plaintext);
    // One frame without its length bytes. A frame that fails to open still uses up its counter value,
    // so the next one opens normally; a size outside 16..1040 bytes is refused without using one.
    Result<std::optional<QByteArray>> DecryptSinglePacket(QByteArrayView packet);

    std::uint64_t EncryptCount() const { return m_encryptCount; }
    std::uint64_t DecryptCount() const { return m_decryptCount; }

private:
    friend Result<std::shared_ptr<SecureSession>> newSecureClientSessionFromSharedKey(QByteArrayView);
    SecureSession(QByteArrayView encryptKey, QByteArrayView decryptKey);

    std::unique_ptr<crypto::ChaCha20Poly1305> m_sealer;
    std::unique_ptr<crypto::ChaCha20Poly1305> m_opener;
    std::uint64_t m_encryptCount = 0;
    std::uint64_t m_decryptCount = 0;
};

// Both keys derived from the X25519 shared secret of pair-verify (the "Control-Write" key seals, the
// "Control-Read" key opens); both counters at 0.
Result<std::shared_ptr<SecureSession>> newSecureClientSessionFromSharedKey(QByteArrayView sharedKey);

} // namespace vividovuvovu
