#pragma once

#include "util/KSTLogSink.h"

// Writes every log line to standard error, so that standard output holds only what scripts read.
class KSTStderrLogSink final : public KSTLogSink
{
public:
    void write(const KSTLogMessage &message) override;
};
