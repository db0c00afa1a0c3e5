#include "airplay/vividovuvovu/SecureFrameReader.h"

#include "airplay/vividovuvovu/crypto/ChaCha20Poly1305.h"

namespace vividovuvovu {

namespace {

constexpr qsizetype kLengthSize = 2;

} // namespace

SecureFrameReader::SecureFrameReader(std::shared_ptr<SecureSession> session)
    : m_session(std::move(session))
{
}

void SecureFrameReader::append(QByteArrayView bytes)
{
    if (m_failure)
        return;
    // Consumed input is dropped in one move once it dominates the buffer, keeping appends linear.
    if (m_offset > 0 && m_offset >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(bytes.data(), bytes.size());
}

Result<std::optional<QByteArray>> SecureFrameReader::next()
{
    using Outcome = Result<std::optional<QByteArray>>;
    for (;;) {
        if (m_failure)
            return Outcome::failure(*m_failure);
        const QByteArrayView unread = QByteArrayView(m_buffer).sliced(m_offset);
        if (unread.size() < kLengthSize)
            return std::optional<QByteArray>();
        // The length is checked as soon as it is known, not after waiting for a body that may never come.
        const std::int64_t packetSize = m_session->DecodeLength(unread);
        const std::int64_t length = packetSize - crypto::kTagSize;
        if (length > SecureSession::kMaximumFrameLength)
            return fail(Error(QStringLiteral("Packet size too big %1").arg(length)));
        if (unread.size() < kLengthSize + packetSize)
            return std::optional<QByteArray>();
        Outcome plaintext = m_session->DecryptSinglePacket(unread.sliced(kLengthSize, packetSize));
        if (!plaintext)
            return fail(plaintext.error());
        m_offset += kLengthSize + packetSize;
        if (plaintext->has_value())
            return plaintext;
    }
}

Result<std::optional<QByteArray>> SecureFrameReader::fail(const Error &error)
{
    m_failure = error;
    m_buffer.clear();
    m_offset = 0;
    return Result<std::optional<QByteArray>>::failure(error);
}

} // namespace vividovuvovu
