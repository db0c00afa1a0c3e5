#include "util/NVDurationFormatter.h"

#include <cmath>
#include <limits>

QString NVDurationFormatter::stringForTimeInterval(double seconds)
{
    // Infinities have no whole number of seconds either; converting them (or values past 2^64) to an integer
    // would be undefined, so they read like NaN, and huge finite values are clamped.
    if (!std::isfinite(seconds))
        return QStringLiteral("--:--");
    const double whole = std::floor(seconds);
    QString text;
    if (std::signbit(whole))
        text += u'-';
    const double magnitude = std::fabs(whole);
    constexpr double limit = 18446744073709551616.0; // 2^64
    const quint64 s = magnitude >= limit ? std::numeric_limits<quint64>::max() : quint64(magnitude);
    if (s >= 3600)
        text += QString::number(s / 3600) + u':';
    text += QStringLiteral("%1:%2").arg((s / 60) % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
    return text;
}

std::optional<QString> NVDurationFormatter::stringForObjectValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Float:
    case QMetaType::Double:
        return stringForTimeInterval(value.toDouble());
    default:
        return std::nullopt;
    }
}
