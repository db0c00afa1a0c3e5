/*
 * Writes each log message to standard error as timestamp, bracketed context label and text,
 * flushing at once.
 */
#include "KSTStderrLogSink.h"

#include "util/KSTLogFormatter.h"

#include <cstdio>

void KSTStderrLogSink::write(const KSTLogMessage &message)
{
    std::fprintf(stderr, "%s [%s] %s\n", qUtf8Printable(KSTLogFormatter::timestampText(message.timestamp)),
                 qUtf8Printable(KSTLogFormatter::contextLabel(message.context)), qUtf8Printable(message.text));
    std::fflush(stderr);
}
