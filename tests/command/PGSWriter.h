#pragma once

// Writes a minimal PGS (.sup) subtitle stream: one display set that shows a single filled rectangle and one
// that clears it. ffmpeg cannot make bitmap subtitles from text, so the tests make their own.

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace KSTPGSWriter {

namespace detail {

inline void put16(QByteArray &out, int value)
{
    out += char((value >> 8) & 0xFF);
    out += char(value & 0xFF);
}

inline void put32(QByteArray &out, quint32 value)
{
    put16(out, int(value >> 16));
    put16(out, int(value & 0xFFFF));
}

inline QByteArray segment(quint32 pts90k, quint8 type, const QByteArray &payload)
{
    QByteArray out("PG");
    put32(out, pts90k);
    put32(out, 0);
    out += char(type);
    put16(out, int(payload.size()));
    return out + payload;
}

// Composition (0x16) with one object at (x, y), or none to clear the screen.
inline QByteArray composition(QSize canvas, int number, bool withObject, QPoint position)
{
    QByteArray payload;
    put16(payload, canvas.width());
    put16(payload, canvas.height());
    payload += char(0x10); // frame rate
    put16(payload, number);
    payload += char(withObject ? 0x80 : 0x00); // epoch start, or normal
    payload += char(0);                        // no palette-only update
    payload += char(0);                        // palette 0
    payload += char(withObject ? 1 : 0);
    if (withObject) {
        put16(payload, 0);  // object 0
        payload += char(0); // window 0
        payload += char(0); // not cropped
        put16(payload, position.x());
        put16(payload, position.y());
    }
    return payload;
}

inline QByteArray window(QRect rect)
{
    QByteArray payload;
    payload += char(1);
    payload += char(0);
    put16(payload, rect.x());
    put16(payload, rect.y());
    put16(payload, rect.width());
    put16(payload, rect.height());
    return payload;
}

} // namespace detail

// A stream for a canvas of `canvas` showing a white rectangle of `box` from `start` to `end` seconds.
inline QByteArray oneRectangle(QSize canvas, QRect box, double start, double end)
{
    using namespace detail;
    QByteArray palette;
    palette += char(0);                               // palette 0
    palette += char(0);                               // version 0
    palette += QByteArray("\x01\xEB\x80\x80\xFF", 5); // entry 1: opaque white (Y, Cr, Cb, alpha)

    QByteArray rle;
    for (int line = 0; line < box.height(); ++line) {
        rle += char(0);
        rle += char(0xC0 | (box.width() >> 8)); // a run of colour 1, 14-bit length
        rle += char(box.width() & 0xFF);
        rle += char(1);
        rle += QByteArray(2, '\0'); // end of line
    }
    QByteArray object;
    put16(object, 0);     // object 0
    object += char(0);    // version 0
    object += char(0xC0); // first and last fragment
    const int dataLength = int(rle.size()) + 4;
    object += char((dataLength >> 16) & 0xFF);
    put16(object, dataLength & 0xFFFF);
    put16(object, box.width());
    put16(object, box.height());
    object += rle;

    const auto pts = [](double seconds) { return quint32(seconds * 90000); };
    QByteArray sup;
    sup += segment(pts(start), 0x16, composition(canvas, 0, true, box.topLeft()));
    sup += segment(pts(start), 0x17, window(box));
    sup += segment(pts(start), 0x14, palette);
    sup += segment(pts(start), 0x15, object);
    sup += segment(pts(start), 0x80, {});
    sup += segment(pts(end), 0x16, composition(canvas, 1, false, {}));
    sup += segment(pts(end), 0x17, window(box));
    sup += segment(pts(end), 0x80, {});
    return sup;
}

} // namespace KSTPGSWriter
