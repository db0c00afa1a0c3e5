#include "loading/KSTMovieSnapshotOperation.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cmath>

#include "command/KSTFFMPEGTaskFactory.h"
#include "media/KSTMovie.h"
#include "util/KSTError.h"
#include "util/KSTInternalInconsistencyException.h"
#include "util/KSTLog.h"
#include "util/KSTProcess.h"

namespace {

// Runs fn on the main thread and waits for it. The main thread never waits on a snapshot queue, so this cannot
// deadlock.
void runOnMainAndWait(const std::function<void()> &fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), fn, Qt::BlockingQueuedConnection);
}

} // namespace

KSTMovieSnapshotOperation::KSTMovieSnapshotOperation(KSTMovie *movie, std::chrono::milliseconds timeLimit)
    : m_movie(movie)
    , m_timeLimit(timeLimit)
{
}

double KSTMovieSnapshotOperation::positionForDuration(double duration)
{
    return std::isnan(duration) ? duration : std::min(duration * 0.25, 600.0);
}

void KSTMovieSnapshotOperation::main()
{
    QCoreApplication *application = QCoreApplication::instance();
    KST_ASSERT(application && QThread::currentThread() != application->thread(),
               "Snapshot operation must not be run on main thread");

    KSTVideoTrackPtr videoTrack;
    double duration = std::nan("");
    runOnMainAndWait([&] {
        if (!m_movie || m_movie->needsReload() || m_movie->videoTracks().isEmpty())
            return;
        videoTrack = m_movie->videoTracks().first();
        duration = m_movie->duration();
    });
    if (!videoTrack)
        return;

    const std::shared_ptr<KSTProcess> process =
        KSTFFMPEGTaskFactory::snapshotTaskWithVideoTrack(videoTrack, positionForDuration(duration));
    if (!process) {
        KST_LOG_WARN(KSTLogContextFFmpeg, this, "No snapshot: the movie's file is gone");
        return;
    }
    process->setStandardOutput(KSTProcess::Output::Collect);
    process->setTimeout(m_timeLimit);
    process->launch();
    const KSTProcessResult result = process->waitUntilFinished();
    KSTSnapshotImagePtr image;
    if (result.timedOut)
        KST_LOG_WARN(KSTLogContextFFmpeg, this, "Snapshot command did not finish within %lld ms",
                     static_cast<long long>(m_timeLimit.count()));
    else
        image = KSTSnapshotImage::fromData(result.standardOutput);

    runOnMainAndWait([&] {
        if (m_movie)
            m_movie->setSnapshotImage(image);
    });
}
