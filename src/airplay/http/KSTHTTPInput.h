#pragma once

#include "airplay/http/KSTHTTPParser.h"
#include "airplay/vividovuvovu/SecureFrameReader.h"

#include <memory>
#include <optional>

// The input side of a receiver connection without any I/O: received chunks in, HTTP messages out. With a
// secure session every byte goes through the pairing library's frame reader first, so that only
// authenticated plaintext is ever parsed; a frame that does not open, or announces more than 1024 bytes, is
// fatal. Both failures and protocol errors are sticky.
class KSTHTTPInput final
{
public:
    explicit KSTHTTPInput(KSTHTTPParser::Mode mode = KSTHTTPParser::Mode::Response)
        : m_parser(mode)
    {
    }

    // From now on input is opened frame by frame, in both modes.
    void setSecureSession(std::shared_ptr<vividovuvovu::SecureSession> session);
    // Between messages only.
    void setMode(KSTHTTPParser::Mode mode) { m_parser.setMode(mode); }
    KSTHTTPParser::Mode mode() const { return m_parser.mode(); }

    void append(QByteArrayView chunk);
    // The next complete message; none when more input is needed or once failed. Frames are opened as
    // they are needed, so bytes after a message stay unparsed until the caller asks again (after a mode
    // change, say).
    std::optional<KSTHTTPMessage> next();
    const std::optional<KSTError> &failure() const { return m_failure; }
    qsizetype heldBytes() const;

private:
    KSTHTTPParser m_parser;
    std::optional<vividovuvovu::SecureFrameReader> m_frames;
    qsizetype m_frameBytesHeld = 0; // appended to the frame reader and not yet opened, an upper bound
    std::optional<KSTError> m_failure;
};
