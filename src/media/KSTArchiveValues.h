/*
 * Stores a QSizeF under a key as the two-element list [width, height] and reads it back. A missing
 * key, or a list of any other length, decodes as an empty 0 × 0 size.
 */
#pragma once

#include <QSizeF>
#include <QVariantList>

#include "util/KSTArchiver.h"
#include "util/KSTUnarchiver.h"

namespace KSTArchiveValues {

// Sizes as [width, height]; anything else reads as 0 × 0.
inline void encodeSize(KSTArchiver &coder, const QString &key, const QSizeF &size)
{
    coder.encodeVariant(key, QVariantList{size.width(), size.height()});
}

inline QSizeF decodeSize(const KSTUnarchiver &coder, const QString &key)
{
    const QVariantList values = coder.decodeVariant(key).toList();
    if (values.size() != 2)
        return {};
    return QSizeF(values.at(0).toDouble(), values.at(1).toDouble());
}

} // namespace KSTArchiveValues
