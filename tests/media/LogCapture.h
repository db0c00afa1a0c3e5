/*
 * Records log output for tests by adding a sink to the shared KSTLogger that stores every message
 * under a mutex. Construction turns on every log level. Destruction flushes, removes every sink
 * from the logger (not only this one) and turns logging off. Both readers flush before taking the
 * lock, so messages the logger still holds reach the sink before it is read.
 */
#pragma once

#include <QMutex>
#include <QStringList>

#include <memory>

#include "util/KSTLog.h"
#include "util/KSTLogger.h"

// Collects every log line of the process while it lives.
class LogCapture final
{
public:
    LogCapture()
        : m_sink(std::make_shared<Sink>())
    {
        KSTLog::globalLevel = KSTLogLevelAll;
        KSTLogger::shared().addSink(m_sink);
    }
    ~LogCapture()
    {
        KSTLogger::shared().flush();
        KSTLogger::shared().removeAllSinks();
        KSTLog::globalLevel = KSTLogLevelOff;
    }

    // The lines written so far at the given flag, as "<text>" (beginning with the object's address).
    QStringList lines(unsigned flag)
    {
        KSTLogger::shared().flush();
        QMutexLocker locker(&m_sink->mutex);
        QStringList result;
        for (const KSTLogMessage &message : m_sink->messages) {
            // Only messages whose flag equals the argument exactly are kept.
            if (message.flag == flag)
                result.append(message.text);
        }
        return result;
    }
    QStringList allLines()
    {
        KSTLogger::shared().flush();
        QMutexLocker locker(&m_sink->mutex);
        QStringList result;
        for (const KSTLogMessage &message : m_sink->messages)
            result.append(message.text);
        return result;
    }

private:
    struct Sink final : KSTLogSink
    {
        void write(const KSTLogMessage &message) override
        {
            QMutexLocker locker(&mutex);
            messages.append(message);
        }
        // Guards messages between write, called by the logger, and the two readers.
        QMutex mutex;
        QList<KSTLogMessage> messages;
    };
    std::shared_ptr<Sink> m_sink;
};
