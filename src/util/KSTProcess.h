#pragma once

// One child process: an executable, its arguments, what happens to its standard streams, and its ending.
//
//   auto process = KSTProcess::create("/usr/bin/ffprobe", {"-version"});
//   process->setStandardOutput(KSTProcess::Output::Collect);
//   process->setTimeout(std::chrono::seconds(10));
//   process->setTerminationHandler([](const KSTProcessResult &result) { … });
//   if (const int error = process->launch()) …   // errno; the handler is still called, once
//
// The child sees only descriptors 0–2, default signal dispositions and mask, and /dev/null as standard input
// unless input is given. It gets SIGTERM when the application dies. Its output is read as it arrives, so it never
// blocks on a full pipe (unless reading is paused on purpose). Every child is reaped.
//
// The termination handler is called exactly once per launch(), on the runner's reaper thread (never inside
// launch()): after the child has exited and its output pipes have reached their end, or when the time-out has
// ended the wait, or at once for a launch that failed. Output handlers run on the same thread, in order, all before
// the termination handler. Handlers must be quick and must not wait for another process: they share the thread
// with every other child. A handler may capture the process itself; it is released after its last call.
// Every member function may be called from any thread.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/types.h>

class KSTProcessRunner;

struct KSTProcessResult
{
    enum class Ending { FailedToLaunch, Exited, Signaled };

    Ending ending = Ending::FailedToLaunch;
    // The exit code, or the number of the signal that ended the child; 127 when it never ran.
    int status = 127;
    // errno of a launch that failed, else 0.
    int launchError = 0;
    // The time-out ended the child, or ended the wait for output still held open by a grandchild.
    bool timedOut = false;
    // What the child wrote, for streams set to Output::Collect (up to the time-out when one ended the wait).
    QByteArray standardOutput;
    QByteArray standardError;
};

class KSTProcess final : public std::enable_shared_from_this<KSTProcess>
{
public:
    // Ignores SIGPIPE for the whole process, so that writing to a pipe or socket whose reader has gone yields
    // EPIPE instead of killing the application. Call it first thing in main(), before any thread starts.
    static void ignoreSigpipe();

    enum class Output {
        Discard, // /dev/null
        Collect, // kept in the result
        Handler, // handed to the stream's handler (or standard output's receiver) as it arrives
    };
    using DataHandler = std::function<void(const QByteArray &bytes)>;
    // Standard output read straight into its reader's own storage, so that nothing copies it on the way: before
    // each read `room(size)` gives space for `size` bytes, then `received(count)` tells how many arrived there
    // (none when the read brought nothing). Both run where handlers run.
    struct Receiver
    {
        std::function<char *(qsizetype size)> room;
        std::function<void(qsizetype count)> received;
    };
    using TerminationHandler = std::function<void(const KSTProcessResult &result)>;

    static std::shared_ptr<KSTProcess> create(const QString &launchPath, const QStringList &arguments = {});

    // Set-up, before launch().
    QString launchPath() const;
    QStringList arguments() const;
    void setArguments(const QStringList &arguments);
    void appendArguments(const QStringList &arguments);
    // Written to the child's standard input once it runs; the input is closed afterwards (also when the child
    // stops reading early: that is logged, never fatal). Without bytes to give, standard input is /dev/null.
    void setStandardInput(const QByteArray &bytes);
    void setStandardOutput(Output output);
    void setStandardError(Output output);
    // Also sets the stream to Output::Handler.
    void setStandardOutputHandler(DataHandler handler);
    void setStandardErrorHandler(DataHandler handler);
    // Instead of a handler; also sets standard output to Output::Handler.
    void setStandardOutputReceiver(Receiver receiver);
    // Wall-clock limit from launch: then SIGTERM, SIGKILL 2 s later, and the result is marked timed out.
    // Zero (the default) waits for ever.
    void setTimeout(std::chrono::milliseconds timeout);
    void setTerminationHandler(TerminationHandler handler);
    TerminationHandler terminationHandler() const;

    // Starts the child; returns 0, or the errno of the failure (no such file, not executable, …).
    // A process is launched at most once; a second call returns EALREADY and calls no handler.
    int launch();

    // True from a successful launch until the child has been reaped.
    bool isRunning() const;
    pid_t processIdentifier() const;
    void terminate(); // SIGTERM, while running
    void interrupt(); // SIGINT, while running
    // Stops reading standard output while set, so the child blocks once the pipe is full; a way to hold back a
    // producer that runs ahead of its consumer. Standard error is always read.
    void setStandardOutputPaused(bool paused);

    // After the termination handler has run.
    bool hasFinished() const;
    int terminationStatus() const;
    // Blocks until the termination handler has run; returns the result. Never call it from a handler.
    KSTProcessResult waitUntilFinished();

    ~KSTProcess();

private:
    KSTProcess(const QString &launchPath, const QStringList &arguments);
    friend class KSTProcessRunner;

    void sendSignal(int signal);

    mutable std::mutex m_mutex;
    std::condition_variable m_finishedCondition;
    // Guarded by m_mutex.
    QString m_launchPath;
    QStringList m_arguments;
    QByteArray m_standardInput;
    Output m_standardOutput = Output::Discard;
    Output m_standardError = Output::Discard;
    DataHandler m_standardOutputHandler;
    DataHandler m_standardErrorHandler;
    Receiver m_standardOutputReceiver;
    std::chrono::milliseconds m_timeout{0};
    TerminationHandler m_terminationHandler;
    bool m_launched = false;
    bool m_running = false;
    bool m_finished = false;
    pid_t m_pid = 0;
    // Owned by the reaper thread; closed by it under m_mutex once the child has been reaped.
    int m_pidfd = -1;
    KSTProcessResult m_result;
    std::atomic<bool> m_outputPaused{false};
};
