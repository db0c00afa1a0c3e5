#include "streaming/KSTTranscoder.h"

#include "command/KSTFFMPEGTaskFactory.h"
#include "command/KSTHardwareEncoderProbe.h"
#include "streaming/KSTEncoderRun.h"
#include "streaming/KSTHLSEntries.h"
#include "streaming/KSTPlaybackSessionSettings.h"
#include "streaming/KSTSegmentOperation.h"
#include "util/KSTError.h"
#include "util/KSTLog.h"
#include "util/KSTMainThread.h"
#include "util/KSTProcess.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

qint64 cacheLimitInBytes(double mebibytes)
{
    return qint64(std::min(mebibytes * 1024 * 1024, 1e18));
}

std::size_t chainLength(double bufferDuration, unsigned segmentDuration)
{
    // At least two: the chain is continued from its last operation, so it must never run empty.
    return std::max<std::size_t>(2, std::size_t(std::ceil(std::min(bufferDuration, 1e6) / segmentDuration)));
}

} // namespace

KSTTranscoder::KSTTranscoder(const KSTPlaybackSessionSettings &settings)
    : m_settings(settings.transcode)
    , m_hardwareEncoderProbe(settings.hardwareEncoderProbe)
    , m_chainLength(chainLength(settings.bufferDuration, segmentDuration()))
    , m_cacheLimit(cacheLimitInBytes(settings.cacheSize))
    , m_segmentCache(0, m_cacheLimit)
{
}

KSTTranscoder::~KSTTranscoder()
{
    stop();
}

void KSTTranscoder::setAudioCodec(KSTTranscoderAudioCodec codec)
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
    // The run ends where the playlists do, however much more the file holds (joined parts a probe reads as one).
    const KSTTranscodeRequest request{segmentDuration(), index,        m_audioTrack,    m_volumeAdjustmentFactor,
                                      m_audioCodec,      m_videoTrack, m_subtitleTrack, m_movieDuration};
    // A run that copies pictures ending before the movie does is read up to where the encoded tail starts (see
    // KSTFFMPEGTaskFactory::encodedTailSegment); a run from there takes over.
    const std::optional<unsigned> tail = KSTFFMPEGTaskFactory::encodedTailSegment(request, m_settings);
    m_runEnd = tail && index < *tail ? tail : std::nullopt;
    const KSTTranscodeSettings settings = m_settings;
    const void *const logObject = this;
    // Built where the run launches, once the hardware encoder is known: a search under way is waited for there.
    const auto buildCommand = [request, settings, logObject](const std::optional<QString> &device) {
        KSTTranscodeSettings withDevice = settings;
        withDevice.hardwareEncoderDevice = device;
        std::shared_ptr<KSTProcess> process = KSTFFMPEGTaskFactory::transcoderTask(request, withDevice);
        // The movie's file went away (deleted, volume gone): the run ends at once, as a failing encoder would.
        if (!process)
            KST_LOG_WARN(KSTLogContextEncoding, logObject,
                         "Cannot start the encoder at segment %u: the movie's file is gone", request.offset);
        else
            KST_LOG_DEBUG(KSTLogContextEncoding, logObject, "Starting ffmpeg with arguments: \"%s\" (%s)",
                          qUtf8Printable(process->arguments().join(QStringLiteral("\" \""))),
                          qUtf8Printable(process->launchPath()));
        return process;
    };
    m_run =
        KSTEncoderRun::create(buildCommand, settings.useHardwareAcceleratedEncoding ? m_hardwareEncoderProbe : nullptr,
                              this, lastSegmentFrom(index));
    KSTMainThread::post([run = std::weak_ptr<KSTEncoderRun>(m_run)] {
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
    m_runEnd.reset();
}

void KSTTranscoder::getDataForSegmentAtIndex(unsigned index, SegmentCompletion completion)
{
    if (const std::optional<QByteArray> cached = m_segmentCache.value(index)) {
        completion(KSTHLSData(*cached));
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
    operation->postToMainThreadWhenFinished([self = QPointer<KSTTranscoder>(this), operation, index, completion] {
        const std::optional<KSTHLSData> segment = operation->segmentData();
        KST_LOG_DEBUG(KSTLogContextEncoding, operation.get(), "Delivering segment %u (%lld bytes)", index,
                      segment && segment->hasBytes() ? qlonglong(segment->bytes().size()) : -1LL);
        // Destroying the transcoder cancels its operations, and each still finishes and lands here afterwards: its
        // request is answered all the same, only the chain and the cache need the transcoder.
        if (segment && self)
            self->didDeliverSegment(operation, index, *segment);
        completion(segment.value_or(KSTHLSData::failure(KSTHLSData::Shortfall::Unavailable)));
    });
}

void KSTTranscoder::didDeliverSegment(const std::shared_ptr<KSTSegmentOperation> &operation, unsigned index,
                                      const KSTHLSData &segment)
{
    const auto found = std::find(m_segmentOperations.begin(), m_segmentOperations.end(), operation);
    if (found != m_segmentOperations.end()) {
        m_segmentOperations.erase(found);
        queueSegmentOperationsAsNeeded();
        // The run's last segment is delivered; the run after it starts now, so that it is ready as early as the
        // chain would have had it.
        if (m_segmentOperations.empty() && m_runEnd && index + 1 == *m_runEnd)
            startAtSegment(*m_runEnd);
    }
    // A failure is never kept, so a retry encodes again; nor is an empty segment, which costs nothing to make.
    const QByteArray &data = segment.bytes();
    if (segment.hasBytes() && !data.isEmpty() && m_cacheLimit > 0)
        m_segmentCache.insert(index, data, data.size());
}

std::optional<unsigned> KSTTranscoder::lastSegmentFrom(unsigned index) const
{
    const std::optional<quint64> count = KSTHLSEntries::count(m_movieDuration, segmentDuration());
    if (!count || *count == 0 || *count - 1 < index)
        return std::nullopt;
    return unsigned(*count - 1 - index);
}

void KSTTranscoder::queueSegmentOperationsAsNeeded()
{
    if (m_segmentOperations.empty())
        return;
    while (m_segmentOperations.size() < m_chainLength
           && (!m_runEnd || m_startOffset + m_segmentOperations.back()->chainIndex() + 1 < *m_runEnd))
        registerSegmentOperation(m_segmentOperations.back()->nextSegmentOperation());
}

void KSTTranscoder::registerSegmentOperation(const std::shared_ptr<KSTSegmentOperation> &operation)
{
    m_segmentQueue.addOperation(operation);
    m_segmentOperations.push_back(operation);
}
