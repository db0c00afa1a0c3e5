#pragma once

#include "util/KSTLog.h"
#include "util/KSTLogSink.h"
#include "util/KSTLogger.h"

#include <memory>
#include <mutex>

// Collects every log line while it lives, with the level mask opened; for tests that check what is logged
// (or that nothing secret is).
class CapturingLogSink final : public KSTLogSink
{
public:
    static std::shared_ptr<CapturingLogSink> install()
    {
        auto sink = std::shared_ptr<CapturingLogSink>(new CapturingLogSink);
        KSTLogger::shared().addSink(sink);
        KSTLog::globalLevel = KSTLogLevelAll;
        return sink;
    }
    // Everything logged so far, one line per message.
    QString text()
    {
        KSTLogger::shared().flush();
        std::lock_guard lock(m_mutex);
        return m_text;
    }
    void uninstall()
    {
        KSTLog::globalLevel = KSTLogLevelOff;
        KSTLogger::shared().removeAllSinks();
    }
    void write(const KSTLogMessage &message) override
    {
        std::lock_guard lock(m_mutex);
        m_text += message.text + QLatin1Char('\n');
    }

private:
    CapturingLogSink() = default;
    std::mutex m_mutex;
    QString m_text;
};
