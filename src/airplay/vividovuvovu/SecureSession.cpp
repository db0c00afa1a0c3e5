/*
 * Implements the encrypted channel after pair-verify. newSecureClientSessionFromSharedKey derives
 * separate sealing and opening keys from the shared secret. Encrypt cuts a message into frames,
 * and DecryptSinglePacket opens one frame that a reader has already cut out with DecodeLength.
 * Each direction keeps its own counter, which becomes the nonce, so frames must be opened in the
 * order they were sealed.
 */
#include "airplay/vividovuvovu/SecureSession.h"

#include "airplay/vividovuvovu/crypto/ChaCha20Poly1305.h"
#include "airplay/vividovuvovu/crypto/Hkdf.h"

#include <QtEndian>

#include <array>

namespace vividovuvovu {

namespace {

constexpr qsizetype kLengthSize = 2;
constexpr qsizetype kNonceSize = 12;

// Four zero bytes, then the counter as a 64-bit little-endian number.
std::array<unsigned char, kNonceSize> nonceFor(std::uint64_t counter)
{
    std::array<unsigned char, kNonceSize> nonce{};
    // Bytes 4 to 11 hold the counter; counter 1 gives 00 00 00 00 01 00 00 00 00 00 00 00.
    qToLittleEndian(counter, nonce.data() + 4);
    return nonce;
}

std::array<char, kLengthSize> lengthBytes(qsizetype length)
{
    std::array<char, kLengthSize> bytes{};
    // Frames are at most 1024 bytes, so the 16-bit cast keeps the value: 1024 becomes 00 04.
    qToLittleEndian(std::uint16_t(length), bytes.data());
    return bytes;
}

} // namespace

SecureSession::SecureSession(QByteArrayView encryptKey, QByteArrayView decryptKey)
    : m_sealer(std::make_unique<crypto::ChaCha20Poly1305>(encryptKey))
    , m_opener(std::make_unique<crypto::ChaCha20Poly1305>(decryptKey))
{
}

SecureSession::~SecureSession() = default;

Result<std::shared_ptr<SecureSession>> newSecureClientSessionFromSharedKey(QByteArrayView sharedKey)
{
    using Outcome = Result<std::shared_ptr<SecureSession>>;
    // The two labels give two different keys from one secret: the write key seals what is sent,
    // and the read key opens what the receiver sends.
    const Fallible<crypto::SecretBytes<32>> encryptKey =
        crypto::Sha512(sharedKey, "Control-Salt", "Control-Write-Encryption-Key");
    const Fallible<crypto::SecretBytes<32>> decryptKey =
        crypto::Sha512(sharedKey, "Control-Salt", "Control-Read-Encryption-Key");
    if (!encryptKey || !decryptKey)
        return Outcome::failure(Error(!encryptKey ? encryptKey.error() : decryptKey.error()));
    // Plain new is used because the constructor is private, and make_shared could not reach it.
    return std::shared_ptr<SecureSession>(new SecureSession(encryptKey->view(), decryptKey->view()));
}

std::int64_t SecureSession::DecodeLength(QByteArrayView bytes) const
{
    if (bytes.size() < kLengthSize)
        return 0;
    // The tag size is added so the value counts every byte after the prefix: 00 04 gives 1024 + 16
    // = 1040.
    return std::int64_t(qFromLittleEndian<std::uint16_t>(bytes.data())) + crypto::kTagSize;
}

Result<std::optional<QByteArray>> SecureSession::Encrypt(QByteArrayView plaintext)
{
    QByteArray frames;
    // Rounds up: 2500 bytes make 3 frames (1024, 1024, 452), and the reserve is 2500 + 3 × 18 =
    // 2554 bytes.
    const qsizetype frameCount = (plaintext.size() + kMaximumFrameLength - 1) / kMaximumFrameLength;
    frames.reserve(plaintext.size() + frameCount * (kLengthSize + crypto::kTagSize));
    for (qsizetype offset = 0; offset < plaintext.size(); offset += kMaximumFrameLength) {
        const QByteArrayView block = plaintext.sliced(offset, qMin(kMaximumFrameLength, plaintext.size() - offset));
        const auto length = lengthBytes(block.size());
        // The counter advances even when sealing then fails.
        const auto nonce = nonceFor(m_encryptCount++);
        frames.append(length.data(), kLengthSize);
        // The length bytes are written first and also authenticated as associated data, so a
        // changed length makes the tag fail. seal appends ciphertext and tag after them.
        if (!m_sealer->seal(nonce.data(), block, QByteArrayView(length.data(), kLengthSize), frames))
            return Result<std::optional<QByteArray>>::failure(Error(QStringLiteral("Encryption failed")));
    }
    return absentIfEmpty(frames);
}

Result<std::optional<QByteArray>> SecureSession::DecryptSinglePacket(QByteArrayView packet)
{
    using Outcome = Result<std::optional<QByteArray>>;
    // A 1040-byte packet gives 1024; a 10-byte packet gives -6 and is refused.
    const qsizetype length = packet.size() - crypto::kTagSize;
    if (length < 0)
        return Outcome::failure(Error(QStringLiteral("Packet length too small %1").arg(length)));
    if (length > kMaximumFrameLength)
        return Outcome::failure(Error(QStringLiteral("Packet size too big %1").arg(length)));
    // The counter is taken only after both size checks pass.
    const auto nonce = nonceFor(m_decryptCount++);
    // The associated data is rebuilt from the received length, matching what the sender
    // authenticated.
    const auto associatedData = lengthBytes(length);
    QByteArray plaintext;
    if (Failure failure = m_opener->open(nonce.data(), packet.first(length), packet.last(crypto::kTagSize),
                                         QByteArrayView(associatedData.data(), kLengthSize), plaintext))
        return Outcome::failure(Error(QStringLiteral("Data encryption failed %1").arg(*failure)));
    return absentIfEmpty(plaintext);
}

} // namespace vividovuvovu
