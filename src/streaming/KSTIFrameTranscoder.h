#pragma once

#include "media/KSTSubtitleTrack.h"
#include "media/KSTVideoTrack.h"
#include "streaming/KSTHLSData.h"
#include "util/KSTLruCache.h"
#include "util/KSTOperationQueue.h"

#include <QByteArray>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class NVCollectTaskOutputOperation;

// Makes the pictures of the i-frame playlist on request: entry i is a one-picture transport stream of the video at
// i × 3 s. At most two processes run at once; the last 25 entries' operations are kept with their output. When
// the last three requests follow a steady stride, the next four entries along it are made in advance; a change of
// stride cancels the preloads still running.
//
// Main thread only. Each completion is called exactly once, later, on the main thread: with the picture's bytes, or
// Missing when there is no video or the command could not be built (the movie is gone), Unavailable when the
// process was cancelled, Failed when it failed. An entry past the last picture (sound that outlasts the video) has
// the picture of the last entry before it that has one: the first such request runs a second process, at the entry
// where the video's probed end puts the last picture, and what it learns answers every later entry past the end
// with one process or from the cache. An entry before a late first picture shows that picture.
class KSTIFrameTranscoder final
{
public:
    using IFrameCompletion = std::function<void(const KSTHLSData &picture)>;

    KSTIFrameTranscoder();
    // Cancels every process (they are terminated) and returns at once: the processes end off the main thread
    // (KSTBackgroundQueues::release); waiting requests get none.
    ~KSTIFrameTranscoder();
    KSTIFrameTranscoder(const KSTIFrameTranscoder &) = delete;
    KSTIFrameTranscoder &operator=(const KSTIFrameTranscoder &) = delete;

    void getSegmentDataForIFrameAtIndex(unsigned index, IFrameCompletion completion);

    unsigned segmentInterval() const { return 3; }

    KSTVideoTrackPtr videoTrack() const { return m_videoTrack; }
    // What was learned of where the pictures end is forgotten with the track.
    void setVideoTrack(KSTVideoTrackPtr track);
    // The burned-in subtitle track of the session; only its size matters here.
    KSTSubtitleTrackPtr subtitleTrack() const { return m_subtitleTrack; }
    void setSubtitleTrack(KSTSubtitleTrackPtr track) { m_subtitleTrack = std::move(track); }

private:
    using Operation = std::shared_ptr<NVCollectTaskOutputOperation>;
    // Preload operations not yet finished. Changed from the main thread, from the operations' ends and from the
    // cache's evictions, on any thread.
    struct PreloadList
    {
        std::mutex mutex;
        std::vector<Operation> operations; // guarded by mutex
        void remove(const NVCollectTaskOutputOperation *operation);
    };

    // A cached operation that can still answer: neither cancelled nor ended with a failure.
    std::optional<Operation> usableOperation(unsigned index);
    // The entry's picture, without counting it as a request.
    void pictureAtIndex(unsigned index, IFrameCompletion completion);
    // The entry that shows the picture for an entry past the pictures: the one known to be the last with a picture,
    // else the one holding the video's probed end (before `index`), else the one before `index`.
    unsigned indexShowingPictureFor(unsigned index) const;
    void notePicture(unsigned index, bool found);
    // Makes, starts and caches the operation of an entry; none when its command cannot be built.
    Operation makeOperationForIndex(unsigned index, bool preload = false);
    void anticipateRequestsAfterIndex(unsigned index);
    void cancelPreloads();

    // Main thread only.
    KSTVideoTrackPtr m_videoTrack;
    KSTSubtitleTrackPtr m_subtitleTrack;
    std::deque<qint64> m_previouslyRequestedIndices; // oldest first, at most 3
    // Learned from the answers: the first entry found past the last picture, and the last entry below it found
    // with a picture.
    std::optional<unsigned> m_firstIndexPastPictures;
    std::optional<unsigned> m_lastIndexWithPicture;

    const std::shared_ptr<PreloadList> m_preloads = std::make_shared<PreloadList>();
    KSTLruCache<unsigned, Operation> m_taskOperations{25};
    // Expires with this object: a completion posted before its end must not fall back on it.
    const std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
    // Let go of first in the destructor, cancelling the processes.
    std::unique_ptr<KSTOperationQueue> m_taskQueue = std::make_unique<KSTOperationQueue>();
};
