#pragma once

// How a reply body of a known length answers a request's Range header. Pure; no I/O.
//
// Only one range of bytes is honoured: "bytes=a-b", "bytes=a-" or "bytes=-n". An end past the body is clamped
// to its last byte. A header that is absent, malformed or asks for several ranges is ignored (the whole body,
// 200), as is any range on an empty body. A start at or past the end, or "-0", cannot be satisfied (416).

#include <QByteArrayView>
#include <QtGlobal>

struct KSTHTTPByteRangeReply
{
    enum class Kind { WholeBody, Partial, Unsatisfiable };

    Kind kind = Kind::WholeBody;
    quint64 first = 0; // Partial: the first and last byte served
    quint64 last = 0;
    // Partial: the request asked for bytes past the body's end. Clients that expect the full length on a
    // kept-alive connection wait for them; the connection is closed after such a reply.
    bool clamped = false;

    quint64 length() const { return last - first + 1; }

    static KSTHTTPByteRangeReply forRangeHeader(QByteArrayView rangeHeader, quint64 bodyLength);
};
