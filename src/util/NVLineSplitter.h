#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

using NVLineHandler = std::function<void(const QString &line)>;

// Turns UTF-8 bytes arriving in chunks into lines. A line ends at CR LF, LF, CR, U+2028 or U+2029 (the end is
// not part of the line); U+0085, VT and FF stay inside their line. A UTF-8 sequence or a CR LF pair split across
// two chunks is joined again; each invalid byte sequence becomes U+FFFD and costs nothing else. A byte-order
// mark at the start of the data is dropped; U+FEFF anywhere else is text, also at the start of a chunk.
class NVLineSplitter final
{
public:
    explicit NVLineSplitter(NVLineHandler handler)
        : m_handler(std::move(handler))
    {
    }

    // Delivers every line that the bytes complete, in order.
    void append(QByteArrayView bytes);
    // Delivers the remainder, also when it is empty, so a text ending in a line end ends with "". A sequence
    // cut off at the very end becomes U+FFFD.
    void finish();

    // Reads the descriptor to its end in 512-byte chunks on the calling thread (blocking) and calls the handler
    // once per line and once more with the remainder (see NVLineSplitter). Returns false when a read failed; the
    // lines read until then have been delivered and the remainder too.
    static bool nv_readToEndOfFileEnumeratingLines(int fileDescriptor, const NVLineHandler &handler);

private:
    void appendText(QString text);

    NVLineHandler m_handler;
    QByteArray m_heldBack;
    QString m_pending;
    bool m_endedWithCR = false;
    bool m_atStart = true; // no bytes decoded yet: a byte-order mark here is no text
};
