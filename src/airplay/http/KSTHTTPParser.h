#pragma once

#include "airplay/http/KSTHTTPMessage.h"
#include "util/KSTError.h"

#include <optional>

// Turns a byte stream into HTTP/1.1 messages, however it is split: append() bytes, then next() until it
// answers none. Requests or responses, as the mode says; the mode may change between messages (a 101
// turns a connection around). No I/O.
//
// Bounded: a head over kMaximumHeadSize or kMaximumHeaderLines, a Content-Length that is not plain decimal,
// over kMaximumBodySize or repeated with another value, any Transfer-Encoding (chunk lines would read as the
// next message), a line without a colon, or a malformed start line is a fatal error. Failures are sticky:
// the buffer is dropped and nothing is delivered afterwards.
//
// A message without Content-Length ends with its head: receivers send none on empty answers and never
// close to end a body.
class KSTHTTPParser final
{
public:
    enum class Mode { Response, Request };

    static constexpr qsizetype kMaximumHeadSize = 64 * 1024;
    static constexpr qsizetype kMaximumHeaderLines = 100;
    static constexpr qsizetype kMaximumBodySize = 1024 * 1024;

    explicit KSTHTTPParser(Mode mode = Mode::Response)
        : m_mode(mode)
    {
    }

    Mode mode() const { return m_mode; }
    // Between messages only.
    void setMode(Mode mode) { m_mode = mode; }

    // Ignored after a failure.
    void append(QByteArrayView bytes);
    // The next complete message; none when more input is needed or after a failure.
    std::optional<KSTHTTPMessage> next();
    const std::optional<KSTError> &failure() const { return m_failure; }
    // Bytes received and not yet handed out.
    qsizetype heldBytes() const { return m_buffer.size() - m_offset; }

private:
    std::optional<KSTHTTPMessage> fail(const QString &reason);
    bool parseHead(QByteArrayView head, KSTHTTPMessage &message, QString &reason) const;

    Mode m_mode;
    QByteArray m_buffer;
    qsizetype m_offset = 0;                  // start of the unread input
    qsizetype m_scanFrom = 0;                // where the search for the head's end resumes (absolute)
    std::optional<KSTHTTPMessage> m_pending; // head parsed, body incomplete
    qsizetype m_bodyLength = 0;
    std::optional<KSTError> m_failure;
};
