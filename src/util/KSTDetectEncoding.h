#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace KSTDetectEncoding {

// ICU's name for the character set of the data, or none when nothing is detected. UTF-8 text with a few stray
// invalid bytes is "UTF-8" (decoded with U+FFFD for those bytes), not the legacy set ICU would take it for.
std::optional<QString> nv_bestStringEncoding(const QByteArray &data);

// The data as text in its detected character set (UTF-8 when none is detected). Arabic text that ICU takes for
// ISO-8859-6 but that holds bytes undefined there is decoded as Windows-1256 instead. None when ICU has no
// converter for the detected name or the conversion fails. Leading byte-order marks are dropped.
std::optional<QString> nv_stringWithDataDetectEncoding(const QByteArray &data);

// A range of code points, for telling the script of subtitle text.
struct KSTCodePointRange
{
    char32_t first;
    char32_t last;
    constexpr bool contains(char32_t codePoint) const { return codePoint >= first && codePoint <= last; }
};

// Hebrew letters and marks, U+0590 to U+05FE.
constexpr KSTCodePointRange kst_hebrewCharacterSet()
{
    return {0x0590, 0x05FE};
}
// Arabic letters and marks, U+0600 to U+06FE.
constexpr KSTCodePointRange kst_arabicCharacterSet()
{
    return {0x0600, 0x06FE};
}

} // namespace KSTDetectEncoding
