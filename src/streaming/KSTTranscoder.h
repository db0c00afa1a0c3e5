#pragma once

#include "command/KSTTranscodeSettings.h"
#include "command/KSTTranscoderAudioCodec.h"
#include "media/KSTAudioTrack.h"
#include "media/KSTSubtitleTrack.h"
#include "media/KSTVideoTrack.h"
#include "streaming/KSTHLSData.h"
#include "util/KSTLruCache.h"
#include "util/KSTOperationQueue.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

class KSTEncoderRun;
class KSTHardwareEncoderProbe;
class KSTSegmentOperation;
struct KSTPlaybackSessionSettings;

// Turns the served movie into 5-second MPEG-TS segments on demand. One segmenting encoder runs at a time, started
// at a segment index; a chain of segment operations cuts its output, reading up to `KSTTranscodeBufferDuration`
// seconds ahead of the segment delivered last. A request for the segment the running encoder delivers next waits
// for it; a request for any other segment that is not cached restarts the encoder there. A run that copies pictures
// which end before the movie does stops in front of the segment they end in, and a run from that segment, which
// encodes them and the black ones after, starts as the copying run delivers its last. Delivered segments are
// kept in a cache bounded in bytes (`KSTTranscodeCacheSize` MiB). Its settings are those it was made with; with
// hardware encoding on, each encoder start uses the hardware encoder the process's probe has found, waiting (on
// the encoder run's launching thread) for a search under way to end.
//
// Main thread only. Completions are called exactly once: at once when the segment is cached, otherwise later on the
// main thread, also when the transcoder is stopped or destroyed first (Unavailable). A completion may destroy the
// transcoder. A segment that failed is never cached, so asking again restarts the encoder at it. Owned by its playback
// session (std::unique_ptr); tests own theirs.
class KSTTranscoder final : public QObject
{
    Q_OBJECT

public:
    // The segment, or why there is none: see KSTEncoderRun::nextSegment; Unavailable when its making was
    // cancelled (the transcoder stopped or went first).
    using SegmentCompletion = std::function<void(const KSTHLSData &segment)>;

    // Reads the transcode settings, the buffer duration and the cache size of `settings`.
    explicit KSTTranscoder(const KSTPlaybackSessionSettings &settings);
    // Stops; waiting requests get none.
    ~KSTTranscoder();
    KSTTranscoder(const KSTTranscoder &) = delete;
    KSTTranscoder &operator=(const KSTTranscoder &) = delete;

    // Starts an encoder whose first segment has this index; a running one is stopped first.
    void startAtSegment(unsigned index);
    // Ends the running encoder and its chain; harmless when stopped. The cache is kept.
    void stop();
    void getDataForSegmentAtIndex(unsigned index, SegmentCompletion completion);

    unsigned segmentDuration() const { return 5; }

    // Take effect at the next startAtSegment().
    KSTAudioTrackPtr audioTrack() const { return m_audioTrack; }
    void setAudioTrack(KSTAudioTrackPtr track) { m_audioTrack = std::move(track); }
    KSTVideoTrackPtr videoTrack() const { return m_videoTrack; }
    void setVideoTrack(KSTVideoTrackPtr track) { m_videoTrack = std::move(track); }
    // Set only for a subtitle track burned into the picture.
    KSTSubtitleTrackPtr subtitleTrack() const { return m_subtitleTrack; }
    void setSubtitleTrack(KSTSubtitleTrackPtr track) { m_subtitleTrack = std::move(track); }
    // Seconds; NaN when not known. Where every run ends, and which segment is the movie's last (counted as the
    // playlists count it): every one before it must come out whole, and it takes in all the encoder writes up to the
    // end, a short tail the playlists fold into it included.
    void setMovieDuration(double seconds) { m_movieDuration = seconds; }
    void setVolumeAdjustmentFactor(double factor) { m_volumeAdjustmentFactor = factor; }
    // Changing it empties the cache, which holds segments of one codec only.
    KSTTranscoderAudioCodec audioCodec() const { return m_audioCodec; }
    void setAudioCodec(KSTTranscoderAudioCodec codec);

    // For diagnostics: operations pending in the running chain, and the bytes cached.
    std::size_t segmentOperationCount() const { return m_segmentOperations.size(); }
    qint64 cachedByteCount() const { return m_segmentCache.totalCost(); }

private:
    static constexpr unsigned Stopped = std::numeric_limits<int>::max();

    // The number, in a run started at `index`, of the movie's last listed segment; none when not known or passed.
    std::optional<unsigned> lastSegmentFrom(unsigned index) const;
    void queueSegmentOperationsAsNeeded();
    void registerSegmentOperation(const std::shared_ptr<KSTSegmentOperation> &operation);
    void completeWhenDelivered(const std::shared_ptr<KSTSegmentOperation> &operation, unsigned index,
                               SegmentCompletion completion);
    void didDeliverSegment(const std::shared_ptr<KSTSegmentOperation> &operation, unsigned index,
                           const KSTHLSData &segment);

    // Main thread only.
    const KSTTranscodeSettings m_settings;
    KSTHardwareEncoderProbe *const m_hardwareEncoderProbe; // none: software encoding
    const std::size_t m_chainLength;                       // segment operations kept queued, at least two
    KSTAudioTrackPtr m_audioTrack;
    KSTVideoTrackPtr m_videoTrack;
    KSTSubtitleTrackPtr m_subtitleTrack;
    double m_volumeAdjustmentFactor = 1.0;
    double m_movieDuration = std::numeric_limits<double>::quiet_NaN();
    KSTTranscoderAudioCodec m_audioCodec = KSTTranscoderAudioCodec::MP3;
    std::shared_ptr<KSTEncoderRun> m_run;                                 // none when stopped
    std::deque<std::shared_ptr<KSTSegmentOperation>> m_segmentOperations; // next to be delivered first
    unsigned m_startOffset = Stopped;                                     // segment index of the chain's operation 0
    std::optional<unsigned> m_runEnd; // where a copying run is stopped and a run from there takes over
    const qint64 m_cacheLimit;        // bytes; 0 caches nothing
    KSTLruCache<unsigned, QByteArray> m_segmentCache;

    // Declared last so that it is destroyed first: its destructor waits for the cancelled operations.
    KSTOperationQueue m_segmentQueue;
};
