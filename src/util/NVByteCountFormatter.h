#pragma once

#include <QString>

// A human-readable size for the problem reporter: megabytes with one decimal, "< 1.0 MB" below one.
class NVByteCountFormatter final
{
public:
    static QString stringFromByteCount(qint64 byteCount);
};
