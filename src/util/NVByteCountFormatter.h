#pragma once

#include <QString>

// A human-readable size for the problem reporter: megabytes with one decimal, "< 1.0 MB" below one.
namespace NVByteCountFormatter {

QString stringFromByteCount(qint64 byteCount);

} // namespace NVByteCountFormatter
