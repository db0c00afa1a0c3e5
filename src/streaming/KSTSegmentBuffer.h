#pragma once

#include <QByteArray>

#include <optional>

// The segmenting encoder's output not yet cut into segments. Segments are separated by the front-end's separator
// (KSTSegmentStream::Separator); the bytes before the first separator are one segment, and so on.
// Not thread-safe: its owner serialises access.
class KSTSegmentBuffer final
{
public:
    static const QByteArray &separator();

    void append(const QByteArray &bytes);
    // The bytes in front of the next separator, which is consumed with them; none while no separator has arrived.
    // A search resumes where the last one stopped (less the separator's length, for one split across appends).
    std::optional<QByteArray> takeSegment();
    // Everything left, with the separators in it dropped: the segments left joined into one (the last segment once
    // the output has ended, which may take in pieces the encoder cut past it). The buffer is empty afterwards.
    QByteArray takeRemainder();
    // Bytes appended and not yet taken.
    qsizetype size() const { return m_bytes.size() - m_readOffset; }

private:
    // Drops the taken front once it is more than half the storage, so a cut never copies the tail every time.
    void compact();

    QByteArray m_bytes;
    qsizetype m_readOffset = 0; // start of the untaken bytes
    qsizetype m_searchFrom = 0; // absolute position where the next separator search begins
};
