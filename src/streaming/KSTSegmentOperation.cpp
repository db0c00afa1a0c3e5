/*
 * Runs one step of a chain reading segments from a shared encoder run. The first operation
 * launches the run's process; each later one comes from nextSegmentOperation with the next chain
 * index and depends on its predecessor. main() drops that dependency, inherits a cancellation from
 * it, waits on the run for a segment and stores the result for segmentData().
 */
#include "streaming/KSTSegmentOperation.h"

#include "streaming/KSTEncoderRun.h"
#include "util/KSTLog.h"
#include "util/NVStopwatch.h"

KSTSegmentOperation::KSTSegmentOperation(std::shared_ptr<KSTEncoderRun> run)
    : KSTSegmentOperation(std::move(run), 0, false)
{
}

KSTSegmentOperation::KSTSegmentOperation(std::shared_ptr<KSTEncoderRun> run, unsigned chainIndex, bool taskIsLaunched)
    : m_run(std::move(run))
    , m_chainIndex(chainIndex)
    , m_taskIsLaunched(taskIsLaunched)
{
}

std::shared_ptr<KSTSegmentOperation> KSTSegmentOperation::nextSegmentOperation()
{
    // Built with new because the constructor is private; make_shared cannot reach it.
    std::shared_ptr<KSTSegmentOperation> next(new KSTSegmentOperation(m_run, m_chainIndex + 1, true));
    // shared_from_this needs this operation to be owned by a shared_ptr already.
    next->addDependency(std::static_pointer_cast<KSTSegmentOperation>(shared_from_this()));
    return next;
}

std::optional<KSTHLSData> KSTSegmentOperation::segmentData() const
{
    std::lock_guard lock(m_resultMutex);
    return m_segmentData;
}

void KSTSegmentOperation::cancel()
{
    KSTOperation::cancel();
    m_run->wakeReader();
}

void KSTSegmentOperation::main()
{
    NVStopwatch stopwatch;
    stopwatch.start();
    if (!m_taskIsLaunched)
        m_run->launch();
    // The predecessor has finished; letting go of it lets a delivered segment's operation be released.
    for (const auto &dependency : dependencies()) {
        if (!std::dynamic_pointer_cast<KSTSegmentOperation>(dependency))
            continue;
        // A cancelled predecessor cancels this one too, so the rest of the chain finishes without
        // segments.
        if (dependency->isCancelled())
            cancel();
        removeDependency(dependency);
    }
    std::optional<KSTHLSData> segment;
    if (!isCancelled())
        segment = m_run->nextSegment([this] { return isCancelled(); });
    stopwatch.stop();
    KST_LOG_DEBUG(KSTLogContextEncoding, this, "Transcoded segment %u in chain (%lld bytes) in %0.3fs", m_chainIndex,
                  segment ? qlonglong(segment->bytes().size()) : 0LL, stopwatch.elapsedSeconds());
    // segmentData() may read the result from another thread.
    std::lock_guard lock(m_resultMutex);
    m_segmentData = std::move(segment);
}
