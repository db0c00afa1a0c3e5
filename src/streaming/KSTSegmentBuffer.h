#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <deque>
#include <optional>

// The segmenting encoder's output not yet taken as segments. Segments are separated by the front-end's separator
// (KSTSegmentStream::Separator); the bytes before the first separator are one segment, and so on.
//
// The output is read straight into the segment being gathered (room(), then received()), which is handed over as
// it is once its separator arrives: only the bytes read after the separator with it are copied, to begin the next
// one. Room is reserved for as much as the last segment held, so a segment like it grows without moving.
// The front-end writes separators only between whole 188-byte transport packets, so the search steps from packet to
// packet, reading one byte of each; from the first place where neither a packet nor a separator starts (output that
// is not whole packets, or lost their alignment), it searches every byte, each once, plus the separator's length
// less one carried over between reads.
// Not thread-safe: its owner serialises access.
class KSTSegmentBuffer final
{
public:
    static const QByteArray &separator();

    // Space for `size` more bytes after those received, valid until the next call of any member.
    char *room(qsizetype size);
    // `count` bytes (at most the room's size) were written into the room.
    void received(qsizetype count);
    // room() and received() for bytes at hand.
    void append(QByteArrayView bytes);
    // The bytes in front of the next separator, which is consumed with them; none while no separator has arrived.
    std::optional<QByteArray> takeSegment();
    bool hasSegment() const { return !m_segments.empty(); }
    // Everything left, with the separators in it dropped: the segments left joined into one (the last segment once
    // the output has ended, which may take in pieces the encoder cut past it). The buffer is empty afterwards.
    QByteArray takeRemainder();
    // Bytes received and not yet taken.
    qsizetype size() const { return m_gatheredBytes + m_segmentBytes; }

private:
    // Where the next separator in the segment being gathered starts; none while none has arrived whole.
    std::optional<qsizetype> findSeparator();

    QByteArray m_gathering;        // the segment being gathered: its bytes received so far, then the room
    qsizetype m_gatheredBytes = 0; // of m_gathering, those received
    qsizetype m_walkAt = 0;        // where in m_gathering the next packet or separator starts
    bool m_searchesEveryByte = false;
    qsizetype m_searchFrom = 0; // where in m_gathering the next search of every byte begins
    qsizetype m_lastSegmentBytes = 0;
    std::deque<QByteArray> m_segments; // ended by their separators, not yet taken
    qsizetype m_segmentBytes = 0;
};
