#pragma once

#include <QColor>
#include <QString>

namespace KSTColorAdditions {

// "#FF8000", "FF8000" and "0xFF8000" alike: red, green and blue from bits 16–23, 8–15 and 0–7 of the hexadecimal
// number, with the given alpha. Reading stops at the first character that is not a hexadecimal digit; nothing
// readable gives black.
QColor nv_colorWithHexadecimalValue(const QString &text, double alpha);

} // namespace KSTColorAdditions
