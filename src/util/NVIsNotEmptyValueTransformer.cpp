/*
 * Maps a QVariant to 1 or 0 by whether its sequential or associative contents have elements, and
 * to an invalid QVariant otherwise.
 */
#include "util/NVIsNotEmptyValueTransformer.h"

#include <QAssociativeIterable>
#include <QSequentialIterable>

QVariant NVIsNotEmptyValueTransformer::transformedValue(const QVariant &value)
{
    qsizetype count = 0;
    // Text and bytes have a length, not a count of elements.
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray)
        return {};
    if (value.canView<QSequentialIterable>())
        count = value.value<QSequentialIterable>().size();
    else if (value.canView<QAssociativeIterable>())
        count = value.value<QAssociativeIterable>().size();
    else
        return {};
    // Any count above zero becomes 1, so a three-element list and a one-element map both give 1.
    return count != 0 ? 1 : 0;
}
