#pragma once

#include "util/KSTLogFormatter.h"
#include "util/KSTLogSink.h"

// Writes formatted lines to the system log as "kestro[pid]". Error → LOG_ERR, warning → LOG_WARNING,
// info → LOG_INFO, debug and verbose → LOG_DEBUG.
class KSTSyslogSink final : public KSTLogSink
{
public:
    explicit KSTSyslogSink(KSTLogFormatter formatter);
    ~KSTSyslogSink() override;

    void write(const KSTLogMessage &message) override;

    static int priorityForFlag(unsigned flag);

private:
    const KSTLogFormatter m_formatter;
};
