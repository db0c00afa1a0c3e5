#pragma once

#include <QSizeF>
#include <QVariantList>

#include "util/KSTArchiver.h"

// Sizes as [width, height]; anything else reads as 0 × 0.
inline void kstEncodeSize(KSTArchiver &coder, const QString &key, const QSizeF &size)
{
    coder.encodeVariant(key, QVariantList{size.width(), size.height()});
}

inline QSizeF kstDecodeSize(const KSTUnarchiver &coder, const QString &key)
{
    const QVariantList values = coder.decodeVariant(key).toList();
    if (values.size() != 2)
        return {};
    return QSizeF(values.at(0).toDouble(), values.at(1).toDouble());
}
