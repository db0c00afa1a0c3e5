#pragma once

// One movie served as one running HLS presentation: the segment and i-frame transcoders, the embedded HTTP
// server and the subtitle load operations, with the session answering the server's questions.
//
// Threads: made, used and destroyed on the main thread. Destroying it returns at once: waiting requests are
// released first, then subtitle loads are cancelled, the encoders stopped and the server closed, in that order
// (nothing waits for a connection thread that may wait for the main thread).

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
    const std::vector<KSTSubtitleStreamRecord> &subtitleStreamInfo() const { return m_subtitleStreamInfo; }

    bool isConnectivityConfirmed() const { return m_connectivityConfirmed; }
    // Announces every time, also when the value stays.
    void setConnectivityConfirmed(bool confirmed);

    // The audio variants offered; read at each master-playlist request.
    bool serveMP3Stream() const { return m_serveStream[0]; }
    void setServeMP3Stream(bool serve) { m_serveStream[0] = serve; }
    bool serveAC3Stream() const { return m_serveStream[1]; }
    void setServeAC3Stream(bool serve) { m_serveStream[1] = serve; }
    bool serveEAC3Stream() const { return m_serveStream[2]; }
    void setServeEAC3Stream(bool serve) { m_serveStream[2] = serve; }
    bool serveAACStream() const { return m_serveStream[3]; }
    void setServeAACStream(bool serve) { m_serveStream[3] = serve; }
    bool masqueradeMP3asAAC() const { return m_masqueradeMP3asAAC; }
    void setMasqueradeMP3asAAC(bool masquerade) { m_masqueradeMP3asAAC = masquerade; }

    // The first H.264 video track, else the first video track, else none.
    static KSTVideoTrackPtr preferredVideoTrackForMovie(const KSTMovie &movie);
    // One rendition per text track of the movie that the user did not add, named in its own language.
    static std::vector<KSTSubtitleStreamRecord> subtitleStreamInfoForSubtitleTracksOfMovie(const KSTMovie &movie);
    // One rendition per receiver interface language, plus a catch-all "Undefined" one, all showing `track`.
    static std::vector<KSTSubtitleStreamRecord>
    subtitleStreamInfoForForcedSubtitleTrack(const KSTSubtitleTrackPtr &track);
    // The audio codec identifier of a variant (none for an unknown stream).
    std::optional<QString> identifierForStreamIndex(quint64 stream) const;

    // KSTHLSServerDataSource
    double playbackDurationOfHLSServer(KSTHLSServer &server) override;
    std::set<quint64> streamIndicesOfHLSServer(KSTHLSServer &server) override;
    QString codecsOfStreamAtIndex(KSTHLSServer &server, quint64 stream) override;
    qint64 bandwidthOfStreamAtIndex(KSTHLSServer &server, quint64 stream) override;
    quint64 targetDurationOfStreamAtIndex(KSTHLSServer &server, quint64 stream) override;
    void TSDataForSegmentAtIndexPath(KSTHLSServer &server, KSTHLSSegmentIndexPath indexPath,
                                     KSTHLSDataCompletion completion) override;
    quint64 numberOfAudioStreamsOfHLSServer(KSTHLSServer &server) override;
    std::optional<QString> languageCodeOfAudioStreamAtIndex(KSTHLSServer &server, quint64 index) override;
    QString nameOfAudioStreamAtIndex(KSTHLSServer &server, quint64 index) override;
    QStringList optionsOfAudioStreamAtIndex(KSTHLSServer &server, quint64 index) override;
    quint64 numberOfSubtitleStreamsOfHLSServer(KSTHLSServer &server) override;
    std::optional<QString> languageCodeOfSubtitleStreamAtIndex(KSTHLSServer &server, quint64 index) override;
    QString nameOfSubtitleStreamAtIndex(KSTHLSServer &server, quint64 index) override;
    QStringList optionsOfSubtitleStreamAtIndex(KSTHLSServer &server, quint64 index) override;
    quint64 targetDurationOfSubtitleStreamAtIndex(KSTHLSServer &server, quint64 index) override;
    void webVTTDataForSegmentAtIndexPath(KSTHLSServer &server, KSTHLSSegmentIndexPath indexPath,
                                         KSTHLSDataCompletion completion) override;
    void webVTTDataForSubtitleTrackAtIndex(KSTHLSServer &server, quint64 index,
                                           KSTHLSDataCompletion completion) override;
    bool HLSServerShouldOfferIFramesPlaylist(KSTHLSServer &server) override;
    quint64 IFramesTargetDurationOfHLSServer(KSTHLSServer &server) override;
    void IFrameDataAtIndex(KSTHLSServer &server, quint64 index, KSTHLSDataCompletion completion) override;
    qint64 IFramesStreamBandwidthOfHLSServer(KSTHLSServer &server) override;
    QString IFramesStreamCodecsOfHLSServer(KSTHLSServer &server) override;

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
    const KSTSubtitleStreamRecord *forcedRecord(quint64 index) const;

    // Main thread only.
    const KSTMoviePtr m_movie;
    const double m_movieDuration;
    qint64 m_serverPort = 0;
    bool m_serveStream[4] = {true, true, false, false};
    bool m_masqueradeMP3asAAC = false;
    bool m_connectivityConfirmed = false;
    SubtitleMode m_subtitleMode = SubtitleMode::Off;
    KSTSubtitleTrackPtr m_selectedSubtitleTrack;
    KSTSubtitleTrackPtr m_lastServedSubtitleTrack;
    std::vector<KSTSubtitleStreamRecord> m_subtitleStreamInfo;
    quint64 m_previouslyServedHLSStreamIndex = 0;
    // The segment served last, for receivers that read it again in byte ranges. Never empty data.
    std::optional<std::pair<KSTHLSSegmentIndexPath, QByteArray>> m_TSDataCache;
    std::unique_ptr<KSTTranscoder> m_transcoder;
    std::unique_ptr<KSTIFrameTranscoder> m_IFrameTranscoder;
    std::unique_ptr<KSTHLSServer> m_server;

    // Keyed by the held track itself, so a freed track's address can never name another track's cues.
    std::mutex m_subtitleLoadMutex;
    std::map<KSTSubtitleTrackPtr, std::shared_ptr<KSTWebVTTLoadOperation>> m_subtitleLoadOperations; // guarded
    KSTOperationQueue m_subtitleLoadQueue;
};
