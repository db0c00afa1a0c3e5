#include "streaming/KSTTranscoder.h"

#include "command/KSTFFMPEGTaskFactory.h"
#include "streaming/KSTEncoderRun.h"
#include "streaming/KSTSegmentOperation.h"
#include "util/KSTError.h"
#include "util/KSTInternalInconsistencyException.h"
#include "util/KSTLog.h"
#include "util/KSTProcess.h"
#include "util/KSTUserDefaults.h"

#include <algorithm>
#include <cmath>

namespace {

// A setting that must be a finite, non-negative number; anything else gives the fallback.
double nonNegativeSetting(const QString &key, double fallback)
{
    bool isNumber = false;
    const double value = KSTUserDefaults::standard().value(key).toDouble(&isNumber);
    return isNumber && std::isfinite(value) && value >= 0 ? value : fallback;
}

qint64 cacheLimitInBytes()
{
    const double mebibytes = nonNegativeSetting(KSTTranscoder::CacheSizeKey, KSTTranscoder::DefaultCacheSize);
    return qint64(std::min(mebibytes * 1024 * 1024, 1e18));
}

} // namespace

KSTTranscoder::KSTTranscoder()
    : m_cacheLimit(cacheLimitInBytes())
    , m_segmentCache(0, m_cacheLimit)
{
}

KSTTranscoder::~KSTTranscoder()
{
    stop();
}

void KSTTranscoder::setAudioCodec(unsigned codec)
{
    if (codec != m_audioCodec)
        m_segmentCache.clear();
    m_audioCodec = codec;
}

void KSTTranscoder::startAtSegment(unsigned index)
{
    // A run left going would have no reader once its chain is dropped: its encoder would block for ever.
    stop();
    m_startOffset = index;
    std::shared_ptr<KSTProcess> process;
    try {
        process = KSTFFMPEGTaskFactory::transcoderTaskWithSegmentDuration(segmentDuration(), index, m_audioTrack,
                                                                          m_volumeAdjustmentFactor, m_audioCodec,
                                                                          m_videoTrack, m_subtitleTrack);
    } catch (const KSTInternalInconsistencyException &failure) {
        // The movie's file went away (deleted, volume gone): the run ends at once, as a failing encoder would.
        KST_LOG_WARN(KSTLogContextEncoding, this, "Cannot start the encoder at segment %u: %s", index, failure.what());
    }
    if (process)
        KST_LOG_DEBUG(KSTLogContextEncoding, this, "Starting ffmpeg with arguments: \"%s\" (%s)",
                      qUtf8Printable(process->arguments().join(QStringLiteral("\" \""))),
                      qUtf8Printable(process->launchPath()));
    m_run = KSTEncoderRun::create(std::move(process), this);
    KSTOperationQueue::runOnMain([run = std::weak_ptr<KSTEncoderRun>(m_run)] {
        if (const auto started = run.lock())
            started->allowLaunch();
    });
    registerSegmentOperation(std::make_shared<KSTSegmentOperation>(m_run));
    queueSegmentOperationsAsNeeded();
}

void KSTTranscoder::stop()
{
    if (!m_run)
        return;
    // Waiting operations wake and finish without data, so their requests are answered at once.
    for (const auto &operation : m_segmentQueue.operations())
        operation->cancel();
    m_run->stop();
    m_run.reset();
    m_segmentOperations.clear();
    m_startOffset = Stopped;
}

void KSTTranscoder::getDataForSegmentAtIndex(unsigned index, SegmentCompletion completion)
{
    if (const std::optional<QByteArray> cached = m_segmentCache.value(index)) {
        completion(*cached);
        return;
    }
    const bool isNext =
        !m_segmentOperations.empty() && m_startOffset + m_segmentOperations.front()->chainIndex() == index;
    if (!isNext)
        startAtSegment(index);
    completeWhenDelivered(m_segmentOperations.front(), index, std::move(completion));
}

void KSTTranscoder::completeWhenDelivered(const std::shared_ptr<KSTSegmentOperation> &operation, unsigned index,
                                          SegmentCompletion completion)
{
    const std::weak_ptr<int> lifetime = m_lifetime;
    auto delivery = std::make_shared<KSTBlockOperation>([this, lifetime, operation, index, completion] {
        const std::optional<QByteArray> data = operation->segmentData();
        if (data && lifetime.lock())
            didDeliverSegment(operation, index, *data);
        completion(data);
    });
    delivery->addDependency(operation);
    KSTOperationQueue::mainQueue().addOperation(delivery);
}

void KSTTranscoder::didDeliverSegment(const std::shared_ptr<KSTSegmentOperation> &operation, unsigned index,
                                      const QByteArray &data)
{
    const auto found = std::find(m_segmentOperations.begin(), m_segmentOperations.end(), operation);
    if (found != m_segmentOperations.end()) {
        m_segmentOperations.erase(found);
        queueSegmentOperationsAsNeeded();
    }
    // Empty data is a run that ended early or a segment past the end: never kept, so a retry encodes again.
    if (!data.isEmpty() && m_cacheLimit > 0)
        m_segmentCache.insert(index, data, data.size());
}

std::size_t KSTTranscoder::chainLength() const
{
    const double seconds = nonNegativeSetting(BufferDurationKey, DefaultBufferDuration);
    // At least two: the chain is continued from its last operation, so it must never run empty.
    return std::max<std::size_t>(2, std::size_t(std::ceil(std::min(seconds, 1e6) / segmentDuration())));
}

void KSTTranscoder::queueSegmentOperationsAsNeeded()
{
    if (m_segmentOperations.empty())
        return;
    const std::size_t length = chainLength();
    while (m_segmentOperations.size() < length)
        registerSegmentOperation(m_segmentOperations.back()->nextSegmentOperation());
}

void KSTTranscoder::registerSegmentOperation(const std::shared_ptr<KSTSegmentOperation> &operation)
{
    m_segmentQueue.addOperation(operation);
    m_segmentOperations.push_back(operation);
}
