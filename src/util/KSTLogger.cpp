#include "util/KSTLogger.h"

#include "util/KSTLog.h"

#include <QCoreApplication>

#include <cstdarg>
#include <cstdio>
#include <cstring>

KSTLogger::KSTLogger(std::size_t capacity, Clock clock)
    : m_capacity(capacity > 0 ? capacity : 1)
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
    , m_writer([this] { run(); })
{
}

KSTLogger::~KSTLogger()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_queueChanged.notify_all();
    m_writer.join();
}

KSTLogger &KSTLogger::shared()
{
    static KSTLogger logger;
    [[maybe_unused]] static const bool finishesWithTheApplication = [] {
        qAddPostRoutine([] { logger.finish(); });
        return true;
    }();
    return logger;
}

void KSTLogger::addSink(std::shared_ptr<KSTLogSink> sink)
{
    std::lock_guard lock(m_mutex);
    m_sinks.push_back(std::move(sink));
}

void KSTLogger::removeAllSinks()
{
    std::lock_guard lock(m_mutex);
    m_sinks.clear();
}

void KSTLogger::log(unsigned flag, int context, const char *file, int line, QString text)
{
    const char *slash = file ? std::strrchr(file, '/') : nullptr;
    KSTLogMessage message{flag, context,        m_clock(), QString::fromUtf8(slash ? slash + 1 : (file ? file : "")),
                          line, std::move(text)};
    const std::uint64_t sequence = enqueue(std::move(message));
    if (flag & KSTLogFlagError)
        waitUntilWritten(sequence);
}

void KSTLogger::flush()
{
    std::uint64_t last;
    {
        std::lock_guard lock(m_mutex);
        last = m_lastQueued;
    }
    waitUntilWritten(last);
}

void KSTLogger::finish()
{
    flush();
    removeAllSinks();
    flush(); // a message the writer took before the sinks went is written to them before this returns
}

std::uint64_t KSTLogger::enqueue(KSTLogMessage message)
{
    std::unique_lock lock(m_mutex);
    // Only the writer makes room, so it never waits for room itself (a sink that makes Qt warn logs from there).
    if (std::this_thread::get_id() != m_writer.get_id())
        m_written.wait(lock, [this] { return m_queue.size() < m_capacity; });
    const std::uint64_t sequence = ++m_lastQueued;
    m_queue.push_back({sequence, std::move(message)});
    lock.unlock();
    m_queueChanged.notify_one();
    return sequence;
}

void KSTLogger::waitUntilWritten(std::uint64_t sequence)
{
    // The writer thread itself never waits for its own queue (a sink that logged would deadlock otherwise).
    if (std::this_thread::get_id() == m_writer.get_id())
        return;
    std::unique_lock lock(m_mutex);
    m_written.wait(lock, [&] { return m_lastWritten >= sequence; });
}

void KSTLogger::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_queueChanged.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty())
            return; // stopping, and everything has been written
        Entry entry = std::move(m_queue.front());
        m_queue.pop_front();
        const auto sinks = m_sinks;
        lock.unlock();
        for (const auto &sink : sinks)
            sink->write(entry.message);
        lock.lock();
        m_lastWritten = entry.sequence;
        m_written.notify_all();
    }
}

void KSTLog::text(unsigned flag, int context, const char *file, int line, const void *object, const QString &text)
{
    char address[32];
    std::snprintf(address, sizeof address, "%p | ", object);
    KSTLogger::shared().log(flag, context, file, line, QString::fromLatin1(address) + text);
}

void KSTLog::formatted(unsigned flag, int context, const char *file, int line, const void *object, const char *format,
                       ...)
{
    // Most lines fit the stack buffer; a longer one is formatted again into a buffer of its size.
    char buffer[1024];
    const int prefix = std::snprintf(buffer, sizeof buffer, "%p | ", object);

    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    const int needed = std::vsnprintf(buffer + prefix, sizeof buffer - prefix, format, arguments);
    va_end(arguments);

    QByteArray text;
    if (needed < 0) {
        text = QByteArray(buffer, prefix) + "(unformattable message)";
    } else if (std::size_t(needed) < sizeof buffer - prefix) {
        text = QByteArray(buffer, prefix + needed);
    } else {
        text.resize(prefix + needed);
        std::memcpy(text.data(), buffer, prefix);
        std::vsnprintf(text.data() + prefix, needed + 1, format, copy);
    }
    va_end(copy);
    // Invalid UTF-8 (a tool's stderr may carry Latin-1) becomes U+FFFD here instead of corrupting the files.
    KSTLogger::shared().log(flag, context, file, line, QString::fromUtf8(text));
}
