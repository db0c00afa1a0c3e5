/*
 * Reads the leading hexadecimal number of a text as an RGB color with the caller's alpha. A '#' is
 * skipped only as the very first character, then leading spaces, then a "0x" prefix, in that
 * order.
 */
#include "util/KSTColorAdditions.h"

namespace {

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

QColor KSTColorAdditions::nv_colorWithHexadecimalValue(const QString &text, double alpha)
{
    QStringView rest(text);
    if (rest.startsWith(u'#'))
        rest = rest.mid(1);
    while (!rest.isEmpty() && rest.front().isSpace())
        rest = rest.mid(1);
    // "0x" is dropped only when a hexadecimal digit follows, so "0x" alone reads as the digit 0
    // and gives black.
    if (rest.size() > 2 && rest[0] == u'0' && (rest[1] == u'x' || rest[1] == u'X') && hexDigit(rest[2]) >= 0)
        rest = rest.mid(2);

    quint64 value = 0;
    for (const QChar c : rest) {
        const int digit = hexDigit(c);
        if (digit < 0)
            break;
        // A number too large for 32 bits reads as the largest one.
        value = std::min<quint64>(value * 16 + quint64(digit), 0xFFFFFFFFu);
    }
    // For "FF8000": red 0xFF/255 = 1.0, green 0x80/255 ≈ 0.502, blue 0; any bits above 23 are
    // ignored.
    return QColor::fromRgbF(float(((value >> 16) & 0xFF) / 255.0), float(((value >> 8) & 0xFF) / 255.0),
                            float((value & 0xFF) / 255.0), float(alpha));
}
