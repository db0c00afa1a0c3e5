/*
 * Records every log message sent while a LogRecorder lives: the constructor raises the global
 * level to all and adds a sink to the shared logger, and the destructor restores the level it
 * replaced. find() flushes the logger before it reads, so messages still queued reach the sink,
 * and the sink's mutex keeps write() and find() from touching the message list at once.
 */
#pragma once

// Records every log line with its level and context while it lives.

#include "util/KSTLog.h"
#include "util/KSTLogSink.h"
#include "util/KSTLogger.h"

#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

namespace transcoder_test {

class LogRecorder final
{
public:
    LogRecorder()
        : m_previousLevel(KSTLog::globalLevel.exchange(KSTLogLevelAll))
    {
        KSTLogger::shared().addSink(m_sink);
    }
    ~LogRecorder()
    {
        KSTLogger::shared().flush();
        // This removes every sink on the shared logger, not only this recorder's.
        KSTLogger::shared().removeAllSinks();
        KSTLog::globalLevel = m_previousLevel;
    }

    // Texts logged with this flag and context that contain `part`.
    QStringList find(unsigned flag, int context, const QString &part) const
    {
        KSTLogger::shared().flush();
        std::lock_guard lock(m_sink->mutex);
        QStringList found;
        for (const KSTLogMessage &message : m_sink->messages) {
            if (message.flag == flag && message.context == context && message.text.contains(part))
                found << message.text;
        }
        return found;
    }

private:
    struct Sink final : KSTLogSink
    {
        void write(const KSTLogMessage &message) override
        {
            std::lock_guard lock(mutex);
            messages.push_back(message);
        }
        std::mutex mutex;
        std::vector<KSTLogMessage> messages;
    };

    // The level the exchange in the constructor replaced, put back by the destructor.
    const unsigned m_previousLevel;
    const std::shared_ptr<Sink> m_sink = std::make_shared<Sink>();
};

} // namespace transcoder_test
