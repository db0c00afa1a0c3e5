#pragma once

#include <QByteArray>

#include <optional>

// Cuts a byte stream into Cast frames: a 4-byte big-endian length, then that many bytes of message.
// No I/O: bytes go in with append(), complete frame bodies come out of next().
class HYFrameReader final
{
public:
    // Our largest message (a LOAD with subtitle tracks) is under 2 KiB; receivers send a few KiB at most.
    static constexpr quint32 kDefaultMaximumBodySize = 64 * 1024;

    enum class Status { Frame, NeedMore, Oversize };
    struct Result
    {
        Status status;
        QByteArray body; // set for Status::Frame; may be empty (a zero-length frame)
    };

    explicit HYFrameReader(quint32 maximumBodySize = kDefaultMaximumBodySize);

    void append(const QByteArray &bytes);
    // The next complete frame, NeedMore, or Oversize. Oversize is sticky: the stream cannot be resynchronised,
    // and the announced body is never buffered.
    Result next();
    // A length prefix has been read and its body is not complete yet.
    bool isAwaitingBody() const;
    void reset();

private:
    std::optional<quint32> announcedLength() const;

    quint32 m_maximumBodySize;
    QByteArray m_buffer;
    qsizetype m_position = 0;
    bool m_failed = false;
};
