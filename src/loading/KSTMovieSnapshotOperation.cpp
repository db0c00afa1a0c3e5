/*
 * Makes a movie's snapshot image by running the encoder's snapshot command as a child process.
 * start posts launchCommand to the main thread. launchCommand reads the first video track and
 * duration, records the process under m_processMutex and launches it. commandDidEnd clears that
 * record, decodes the collected output and posts the image back to the main thread, where the
 * movie takes it and the operation finishes. cancel terminates whatever process is recorded, and
 * each later step checks isCancelled so a cancelled operation hands nothing over.
 */
#include "loading/KSTMovieSnapshotOperation.h"

#include <algorithm>
#include <cmath>

#include "command/KSTFFMPEGTaskFactory.h"
#include "media/KSTMovie.h"
#include "util/KSTLog.h"
#include "util/KSTMainThread.h"
#include "util/KSTProcess.h"

KSTMovieSnapshotOperation::KSTMovieSnapshotOperation(KSTMovie *movie, std::chrono::milliseconds timeLimit)
    : m_movie(movie)
    , m_timeLimit(timeLimit)
{
}

double KSTMovieSnapshotOperation::positionForDuration(double duration)
{
    // Example: a 100 s movie gives 25 s, and a 4000 s movie gives 600 s rather than 1000 s.
    return std::isnan(duration) ? duration : std::min(duration * 0.25, 600.0);
}

void KSTMovieSnapshotOperation::start()
{
    // A second start does nothing, and an operation cancelled before it started finishes without
    // posting anything.
    if (isExecuting() || isFinished())
        return;
    if (isCancelled()) {
        markFinished();
        return;
    }
    markExecuting();
    // The call holds the operation; one cancelled meanwhile has finished and launches nothing.
    KSTMainThread::post(
        [self = std::static_pointer_cast<KSTMovieSnapshotOperation>(shared_from_this())] { self->launchCommand(); });
}

void KSTMovieSnapshotOperation::cancel()
{
    KSTOperation::cancel();
    // The pointer is copied under the lock and terminated outside it, so terminate never runs
    // while the mutex is held.
    std::shared_ptr<KSTProcess> process;
    {
        std::lock_guard lock(m_processMutex);
        process = m_process;
    }
    if (process)
        process->terminate();
    markFinished();
}

void KSTMovieSnapshotOperation::launchCommand()
{
    if (isCancelled() || isFinished())
        return;
    if (!m_movie || m_movie->needsReload() || m_movie->videoTracks().isEmpty()) {
        markFinished();
        return;
    }
    const std::shared_ptr<KSTProcess> process = KSTFFMPEGTaskFactory::snapshotTaskWithVideoTrack(
        m_movie->videoTracks().first(), positionForDuration(m_movie->duration()));
    // A null process means the movie's file could not be found, so the operation finishes without
    // an image.
    if (!process) {
        KST_LOG_WARN(KSTLogContextFFmpeg, this, "No snapshot: the movie's file is gone");
        markFinished();
        return;
    }
    process->setStandardOutput(KSTProcess::Output::Collect);
    process->setTimeout(m_timeLimit);
    // The handler holds a strong reference, so the operation lives until the command ends even if
    // every queue has let go of it.
    process->setTerminationHandler([self = std::static_pointer_cast<KSTMovieSnapshotOperation>(shared_from_this())](
                                       const KSTProcessResult &result) { self->commandDidEnd(result); });
    {
        // The process is recorded before launch so a concurrent cancel can find it; a cancel that
        // came earlier is caught by the check after launch.
        std::lock_guard lock(m_processMutex);
        m_process = process;
    }
    process->launch();
    // Cancelled from another thread while launching: cancel() found nothing running yet.
    if (isCancelled())
        process->terminate();
}

void KSTMovieSnapshotOperation::commandDidEnd(const KSTProcessResult &result)
{
    {
        std::lock_guard lock(m_processMutex);
        m_process.reset();
    }
    KSTSnapshotImagePtr image;
    // A timed-out command yields no image even if it wrote output, and so does a cancelled one.
    if (result.timedOut)
        KST_LOG_WARN(KSTLogContextFFmpeg, this, "Snapshot command did not finish within %lld ms",
                     static_cast<long long>(m_timeLimit.count()));
    else if (!isCancelled())
        image = KSTSnapshotImage::fromData(result.standardOutput);
    // The result is posted even when the image is null, so a failed command still finishes the
    // operation and clears the movie's image.
    KSTMainThread::post(
        [self = std::static_pointer_cast<KSTMovieSnapshotOperation>(shared_from_this()), image = std::move(image)] {
            // A cancelled operation has finished already and hands nothing over.
            if (self->isCancelled())
                return;
            if (self->m_movie)
                self->m_movie->setSnapshotImage(image);
            self->markFinished();
        });
}
