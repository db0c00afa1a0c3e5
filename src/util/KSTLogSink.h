#pragma once

#include "util/KSTLogMessage.h"

// A destination for log lines. `write` is called by the logger's writer thread only, one message at a time,
// so a sink needs no locking of its own for what it writes.
class KSTLogSink
{
public:
    virtual ~KSTLogSink() = default;
    virtual void write(const KSTLogMessage &message) = 0;
};
