#pragma once

#include "streaming/KSTHLSData.h"
#include "streaming/KSTSegmentBuffer.h"

#include "util/KSTProcess.h"

#include <QByteArray>

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class KSTHardwareEncoderProbe;
class KSTProcess;

// One run of the segmenting encoder and its output, shared by the chain of segment operations that cut it.
//
// The process runner reads the encoder's standard output on its reaper thread straight into the segment buffer,
// which cuts it as it arrives, under the lock (the read itself is outside it); segments are handed over as they
// were gathered, never copied. Readers (one at a time, the chain's dependencies see to that) wait on the operation
// queue's threads and hold the lock only to take a segment, so the reaper never waits long. While no reader waits
// and 8 MiB are buffered, reading from the encoder is paused, so that it blocks on its full pipe instead of running
// ahead without bound; the next reader resumes it. Standard error goes to the log line by line as it arrives.
//
// The command is built where the run launches, on the chain's first operation's thread: a run that wants the
// hardware encoder waits there for the probe's answer (a search under way ends within its trials' time limits), so
// its command names the encoder the search found, and the main thread waits for nothing.
class KSTEncoderRun final : public std::enable_shared_from_this<KSTEncoderRun>
{
public:
    // Builds the unlaunched encoder process with the hardware encoder's render node (none: software encoding), or
    // none when the command cannot be built (the movie is gone): that run ends before it began. Called at most once,
    // on the launching thread.
    using CommandBuilder = std::function<std::shared_ptr<KSTProcess>(const std::optional<QString> &device)>;
    // `hardwareEncoderProbe` (none: software encoding) must outlive the run's launch. `logObject` names the owner
    // in log lines. `lastSegment` is the run's number of the movie's last listed segment: every segment before it
    // ends on the grid before the movie's end, and it takes in everything the encoder writes up to its end; none
    // when the duration is not known or the run starts past it.
    static std::shared_ptr<KSTEncoderRun> create(CommandBuilder buildCommand,
                                                 KSTHardwareEncoderProbe *hardwareEncoderProbe, const void *logObject,
                                                 std::optional<unsigned> lastSegment = std::nullopt);

    // Lets launch() go ahead. Called from the main thread's next turn after the run was made, so that a stop in the
    // same turn as the start launches nothing.
    void allowLaunch();
    // Waits until the launch is allowed and the hardware encoder's answer is known, then builds the command and
    // launches it, unless the run was stopped or launched already. Called by the chain's first operation.
    void launch();
    // The next segment: the bytes before the next separator, or once the output has ended whatever is left, when
    // the encoder ended well; the last segment is always what is left at the end, separators dropped. Once it has
    // ended otherwise, why there is no segment: Missing when it had no command (the movie is gone), Unavailable when
    // it was killed or failed after segments of its own (a run restarted at the segment may make it), Failed when
    // it failed before its first segment, an ended run has nothing left, or a run that ended well ends inside a
    // segment before the last (the movie's file holds less than it said: the encoder reads up to a cut-off end and
    // exits with status 0).
    // None when `isCancelled` answers true, checked whenever the reader wakes.
    std::optional<KSTHLSData> nextSegment(const std::function<bool()> &isCancelled);
    // Wakes a waiting reader so that it checks for cancellation.
    void wakeReader();
    // Ends the run: output is dropped from now on, and a launched process is shut down (SIGINT, then SIGTERM and
    // SIGKILL while it lives on). Harmless when repeated.
    void stop();

private:
    KSTEncoderRun(CommandBuilder buildCommand, KSTHardwareEncoderProbe *hardwareEncoderProbe, const void *logObject,
                  std::optional<unsigned> lastSegment);

    // Hands the process's output and end to the run.
    void attach(const std::shared_ptr<KSTProcess> &process);
    // On the reaper thread: where the next read of output goes, and how much it brought.
    char *outputRoom(qsizetype size);
    void didReceiveOutput(qsizetype count);
    void didTerminate(const KSTProcessResult &result);
    // Under m_mutex.
    void setOutputPausedLocked(bool paused);
    bool endedWell() const;
    KSTHLSData::Shortfall endShortfall() const;

    // Immutable after create().
    const CommandBuilder m_buildCommand;
    KSTHardwareEncoderProbe *const m_hardwareEncoderProbe;
    const void *const m_logObject;
    const std::optional<unsigned> m_lastSegment;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Guarded by m_mutex.
    std::shared_ptr<KSTProcess> m_process; // set once, before it is launched; none while unbuilt or unbuildable
    bool m_hardwareEncoderAnswered = false;
    std::optional<QString> m_hardwareEncoderDevice; // the probe's answer, once it came
    KSTSegmentBuffer m_buffer;                      // output read and not yet taken by a reader
    int m_readers = 0;
    bool m_outputPaused = false;
    bool m_launchAllowed = false;
    bool m_launchStarted = false;
    bool m_launched = false;
    bool m_stopped = false;
    bool m_ended = false;
    std::optional<KSTProcessResult::Ending> m_ending; // how the process ended, once it has
    int m_endStatus = 0;
    unsigned m_segmentsTaken = 0;   // segments handed to readers
    QByteArray m_standardErrorLine; // an unfinished line of standard error (reaper thread only)
    bool m_outputSeen = false;      // some standard output has arrived (reaper thread only)
};
