#include "streaming/KSTIFrameTranscoder.h"

#include "command/KSTFFMPEGTaskFactory.h"
#include "command/NVCollectTaskOutputOperation.h"
#include "util/KSTBackgroundQueues.h"
#include "util/KSTError.h"
#include "util/KSTLog.h"
#include "util/KSTMainThread.h"
#include "util/KSTProcess.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMaxConcurrentProcesses = 2;
constexpr int kPreloadCount = 4;

} // namespace

void KSTIFrameTranscoder::PreloadList::remove(const NVCollectTaskOutputOperation *operation)
{
    std::lock_guard lock(mutex);
    std::erase_if(operations, [operation](const Operation &member) { return member.get() == operation; });
}

KSTIFrameTranscoder::KSTIFrameTranscoder()
{
    m_taskQueue->setMaxConcurrentOperationCount(kMaxConcurrentProcesses);
    // An evicted operation is not cancelled: a request already waiting for it still gets its picture.
    const std::weak_ptr<PreloadList> preloads = m_preloads;
    m_taskOperations.setEvictionCallback([preloads](unsigned, const Operation &operation) {
        if (const auto list = preloads.lock())
            list->remove(operation.get());
    });
}

KSTIFrameTranscoder::~KSTIFrameTranscoder()
{
    KSTBackgroundQueues::shared().release(std::move(m_taskQueue));
    m_taskOperations.setEvictionCallback({});
}

void KSTIFrameTranscoder::setVideoTrack(KSTVideoTrackPtr track)
{
    m_videoTrack = std::move(track);
    m_firstIndexPastPictures.reset();
    m_lastIndexWithPicture.reset();
}

void KSTIFrameTranscoder::getSegmentDataForIFrameAtIndex(unsigned index, IFrameCompletion completion)
{
    if (!m_videoTrack) {
        // Nothing to picture; no process is started.
        KSTMainThread::post([completion = std::move(completion)] { completion(std::nullopt); });
        return;
    }
    pictureAtIndex(index, std::move(completion));
    anticipateRequestsAfterIndex(index);
}

void KSTIFrameTranscoder::pictureAtIndex(unsigned index, IFrameCompletion completion)
{
    if (m_firstIndexPastPictures && index >= *m_firstIndexPastPictures && index > 0)
        index = indexShowingPictureFor(index);
    Operation operation = usableOperation(index).value_or(nullptr);
    if (operation)
        // Asked for now: no longer a preload that a change of stride may cancel under the waiting request.
        m_preloads->remove(operation.get());
    else
        operation = makeOperationForIndex(index);
    if (!operation) {
        KSTMainThread::post([completion = std::move(completion)] { completion(std::nullopt); });
    } else {
        operation->postToMainThreadWhenFinished(
            [this, alive = std::weak_ptr<const bool>(m_alive), operation, index, completion = std::move(completion)] {
                if (operation->isCancelled()) {
                    completion(KSTHLSData::failure(KSTHLSData::Shortfall::Unavailable));
                    return;
                }
                const QByteArray picture = operation->standardOutputData();
                KST_LOG_DEBUG(KSTLogContextEncoding, operation.get(), "I-frame %u: %lld bytes (status %d)", index,
                              qlonglong(picture.size()), operation->taskTerminationStatus());
                // Nothing written by a process that succeeded: the entry lies past the last picture, where the sound
                // outlasts the video. It shows the picture of an entry before it.
                const bool pastPictures = operation->taskTerminationStatus() == 0 && picture.isEmpty();
                if (!alive.expired() && operation->taskTerminationStatus() == 0)
                    notePicture(index, !pastPictures);
                if (pastPictures && index > 0 && !alive.expired())
                    pictureAtIndex(index, completion);
                else if (operation->taskTerminationStatus() != 0 || picture.isEmpty())
                    completion(KSTHLSData::failure(KSTHLSData::Shortfall::Failed));
                else
                    completion(KSTHLSData(picture));
            });
    }
}

unsigned KSTIFrameTranscoder::indexShowingPictureFor(unsigned index) const
{
    // Known to be the last only when the entry after it was found past the pictures: an entry asked for earlier
    // has a picture without being the last.
    if (m_lastIndexWithPicture && m_firstIndexPastPictures && *m_lastIndexWithPicture + 1 == *m_firstIndexPastPictures
        && *m_lastIndexWithPicture < index)
        return *m_lastIndexWithPicture;
    const double end = m_videoTrack ? m_videoTrack->endTime() : std::nan("");
    // The entry at or before the last picture, which starts before the video's end.
    if (std::isfinite(end) && end > 0) {
        const double lastEntry = std::floor(std::nextafter(end, 0.0) / segmentInterval());
        if (lastEntry < double(index))
            return unsigned(lastEntry);
    }
    return index - 1;
}

void KSTIFrameTranscoder::notePicture(unsigned index, bool found)
{
    if (!found) {
        m_firstIndexPastPictures = std::min(index, m_firstIndexPastPictures.value_or(index));
        if (m_lastIndexWithPicture && *m_lastIndexWithPicture >= index)
            m_lastIndexWithPicture.reset();
    } else if ((!m_firstIndexPastPictures || index < *m_firstIndexPastPictures)
               && index >= m_lastIndexWithPicture.value_or(0)) {
        m_lastIndexWithPicture = index;
    }
}

std::optional<KSTIFrameTranscoder::Operation> KSTIFrameTranscoder::usableOperation(unsigned index)
{
    const std::optional<Operation> cached = m_taskOperations.value(index);
    if (!cached)
        return std::nullopt;
    const Operation &operation = *cached;
    // A cancelled preload or a failed process would answer none until evicted: it is made anew instead.
    if (operation->isCancelled() || (operation->isFinished() && operation->taskTerminationStatus() != 0))
        return std::nullopt;
    return cached;
}

KSTIFrameTranscoder::Operation KSTIFrameTranscoder::makeOperationForIndex(unsigned index, bool preload)
{
    const double position = double(index) * segmentInterval();
    std::shared_ptr<KSTProcess> process =
        KSTFFMPEGTaskFactory::IFrameTaskWithVideoTrack(m_videoTrack, m_subtitleTrack, position);
    if (!process) {
        KST_LOG_WARN(KSTLogContextEncoding, this, "Cannot make the i-frame at %.0f s: the movie's file is gone",
                     position);
        return nullptr;
    }
    auto operation = std::make_shared<NVCollectTaskOutputOperation>(std::move(process));
    if (preload) {
        // The operation leaves the list when it finishes; it is listed only while it has not finished, so that
        // one ending before it is listed is not kept for ever.
        const std::weak_ptr<PreloadList> preloads = m_preloads;
        NVCollectTaskOutputOperation *raw = operation.get();
        QObject::connect(
            raw, &KSTOperation::finishedChanged, raw,
            [preloads, raw] {
                if (const auto list = preloads.lock())
                    list->remove(raw);
            },
            Qt::DirectConnection);
    }
    m_taskQueue->addOperation(operation);
    if (preload) {
        std::lock_guard lock(m_preloads->mutex);
        if (!operation->isFinished())
            m_preloads->operations.push_back(operation);
    }
    m_taskOperations.insert(index, operation);
    return operation;
}

void KSTIFrameTranscoder::anticipateRequestsAfterIndex(unsigned index)
{
    while (m_previouslyRequestedIndices.size() > 2)
        m_previouslyRequestedIndices.pop_front();
    m_previouslyRequestedIndices.push_back(index);
    if (m_previouslyRequestedIndices.size() < 3)
        return;
    const qint64 a = m_previouslyRequestedIndices[0];
    const qint64 b = m_previouslyRequestedIndices[1];
    const qint64 c = m_previouslyRequestedIndices[2];
    if (b - a != c - b) {
        cancelPreloads();
        return;
    }
    const qint64 stride = b - a;
    qint64 next = qint64(index) + stride;
    for (int made = 0; made < kPreloadCount && next >= 0; ++made, next += stride) {
        // Entries past the pictures are answered by an entry before them.
        if (m_firstIndexPastPictures && next >= qint64(*m_firstIndexPastPictures))
            continue;
        if (!usableOperation(unsigned(next)))
            makeOperationForIndex(unsigned(next), true);
    }
}

void KSTIFrameTranscoder::cancelPreloads()
{
    // Cancelled outside the lock: an operation that was never started finishes inside cancel(), and its end
    // takes the lock to leave the list.
    std::vector<Operation> running;
    {
        std::lock_guard lock(m_preloads->mutex);
        running = m_preloads->operations;
    }
    for (const Operation &operation : running)
        operation->cancel();
}
