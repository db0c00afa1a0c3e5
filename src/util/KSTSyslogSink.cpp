#include "util/KSTSyslogSink.h"

#include "util/KSTLog.h"

#include <syslog.h>

KSTSyslogSink::KSTSyslogSink(KSTLogFormatter formatter)
    : m_formatter(formatter)
{
    openlog("kestro", LOG_PID, LOG_USER);
}

KSTSyslogSink::~KSTSyslogSink()
{
    closelog();
}

int KSTSyslogSink::priorityForFlag(unsigned flag)
{
    if (flag & KSTLogFlagError)
        return LOG_ERR;
    if (flag & KSTLogFlagWarning)
        return LOG_WARNING;
    if (flag & KSTLogFlagInfo)
        return LOG_INFO;
    return LOG_DEBUG;
}

void KSTSyslogSink::write(const KSTLogMessage &message)
{
    if (const auto line = m_formatter.formatLogMessage(message))
        syslog(priorityForFlag(message.flag), "%s", line->toUtf8().constData());
}
