#pragma once

#include "airplay/vividovuvovu/SecureSession.h"

#include <QByteArray>

#include <memory>

namespace vividovuvovu {

// Turns the encrypted byte stream of a verified connection into plaintext, frame by frame, however
// the input is split. Any failure (a frame that does not open, a length above 1024) is fatal and
// sticky: the reader drops what it holds and refuses further input, because a frame that was skipped
// would let an attacker delete or alter data unnoticed.
class SecureFrameReader final
{
public:
    explicit SecureFrameReader(std::shared_ptr<SecureSession> session);

    // Ignored after a failure.
    void append(QByteArrayView bytes);
    // The plaintext of the next complete non-empty frame; absent when more input is needed; the
    // error, again on every later call, once the stream has failed. Empty frames are consumed silently.
    Result<std::optional<QByteArray>> next();
    bool hasFailed() const { return m_failure.has_value(); }

private:
    Result<std::optional<QByteArray>> fail(const Error &error);

    std::shared_ptr<SecureSession> m_session;
    QByteArray m_buffer;
    qsizetype m_offset = 0; // start of the unread input in m_buffer
    std::optional<Error> m_failure;
};

} // namespace vividovuvovu
