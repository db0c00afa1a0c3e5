/*
 * Reads a movie file's first bytes to learn its declared length and the order of its MP4 boxes,
 * with no shared state. matroskaLength follows the EBML header to the segment element and adds the
 * segment's size to where it starts. topLevelBoxes steps from box to box through MP4 headers while
 * a whole header fits in the head. The three public functions build their answers on these two
 * walks.
 */
#include "loading/KSTContainerHead.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {

// Every size read is capped at half the qint64 range, so adding an offset and a header length to
// it cannot overflow.
constexpr qint64 kMaximumLength = std::numeric_limits<qint64>::max() / 2;

// The caller keeps `at + size` within `bytes`. For example, the bytes 01 02 read as 0x0102.
quint64 bigEndian(QByteArrayView bytes, qsizetype at, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | quint8(bytes[at + i]);
    return value;
}

// An EBML variable-length number at `at`: its value and its length in bytes; the value is none when all its bits
// are set (an unknown size).
struct VariableLengthNumber
{
    std::optional<quint64> value;
    int length = 0;
};

// A first byte of zero would mean a length over eight bytes, so it is refused.
std::optional<VariableLengthNumber> variableLengthNumber(QByteArrayView bytes, qsizetype at)
{
    if (at >= bytes.size() || quint8(bytes[at]) == 0)
        return std::nullopt;
    int length = 1;
    // The number of leading zero bits plus one gives the length. For example, 0x42 (0100 0010)
    // gives a length of 2.
    while (!(quint8(bytes[at]) & (0x80 >> (length - 1))))
        ++length;
    if (at + length > bytes.size())
        return std::nullopt;
    // The mask keeps the value bits and drops the marker bit. With 0x42 0x86, the mask is 0x3FFF
    // and the value is 0x0286.
    const quint64 all = (quint64(1) << (7 * length)) - 1;
    const quint64 value = bigEndian(bytes, at, length) & all;
    return VariableLengthNumber{value == all ? std::nullopt : std::optional(value), length};
}

// The EBML header, then the segment: where the segment ends.
std::optional<qint64> matroskaLength(QByteArrayView head)
{
    constexpr quint64 kEBMLHeader = 0x1A45DFA3;
    constexpr quint64 kSegment = 0x18538067;
    if (head.size() < 4 || bigEndian(head, 0, 4) != kEBMLHeader)
        return std::nullopt;
    const auto headerSize = variableLengthNumber(head, 4);
    if (!headerSize || !headerSize->value || *headerSize->value > quint64(kMaximumLength))
        return std::nullopt;
    // The segment ID follows the 4-byte header ID, the header's size field and the header's body.
    const qint64 segment = 4 + headerSize->length + qint64(*headerSize->value);
    if (segment + 4 > head.size() || bigEndian(head, segment, 4) != kSegment)
        return std::nullopt;
    const auto segmentSize = variableLengthNumber(head, segment + 4);
    if (!segmentSize || !segmentSize->value || *segmentSize->value > quint64(kMaximumLength))
        return std::nullopt;
    return segment + 4 + segmentSize->length + qint64(*segmentSize->value);
}

struct Box
{
    QByteArrayView type;
    std::optional<qint64> end; // none: it runs to the file's end
};

// The top-level boxes whose headers lie in `head`, from the first ("ftyp") on; none for another format or a
// malformed box.
std::optional<std::vector<Box>> topLevelBoxes(QByteArrayView head)
{
    // Boxes are read only from an MP4 file whose first box is "ftyp".
    if (head.size() < 8 || head.sliced(4, 4) != QByteArrayView("ftyp"))
        return std::nullopt;
    std::vector<Box> boxes;
    qint64 end = 0;
    while (end + 8 <= head.size()) {
        const QByteArrayView type = head.sliced(end + 4, 4);
        quint64 size = bigEndian(head, end, 4);
        int headerLength = 8;
        // A size of 1 means a 64-bit size follows the type. If that size lies past the head, the
        // walk stops and keeps the boxes read so far.
        if (size == 1) {
            if (end + 16 > head.size())
                break;
            size = bigEndian(head, end + 8, 8);
            headerLength = 16;
        }
        // A size of 0 means the box runs to the file's end, so no box can follow it.
        if (size == 0) {
            boxes.push_back({type, std::nullopt});
            break;
        }
        // A size smaller than the box's own header would not move past it.
        if (size < quint64(headerLength) || size > quint64(kMaximumLength - end))
            return std::nullopt;
        end += qint64(size);
        boxes.push_back({type, end});
    }
    return boxes;
}

} // namespace

namespace KSTContainerHead {

std::optional<qint64> declaredLength(QByteArrayView head)
{
    if (const std::optional<qint64> length = matroskaLength(head))
        return length;
    const std::optional<std::vector<Box>> boxes = topLevelBoxes(head);
    // The result is the last box's end, or none when that box runs to the file's end.
    return boxes && !boxes->empty() ? boxes->back().end : std::nullopt;
}

bool mediaBeforeIndex(QByteArrayView head)
{
    // Whichever of "moov" and "mdat" comes first decides the answer.
    for (const Box &box : topLevelBoxes(head).value_or(std::vector<Box>())) {
        if (box.type == QByteArrayView("moov"))
            return false;
        if (box.type == QByteArrayView("mdat"))
            return true;
    }
    return false;
}

bool endsBeforeMedia(QByteArrayView head)
{
    const std::optional<std::vector<Box>> boxes = topLevelBoxes(head);
    return boxes && std::none_of(boxes->begin(), boxes->end(), [](const Box &box) {
               return box.type == QByteArrayView("mdat") || !box.end;
           });
}

} // namespace KSTContainerHead
