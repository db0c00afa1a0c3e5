#include "util/NVLineSplitter.h"

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace {

constexpr qsizetype kChunkSize = 512;

// How many bytes at the end start a UTF-8 sequence that the bytes present do not complete.
qsizetype incompleteTailLength(QByteArrayView bytes)
{
    static constexpr unsigned char leadMasks[] = {0xC0, 0xE0, 0xF0};
    for (qsizetype i = 1; i <= 3 && i <= bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - i]);
        const unsigned char mask = leadMasks[i - 1];
        if ((byte & mask) == mask)
            return i;
    }
    return 0;
}

// QString::fromUtf8 drops a leading byte-order mark: right for the data's first bytes, but at any later chunk
// boundary it would drop a U+FEFF that the same bytes in one chunk keep.
QString decodeUTF8(QByteArrayView bytes, bool atStart)
{
    using Flag = QStringDecoder::Flag;
    QStringDecoder decoder(QStringDecoder::Utf8, atStart ? Flag::Stateless : Flag::Stateless | Flag::ConvertInitialBom);
    return decoder(bytes);
}

bool isLineEnd(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029;
}

} // namespace

void NVLineSplitter::append(QByteArrayView bytes)
{
    m_heldBack.append(bytes);
    const qsizetype heldBack = incompleteTailLength(m_heldBack);
    const qsizetype complete = m_heldBack.size() - heldBack;
    QString text = decodeUTF8(QByteArrayView(m_heldBack).first(complete), m_atStart);
    m_atStart = m_atStart && complete == 0;
    m_heldBack.remove(0, complete);
    appendText(std::move(text));
}

void NVLineSplitter::finish()
{
    if (!m_heldBack.isEmpty()) {
        // Held-back bytes start with a lead byte; followed only by continuation bytes they are one sequence
        // cut off by the end of the data, which stands for one character.
        const bool cutOff = std::all_of(m_heldBack.cbegin() + 1, m_heldBack.cend(),
                                        [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; });
        appendText(cutOff ? QString(QChar::ReplacementCharacter) : decodeUTF8(m_heldBack, m_atStart));
        m_heldBack.clear();
    }
    m_handler(std::exchange(m_pending, QString()));
}

void NVLineSplitter::appendText(QString text)
{
    if (text.isEmpty())
        return;
    // The LF of a CR LF pair that the chunk boundary split.
    if (m_endedWithCR && text.front() == u'\n')
        text.remove(0, 1);
    m_endedWithCR = false;
    // The pending text holds no line end, so only the new text needs searching.
    const qsizetype searchFrom = m_pending.size();
    m_pending.append(text);

    qsizetype lastEnd = m_pending.size() - 1;
    while (lastEnd >= searchFrom && !isLineEnd(m_pending.at(lastEnd)))
        --lastEnd;
    if (lastEnd < searchFrom)
        return;

    qsizetype lineStart = 0;
    for (qsizetype i = 0; i <= lastEnd; ++i) {
        const QChar c = m_pending.at(i);
        if (!isLineEnd(c))
            continue;
        m_handler(m_pending.mid(lineStart, i - lineStart));
        if (c == u'\r' && i < lastEnd && m_pending.at(i + 1) == u'\n')
            ++i;
        lineStart = i + 1;
    }
    m_endedWithCR = m_pending.back() == u'\r';
    m_pending.remove(0, lastEnd + 1);
}

bool NVLineSplitter::nv_readToEndOfFileEnumeratingLines(int fileDescriptor, const NVLineHandler &handler)
{
    NVLineSplitter splitter(handler);
    char chunk[kChunkSize];
    bool ok = true;
    for (;;) {
        const ssize_t count = ::read(fileDescriptor, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            ok = false;
        if (count <= 0)
            break;
        splitter.append(QByteArrayView(chunk, count));
    }
    splitter.finish();
    return ok;
}
