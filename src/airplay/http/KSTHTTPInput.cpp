/*
 * Sends received chunks straight to the HTTP parser, or, once a secure session is set, to a frame
 * reader. The reader's opened plaintext is fed to the parser only when next() finds no complete
 * message. A failure from either stage stays in m_failure and stops all later input and output.
 */
#include "airplay/http/KSTHTTPInput.h"

void KSTHTTPInput::setSecureSession(std::shared_ptr<vividovuvovu::SecureSession> session)
{
    if (session)
        m_frames.emplace(std::move(session));
    else
        m_frames.reset();
    // Replacing or dropping the reader discards what the old one held, so the count starts again
    // at zero.
    m_frameBytesHeld = 0;
}

void KSTHTTPInput::append(QByteArrayView chunk)
{
    if (m_failure)
        return;
    if (m_frames) {
        m_frames->append(chunk);
        m_frameBytesHeld += chunk.size();
    } else {
        m_parser.append(chunk);
    }
}

std::optional<KSTHTTPMessage> KSTHTTPInput::next()
{
    while (!m_failure) {
        if (std::optional<KSTHTTPMessage> message = m_parser.next())
            return message;
        if (m_parser.failure()) {
            m_failure = m_parser.failure();
            break;
        }
        if (!m_frames)
            break;
        auto plaintext = m_frames->next();
        if (!plaintext.ok()) {
            m_failure =
                KSTError(KSTHTTPErrorDomain, KSTHTTPFrameError,
                         QStringLiteral("Encrypted frame error: %1").arg(plaintext.error().localizedDescription()));
            break;
        }
        if (!plaintext.value()) {
            // What the reader keeps now is at most one partial frame.
            m_frameBytesHeld =
                qMin<qsizetype>(m_frameBytesHeld, 2 + vividovuvovu::SecureSession::kMaximumFrameLength + 16);
            break;
        }
        // Subtracting each opened frame's plaintext keeps the count an upper bound of what the
        // reader still holds; qMax keeps it from going below zero.
        m_frameBytesHeld = qMax<qsizetype>(0, m_frameBytesHeld - plaintext.value()->size());
        m_parser.append(*plaintext.value());
    }
    return std::nullopt;
}

qsizetype KSTHTTPInput::heldBytes() const
{
    return m_parser.heldBytes() + (m_frames ? m_frameBytesHeld : 0);
}
