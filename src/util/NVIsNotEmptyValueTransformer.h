#pragma once

#include <QVariant>

// For bindings that enable a control when a collection has elements: 1 for a non-empty list, map or set,
// 0 for an empty one, and an invalid QVariant for a value that has no count (also for an invalid one).
class NVIsNotEmptyValueTransformer final
{
public:
    static QVariant transformedValue(const QVariant &value);
};
