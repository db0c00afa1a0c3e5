#include "util/NVByteCountFormatter.h"

QString NVByteCountFormatter::stringFromByteCount(qint64 byteCount)
{
    const double megabytes = double(byteCount) / 1024.0 / 1024.0;
    if (megabytes < 1.0)
        return QStringLiteral("< 1.0 MB");
    // QString::number ignores the locale: the same text under every language setting.
    return QString::number(megabytes, 'f', 1) + QStringLiteral(" MB");
}
