#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// Time labels of the player window: whole seconds as "mm:ss", from an hour on "h:mm:ss" (hours unbounded),
// a leading "-" for negative times, "--:--" for a time that is not a number.
class NVDurationFormatter final
{
public:
    static QString stringForTimeInterval(double seconds);
    // For a number, its label; for anything else none.
    static std::optional<QString> stringForObjectValue(const QVariant &value);
};
