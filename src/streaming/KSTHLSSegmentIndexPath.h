#pragma once

#include <QtGlobal>

// The address of one segment of an HLS presentation: [stream, segment]. A plain value, used on any thread.
struct KSTHLSSegmentIndexPath
{
    quint64 stream = 0;
    quint64 segment = 0;

    static KSTHLSSegmentIndexPath kst_indexPathForSegment(quint64 segment, quint64 inStream)
    {
        return {inStream, segment};
    }
    quint64 kst_stream() const { return stream; }
    quint64 kst_segment() const { return segment; }
    friend bool operator==(const KSTHLSSegmentIndexPath &, const KSTHLSSegmentIndexPath &) = default;
};
