#pragma once

#include "media/KSTSubtitleTrack.h"
#include "media/KSTURLReference.h"
#include "streaming/KSTCueWaitList.h"
#include "streaming/KSTWebVTT.h"
#include "util/KSTOperation.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class KSTProcess;

// Turns one subtitle track into a filled KSTWebVTT store in the background: the encoder writes the track as SRT
// (an embedded stream is extracted; a subtitle file is read, decoded and fed to it), and the cues are stored as
// they are read, so that a request can be answered as soon as the cues it needs are known. Runs once on a
// playback session's queue (make it with std::make_shared). Any failure leaves a track with the single cue
// "&nbsp;" from 0 to 4.2 s; the store is complete when the operation has finished or was cancelled. Held by
// std::shared_ptr: by its playback session's list of loads, and by the session's queue while it runs.
//
// Locks: the operation's lock is taken before the store's cue lock, never the other way round.
class KSTWebVTTLoadOperation final : public KSTOperation
{
    Q_OBJECT

public:
    using CueWaitAnswer = KSTCueWaitList::Answer;
    // How long a request waits for its cues before it is answered with the cues known so far.
    static constexpr std::chrono::milliseconds kCueWaitLimit{5000};

    // A subtitle stream inside the movie file.
    explicit KSTWebVTTLoadOperation(KSTSubtitleTrackPtr track);
    // A subtitle file (sidecar or added by the user).
    explicit KSTWebVTTLoadOperation(KSTURLReferencePtr container);
    // Cancels: the encoder ends and every handler still waiting runs.
    ~KSTWebVTTLoadOperation() override;

    // Made with the operation, filled while it runs.
    std::shared_ptr<KSTWebVTT> webVTT() const { return m_webVTT; }

    // The block runs exactly once, as soon as every cue that starts before `time` is stored (at once when they
    // are; a NaN time waits for the whole track), or when the operation is cancelled or destroyed. It runs on the
    // thread that registered it or on the loading thread, with the operation's lock held: it must not call back
    // into the operation (it may read the store).
    void addCompletionHandlerForCuesBeforeTime(double time, std::function<void()> block);
    // The same, answered after at most `limit` with the cues known so far. The block learns which came first; a
    // block answered by the limit runs on a timer thread without the operation's lock.
    void addCompletionHandlerForCuesBeforeTime(double time, std::chrono::milliseconds limit,
                                               std::function<void(CueWaitAnswer)> block);

    // Ends the encoder (SIGTERM, SIGKILL after 2 s), completes the store with the cues known so far and runs every
    // waiting handler on the calling thread.
    void cancel() override;

protected:
    void main() override;

private:
    class EncoderOutput;

    // The unlaunched encoder writing the track as SRT, or none when there is nothing to convert.
    std::shared_ptr<KSTProcess> makeEncoder() const;
    // Launches the encoder unless the operation was cancelled first.
    bool launchEncoder(const std::shared_ptr<KSTProcess> &encoder, const std::shared_ptr<EncoderOutput> &output);
    void addCuesFromEncoderOutput(EncoderOutput &output);
    void addCue(QString text, double start, double end);
    // Caller holds m_mutex.
    void didCompleteAddingCuesBeforeTime(double time);
    void finishTrackLocked();
    void stop();

    // Immutable after construction.
    const KSTSubtitleTrackPtr m_track;
    const KSTURLReferencePtr m_container;
    const std::shared_ptr<KSTWebVTT> m_webVTT = std::make_shared<KSTWebVTT>();

    // The operation lock. Guarded by it: the fields below.
    mutable std::mutex m_mutex;
    KSTCueWaitList m_waiters;
    bool m_trackFinished = false;          // the store is complete and every waiter answered
    std::shared_ptr<KSTProcess> m_encoder; // while it runs
    std::shared_ptr<EncoderOutput> m_encoderOutput;
};
