#pragma once

// Captures what the KST_LOG_xxx macros write while it exists, with every level switched on.

#include "util/KSTLog.h"
#include "util/KSTLogger.h"

#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class LogCapture final
{
public:
    LogCapture()
        : m_previousLevel(KSTLog::globalLevel.exchange(KSTLogLevelAll))
    {
        KSTLogger::shared().addSink(m_sink);
    }

    ~LogCapture()
    {
        KSTLogger::shared().flush();
        KSTLogger::shared().removeAllSinks();
        KSTLog::globalLevel = m_previousLevel;
    }

    // The texts logged so far with the given flag; with none, at every flag.
    QStringList texts(std::optional<unsigned> flag) const
    {
        KSTLogger::shared().flush();
        return m_sink->texts(flag);
    }
    QStringList allTexts() const { return texts(std::nullopt); }

private:
    class Sink final : public KSTLogSink
    {
    public:
        void write(const KSTLogMessage &message) override
        {
            std::lock_guard lock(m_mutex);
            m_messages.push_back(message);
        }
        QStringList texts(std::optional<unsigned> flag) const
        {
            std::lock_guard lock(m_mutex);
            QStringList texts;
            for (const KSTLogMessage &message : m_messages) {
                if (!flag || message.flag == *flag)
                    texts << message.text;
            }
            return texts;
        }

    private:
        mutable std::mutex m_mutex;
        std::vector<KSTLogMessage> m_messages;
    };

    const unsigned m_previousLevel;
    const std::shared_ptr<Sink> m_sink = std::make_shared<Sink>();
};
