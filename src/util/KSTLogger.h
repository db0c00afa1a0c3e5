#pragma once

#include "util/KSTLogMessage.h"
#include "util/KSTLogSink.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Delivers log messages to its sinks on one writer thread through a bounded first-in-first-out queue.
// A full queue makes the caller wait (nothing is dropped). An error message is synchronous: `log` returns once
// the writer has handed it, and everything queued before it, to every sink.
// Thread-safe. The sinks are shared with the writer thread; a sink removed while a message is being written
// is released after that message.
class KSTLogger final
{
public:
    using Clock = std::function<QDateTime()>;

    explicit KSTLogger(std::size_t capacity = 4096, Clock clock = {});
    ~KSTLogger(); // writes what is queued, then stops the writer thread
    KSTLogger(const KSTLogger &) = delete;
    KSTLogger &operator=(const KSTLogger &) = delete;

    // The logger behind the KST_LOG_xxx macros. It finishes when the application object is destroyed, while the Qt
    // state its sinks format with is still whole (this logger, made first, would be destroyed after it).
    static KSTLogger &shared();

    void addSink(std::shared_ptr<KSTLogSink> sink);
    void removeAllSinks();

    // `file` may be a path; only its last component is kept. The clock stamps the message here, at the call.
    void log(unsigned flag, int context, const char *file, int line, QString text);
    // Returns once everything queued so far has been written.
    void flush();
    // Writes everything queued, then lets go of every sink once the writer is done with it; later messages go
    // nowhere.
    void finish();

private:
    struct Entry
    {
        std::uint64_t sequence;
        KSTLogMessage message;
    };

    void run();
    std::uint64_t enqueue(KSTLogMessage message);
    void waitUntilWritten(std::uint64_t sequence);

    const std::size_t m_capacity;
    const Clock m_clock;

    std::mutex m_mutex; // guards everything below
    std::condition_variable m_queueChanged;
    std::condition_variable m_written;
    std::deque<Entry> m_queue;
    std::vector<std::shared_ptr<KSTLogSink>> m_sinks;
    std::uint64_t m_lastQueued = 0;
    std::uint64_t m_lastWritten = 0;
    bool m_stopping = false;

    std::thread m_writer; // started last, stopped first
};
