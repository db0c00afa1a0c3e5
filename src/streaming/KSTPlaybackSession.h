#pragma once

// One movie served as one running HLS presentation: the segment and i-frame transcoders, the embedded HTTP
// server and the subtitle load operations, with the session answering the server's questions.
//
// Threads: made, used and destroyed on the main thread. Destroying it returns at once: waiting requests are
// released first, then subtitle loads are cancelled, the encoders stopped and the server closed, in that order
// (nothing waits for a connection thread that may wait for the main thread). Made by initWithMovie for the movie
// player, which owns the current one (a shared_ptr others may read for a while, KSTMoviePlayer::playbackSession);
// kestro-serve and tests own theirs.

#include "command/KSTTranscoderAudioCodec.h"
#include "media/KSTMovie.h"
#include "streaming/KSTHLSServerDataSource.h"
#include "streaming/KSTPlaybackSessionListen.h"
#include "streaming/KSTPlaybackSessionSettings.h"
#include "streaming/KSTSubtitleStreamRecord.h"
#include "util/KSTError.h"
#include "util/KSTOperationQueue.h"

#include <QObject>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

class KSTHLSServer;
class KSTIFrameTranscoder;
class KSTTranscoder;
class KSTWebVTTLoadOperation;

class KSTPlaybackSession final : public QObject, public KSTHLSServerDataSource
{
    Q_OBJECT
    Q_PROPERTY(bool connectivityConfirmed READ isConnectivityConfirmed WRITE setConnectivityConfirmed NOTIFY
                   connectivityConfirmedChanged)

public:
    // How the session offers subtitles, decided once from the movie's selected subtitle index.
    enum class SubtitleMode { Off, Automatic, BurnedIn, Forced };

    // A session serving `movie` (loaded), with its encoder already making segment 0. None, with `error` set
    // and logged, when the server cannot start. `settings` are read by whoever starts the session and handed to
    // the transcoder and the server: later changes do not reach this session.
    static std::unique_ptr<KSTPlaybackSession> initWithMovie(const KSTMoviePtr &movie,
                                                             const KSTPlaybackSessionSettings &settings,
                                                             KSTError *error = nullptr,
                                                             const KSTPlaybackSessionListen &listen = {});
    ~KSTPlaybackSession() override;

    const KSTMoviePtr &movie() const { return m_movie; }
    qint64 serverPort() const { return m_serverPort; }
    KSTAudioTrackPtr audioTrack() const;
    KSTVideoTrackPtr videoTrack() const;
    // The selected track (burned in or forced), else the track whose WebVTT was served last, else none.
    KSTSubtitleTrackPtr subtitleTrack() const;
    SubtitleMode subtitleMode() const { return m_subtitleMode; }

    bool isConnectivityConfirmed() const { return m_connectivityConfirmed; }
    // Announces every time, also when the value stays.
    void setConnectivityConfirmed(bool confirmed);

    // The audio variants offered (MP3 and AC-3 at first); read at each request.
    bool servesAudioVariant(KSTTranscoderAudioCodec variant) const { return m_servedAudioVariants.contains(variant); }
    void setServesAudioVariant(KSTTranscoderAudioCodec variant, bool serve);
    // Variant 0 announced as MP3 in the MPEG-4 audio family (mp4a.40.34) rather than as mp4a.69.
    bool masqueradeMP3asAAC() const { return m_masqueradeMP3asAAC; }
    void setMasqueradeMP3asAAC(bool masquerade) { m_masqueradeMP3asAAC = masquerade; }

    // The first H.264 video track, else the first video track, else none.
    static KSTVideoTrackPtr preferredVideoTrackForMovie(const KSTMovie &movie);
    // One rendition per text track of the movie that the user did not add, named in its own language.
    static std::vector<KSTSubtitleStreamRecord> subtitleStreamInfoForSubtitleTracksOfMovie(const KSTMovie &movie);
    // One rendition per receiver interface language, plus a catch-all "Undefined" one, all showing `track`.
    static std::vector<KSTSubtitleStreamRecord>
    subtitleStreamInfoForForcedSubtitleTrack(const KSTSubtitleTrackPtr &track);
    // The audio codec identifier of a variant in the master playlist's CODECS.
    QString identifierForAudioVariant(KSTTranscoderAudioCodec variant) const;

    // KSTHLSServerDataSource. Asking for the presentation confirms connectivity: a receiver reached the server.
    KSTHLSPresentation presentation() override;
    void TSDataForSegment(KSTTranscoderAudioCodec variant, quint64 segment, KSTHLSDataCompletion completion) override;
    void webVTTDataForSegment(quint64 subtitleStream, quint64 segment, KSTHLSDataCompletion completion) override;
    void webVTTDataForSubtitleTrackAtIndex(quint64 index, KSTHLSDataCompletion completion) override;
    void IFrameDataAtIndex(quint64 index, KSTHLSDataCompletion completion) override;

    static constexpr qint64 StreamBandwidth = 20000000;
    static constexpr quint64 SubtitleSegmentDuration = 10;

Q_SIGNALS:
    void subtitleTrackChanged();
    void connectivityConfirmedChanged();

private:
    KSTPlaybackSession(const KSTMoviePtr &movie, const KSTPlaybackSessionSettings &settings);

    void chooseTracks(const KSTPlaybackSessionSettings &settings);
    std::shared_ptr<KSTWebVTTLoadOperation> loadOperationForSubtitleTrack(const KSTSubtitleTrackPtr &track);
    // Serves the cues of [start, end) once those before `end` are known, or after the wait limit.
    void serveWebVTT(const KSTSubtitleTrackPtr &track, double start, double end, KSTHLSDataCompletion completion);
    void didServeSubtitleTrack(const KSTSubtitleTrackPtr &track);
    // Makes `variant` from `segment` on, dropping what the run before made.
    void restartTranscoder(KSTTranscoderAudioCodec variant, unsigned segment);
    std::vector<KSTHLSPresentation::Rendition> audioRenditions() const;
    std::vector<KSTHLSPresentation::Rendition> subtitleRenditions() const;

    // Main thread only.
    const KSTMoviePtr m_movie;
    double m_movieDuration; // seconds listed: to where its served pictures and sound end, else the movie's; set once
    qint64 m_serverPort = 0;
    std::set<KSTTranscoderAudioCodec> m_servedAudioVariants{KSTTranscoderAudioCodec::MP3, KSTTranscoderAudioCodec::AC3};
    bool m_masqueradeMP3asAAC = false;
    bool m_connectivityConfirmed = false;
    SubtitleMode m_subtitleMode = SubtitleMode::Off;
    KSTSubtitleTrackPtr m_selectedSubtitleTrack;
    KSTSubtitleTrackPtr m_lastServedSubtitleTrack;
    std::vector<KSTSubtitleStreamRecord> m_subtitleStreamInfo;
    KSTTranscoderAudioCodec m_previouslyServedAudioVariant = KSTTranscoderAudioCodec::MP3;
    bool m_segmentRequested = false; // a receiver has asked for a segment of some variant
    // The segment served last, for receivers that read it again in byte ranges. Never empty data.
    struct CachedSegment
    {
        KSTTranscoderAudioCodec variant;
        quint64 segment;
        QByteArray data;
    };
    std::optional<CachedSegment> m_TSDataCache;
    std::unique_ptr<KSTTranscoder> m_transcoder;
    std::unique_ptr<KSTIFrameTranscoder> m_IFrameTranscoder;
    std::unique_ptr<KSTHLSServer> m_server;

    // Keyed by the held track itself, so a freed track's address can never name another track's cues.
    std::mutex m_subtitleLoadMutex;
    std::map<KSTSubtitleTrackPtr, std::shared_ptr<KSTWebVTTLoadOperation>> m_subtitleLoadOperations; // guarded
    KSTOperationQueue m_subtitleLoadQueue;
};
