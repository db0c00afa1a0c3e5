#include "streaming/KSTEncoderRun.h"

#include "command/KSTHardwareEncoderProbe.h"
#include "streaming/KSTProcessShutdown.h"
#include "util/KSTLog.h"
#include "util/KSTProcess.h"

#include <QString>

#include <csignal>
#include <cstring>

namespace {

// What a pipe would hold, roughly: the encoder may run this far ahead of the chain before it is held back.
constexpr qsizetype kHoldBackBytes = 8 * 1024 * 1024;

} // namespace

std::shared_ptr<KSTEncoderRun> KSTEncoderRun::create(CommandBuilder buildCommand,
                                                     KSTHardwareEncoderProbe *hardwareEncoderProbe,
                                                     const void *logObject, std::optional<unsigned> lastSegment)
{
    return std::shared_ptr<KSTEncoderRun>(
        new KSTEncoderRun(std::move(buildCommand), hardwareEncoderProbe, logObject, lastSegment));
}

KSTEncoderRun::KSTEncoderRun(CommandBuilder buildCommand, KSTHardwareEncoderProbe *hardwareEncoderProbe,
                             const void *logObject, std::optional<unsigned> lastSegment)
    : m_buildCommand(std::move(buildCommand))
    , m_hardwareEncoderProbe(hardwareEncoderProbe)
    , m_logObject(logObject)
    , m_lastSegment(lastSegment)
{
}

void KSTEncoderRun::attach(const std::shared_ptr<KSTProcess> &process)
{
    // The process keeps its handlers until it has ended; they hold the run weakly so that an unlaunched process
    // and its run can still be released.
    const std::weak_ptr<KSTEncoderRun> weakRun = weak_from_this();
    // Each read's room must outlive the read: the run is held from room() to received(). A run released before a
    // read began has its output read into scratch space and dropped.
    struct Reading
    {
        std::shared_ptr<KSTEncoderRun> run;
        QByteArray scratch;
    };
    const auto reading = std::make_shared<Reading>();
    process->setStandardOutputReceiver({[weakRun, reading](qsizetype size) -> char * {
                                            reading->run = weakRun.lock();
                                            if (reading->run)
                                                return reading->run->outputRoom(size);
                                            reading->scratch.resize(size);
                                            return reading->scratch.data();
                                        },
                                        [reading](qsizetype count) {
                                            if (const auto run = std::exchange(reading->run, nullptr))
                                                run->didReceiveOutput(count);
                                        }});
    process->setStandardErrorHandler([weakRun](const QByteArray &bytes) {
        const auto run = weakRun.lock();
        if (!run)
            return;
        run->m_standardErrorLine += bytes;
        const qsizetype end = run->m_standardErrorLine.lastIndexOf('\n');
        if (end < 0)
            return;
        const QString text = QString::fromUtf8(run->m_standardErrorLine.first(end)).trimmed();
        run->m_standardErrorLine.remove(0, end + 1);
        if (!text.isEmpty())
            KST_LOG_DEBUG(KSTLogContextFFmpeg, run->m_logObject, "%s", qUtf8Printable(text));
    });
    process->setTerminationHandler([weakRun](const KSTProcessResult &result) {
        if (const auto run = weakRun.lock())
            run->didTerminate(result);
    });
}

void KSTEncoderRun::allowLaunch()
{
    std::lock_guard lock(m_mutex);
    m_launchAllowed = true;
    m_changed.notify_all();
}

void KSTEncoderRun::launch()
{
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_launchAllowed || m_stopped; });
        if (m_stopped || m_launchStarted)
            return;
        m_launchStarted = true;
    }
    if (m_hardwareEncoderProbe) {
        // Answered at once when no search is under way, else from the search's end on the reaper thread.
        m_hardwareEncoderProbe->whenAnswered([weakRun = weak_from_this()](const std::optional<QString> &device) {
            const auto run = weakRun.lock();
            if (!run)
                return;
            std::lock_guard lock(run->m_mutex);
            run->m_hardwareEncoderDevice = device;
            run->m_hardwareEncoderAnswered = true;
            run->m_changed.notify_all();
        });
    }
    std::optional<QString> device;
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_hardwareEncoderProbe || m_hardwareEncoderAnswered || m_stopped; });
        if (m_stopped)
            return;
        device = m_hardwareEncoderDevice;
    }
    const std::shared_ptr<KSTProcess> process = m_buildCommand(device);
    if (process)
        attach(process);
    {
        std::lock_guard lock(m_mutex);
        m_process = process;
        // No command: the run has ended before it began.
        m_ended = !process;
        m_changed.notify_all();
        if (m_stopped || !process)
            return;
    }
    // Not under the lock: the reaper thread may be delivering another process's output to a handler of ours.
    const int error = process->launch();
    bool stoppedMeanwhile = false;
    {
        std::lock_guard lock(m_mutex);
        m_launched = error == 0;
        stoppedMeanwhile = m_stopped;
    }
    if (error != 0)
        KST_LOG_WARN(KSTLogContextEncoding, m_logObject, "Failed to launch the encoder '%s': %s",
                     qUtf8Printable(process->launchPath()), strerror(error));
    else if (stoppedMeanwhile)
        KSTProcessShutdown::shutDownProcess(process);
    else
        KST_LOG_DEBUG(KSTLogContextEncoding, m_logObject, "Encoder launched (ffmpeg pid %d)",
                      int(process->processIdentifier()));
}

std::optional<KSTHLSData> KSTEncoderRun::nextSegment(const std::function<bool()> &isCancelled)
{
    std::unique_lock lock(m_mutex);
    ++m_readers;
    setOutputPausedLocked(false);
    std::optional<KSTHLSData> segment;
    while (!isCancelled()) {
        const unsigned taken = m_segmentsTaken;
        // The movie's last segment ends where the movie does: pictures or sound past its end on the grid (a tail too
        // short to be listed on its own) make the encoder cut once more, and what it cut off belongs to it. The
        // run's command ends the output at the movie's end, so that is never more than the tail.
        const bool takesTheRest = taken == m_lastSegment;
        std::optional<QByteArray> bytes = takesTheRest ? std::nullopt : m_buffer.takeSegment();
        if (!bytes && m_ended) {
            // What is left of a run that failed is a cut-off segment: never served as if whole.
            bytes = m_buffer.takeRemainder();
            if (!endedWell() || bytes->isEmpty()) {
                segment = KSTHLSData::failure(endShortfall());
            } else if (m_lastSegment && taken < *m_lastSegment) {
                // Readers take segments in order and nothing failed before (the buffer would be empty), so this is
                // the run's segment `taken`, which ends on the grid before the movie's last segment starts.
                KST_LOG_WARN(KSTLogContextEncoding, m_logObject,
                             "The encoder ended inside segment %u of its run: the movie's file holds less than its "
                             "duration says",
                             taken);
                segment = KSTHLSData::failure(KSTHLSData::Shortfall::Failed);
            }
        }
        if (!segment && bytes)
            segment = KSTHLSData(std::move(*bytes));
        if (segment)
            break;
        m_changed.wait(lock, [&] { return (!takesTheRest && m_buffer.hasSegment()) || m_ended || isCancelled(); });
    }
    if (segment && segment->hasBytes())
        ++m_segmentsTaken;
    --m_readers;
    return segment;
}

bool KSTEncoderRun::endedWell() const
{
    return m_ending == KSTProcessResult::Ending::Exited && m_endStatus == 0;
}

KSTHLSData::Shortfall KSTEncoderRun::endShortfall() const
{
    using Shortfall = KSTHLSData::Shortfall;
    if (!m_process)
        return Shortfall::Missing;
    // Ended from outside (a user, the system's memory killer): a new run is worth a try.
    if (m_ending == KSTProcessResult::Ending::Signaled
        && (m_endStatus == SIGKILL || m_endStatus == SIGTERM || m_endStatus == SIGINT || m_endStatus == SIGHUP))
        return Shortfall::Unavailable;
    // A run that made segments and then failed may have met a passing fault; one that failed at its first segment
    // would fail again, as would one that ended well without this segment (the movie holds less than it said).
    if (!endedWell() && m_segmentsTaken > 0)
        return Shortfall::Unavailable;
    return Shortfall::Failed;
}

void KSTEncoderRun::wakeReader()
{
    std::lock_guard lock(m_mutex);
    m_changed.notify_all();
}

void KSTEncoderRun::stop()
{
    bool launched = false;
    std::shared_ptr<KSTProcess> process;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        m_stopped = true;
        launched = m_launched;
        process = m_process;
        // The encoder drains its output to the end once interrupted; it must be read for the process to end.
        setOutputPausedLocked(false);
        m_changed.notify_all();
    }
    if (launched)
        KSTProcessShutdown::shutDownProcess(process);
}

char *KSTEncoderRun::outputRoom(qsizetype size)
{
    std::lock_guard lock(m_mutex);
    return m_buffer.room(size);
}

void KSTEncoderRun::didReceiveOutput(qsizetype count)
{
    if (count == 0)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_buffer.received(count);
        if (m_stopped) {
            m_buffer = KSTSegmentBuffer();
            return;
        }
        if (m_readers == 0 && m_buffer.size() >= kHoldBackBytes)
            setOutputPausedLocked(true);
        if (m_buffer.hasSegment())
            m_changed.notify_all();
    }
    // Where a start's time goes: until here it was the encoder's, from here on the cut's and the delivery's.
    if (!m_outputSeen) {
        m_outputSeen = true;
        KST_LOG_DEBUG(KSTLogContextEncoding, m_logObject, "Encoder's first output (ffmpeg pid %d)",
                      int(m_process->processIdentifier()));
    }
}

void KSTEncoderRun::didTerminate(const KSTProcessResult &result)
{
    KST_LOG_DEBUG(KSTLogContextEncoding, m_logObject, "Encoder did exit (ffmpeg pid %d, status code: %d)",
                  int(m_process->processIdentifier()), result.status);
    if (const QString rest = QString::fromUtf8(m_standardErrorLine).trimmed(); !rest.isEmpty())
        KST_LOG_DEBUG(KSTLogContextFFmpeg, m_logObject, "%s", qUtf8Printable(rest));
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_ending = result.ending;
    m_endStatus = result.status;
    m_changed.notify_all();
}

void KSTEncoderRun::setOutputPausedLocked(bool paused)
{
    if (m_outputPaused == paused || !m_process)
        return;
    m_outputPaused = paused;
    m_process->setStandardOutputPaused(paused);
}
