#include "streaming/KSTPlaybackSession.h"

#include "media/KSTLanguage.h"
#include "streaming/KSTHLSEntries.h"
#include "streaming/KSTHLSPlaylist.h"
#include "streaming/KSTHLSServer.h"
#include "streaming/KSTIFrameTranscoder.h"
#include "streaming/KSTPlaybackSessionSettings.h"
#include "streaming/KSTTranscoder.h"
#include "streaming/KSTWebVTTLoadOperation.h"
#include "util/KSTLanguageNames.h"
#include "util/KSTLog.h"
#include "util/KSTMainThread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <unicode/uloc.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString VideoCodecProfile = QStringLiteral("640028");

// The interface languages a receiver may have; the forced mode offers one rendition of each.
const char *const ReceiverLanguageCodes[] = {"en", "fr", "de", "ja",      "nl",      "it",    "es",   "da", "fi",
                                             "nb", "sv", "ko", "zh",      "ru",      "pl",    "pt",   "id", "tr",
                                             "hu", "el", "ca", "hi",      "th",      "ms",    "cs",   "sk", "vi",
                                             "ro", "uk", "hr", "zh-Hant", "zh-Hans", "en-GB", "pt-PT"};

// The tag's full name in its own locale ("zh-Hant" → "中文（繁體）"), so that the names of one group differ.
// ICU echoes a code it has no name for; that, an empty answer or an error gives the code itself.
QString ownDisplayName(const QString &code)
{
    const QByteArray tag = code.toUtf8();
    char locale[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_forLanguageTag(tag.constData(), locale, sizeof locale, nullptr, &status);
    if (U_FAILURE(status))
        return code;
    UChar name[128];
    const int32_t length = uloc_getDisplayName(locale, locale, name, 128, &status);
    if (U_FAILURE(status) || length <= 0 || length > 128)
        return code;
    const QString result = QString::fromUtf16(reinterpret_cast<const char16_t *>(name), length);
    return result.isEmpty() || result == code || result == QString::fromLatin1(locale) ? code : result;
}

QString undefinedName()
{
    return KSTLanguageNames::nv_localizedNameForLanguageWithLanguageCode(QStringLiteral("und"))
        .value_or(QStringLiteral("Undefined"));
}

// Seconds the presentation lasts: up to where the served pictures and sound end, each from where it starts, when the
// probe knows both ends; else the movie's duration. A container may run on past them (a subtitle cue after the last
// picture), and an encoder run ends with its streams: segments listed past that end could never be made.
double playbackDuration(double movieDuration, const KSTVideoTrackPtr &video, const KSTAudioTrackPtr &audio)
{
    if ((video && std::isnan(video->endTime())) || (audio && std::isnan(audio->endTime())))
        return movieDuration;
    const double end = std::max(video ? video->endTime() : 0.0, audio ? audio->endTime() : 0.0);
    return end > 0 ? end : movieDuration;
}

// Completions a caller may not expect synchronously go through the main thread's event loop.
void completeLater(KSTHLSDataCompletion completion, KSTHLSData data)
{
    KSTMainThread::post([completion = std::move(completion), data = std::move(data)] { completion(data); });
}

} // namespace

std::unique_ptr<KSTPlaybackSession> KSTPlaybackSession::initWithMovie(const KSTMoviePtr &movie,
                                                                      const KSTPlaybackSessionSettings &settings,
                                                                      KSTError *error,
                                                                      const KSTPlaybackSessionListen &listen)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    if (!movie)
        return nullptr;
    std::unique_ptr<KSTPlaybackSession> session(new KSTPlaybackSession(movie, settings));

    KSTError startError;
    session->m_server->setDataSource(session.get());
    if (!session->m_server->start(&startError, listen.address, listen.port)) {
        KST_LOG_ERROR(KSTLogContextNetwork, session.get(), "Error starting server: %s",
                      qUtf8Printable(startError.localizedDescription()));
        if (error)
            *error = startError;
        return nullptr;
    }
    session->m_serverPort = session->m_server->listeningPort();
    KST_LOG_INFO(KSTLogContextNetwork, session.get(), "Starting server on port %lld",
                 static_cast<long long>(session->m_serverPort));
    // Segments of the first variant are being made before any receiver connects.
    session->m_transcoder->startAtSegment(0);
    return session;
}

KSTPlaybackSession::KSTPlaybackSession(const KSTMoviePtr &movie, const KSTPlaybackSessionSettings &settings)
    : m_movie(movie)
    , m_transcoder(std::make_unique<KSTTranscoder>(settings))
    , m_IFrameTranscoder(std::make_unique<KSTIFrameTranscoder>())
    , m_server(std::make_unique<KSTHLSServer>())
{
    chooseTracks(settings);
    m_movieDuration = playbackDuration(movie->duration(), m_transcoder->videoTrack(), m_transcoder->audioTrack());
    m_transcoder->setVolumeAdjustmentFactor(settings.volumeFactor);
    m_transcoder->setMovieDuration(m_movieDuration);
    m_server->setUsesNetworkServiceTypeVideo(settings.useNetworkServiceTypeVideo);
}

KSTPlaybackSession::~KSTPlaybackSession()
{
    // Requests waiting on this session let go first; then what they waited on ends; then the connections.
    m_server->cancelPendingRequests();
    {
        std::lock_guard lock(m_subtitleLoadMutex);
        for (const auto &[track, operation] : m_subtitleLoadOperations)
            operation->cancel();
    }
    m_subtitleLoadQueue.cancelAllOperations();
    m_transcoder.reset();
    m_IFrameTranscoder.reset();
    m_server->stop();
}

void KSTPlaybackSession::chooseTracks(const KSTPlaybackSessionSettings &settings)
{
    const KSTMovie &movie = *m_movie;

    const KSTVideoTrackList videoTracks = movie.videoTracks();
    const quint64 videoIndex = movie.selectedVideoTrackIndex();
    KSTVideoTrackPtr video;
    if (videoIndex != KSTMovieTrackIndexAutomatic && videoIndex < quint64(videoTracks.size())) {
        video = videoTracks.at(qsizetype(videoIndex));
    } else {
        if (videoIndex != KSTMovieTrackIndexAutomatic)
            KST_LOG_WARN(KSTLogContextEncoding, this, "Selected video track %llu of %lld does not exist, choosing one",
                         videoIndex, static_cast<long long>(videoTracks.size()));
        video = preferredVideoTrackForMovie(movie);
    }
    m_transcoder->setVideoTrack(video);
    m_IFrameTranscoder->setVideoTrack(video);

    const KSTAudioTrackList audioTracks = movie.audioTracks();
    const quint64 audioIndex = movie.selectedAudioTrackIndex();
    KSTAudioTrackPtr audio;
    if (audioIndex != KSTMovieTrackIndexAutomatic && audioIndex < quint64(audioTracks.size())) {
        audio = audioTracks.at(qsizetype(audioIndex));
    } else {
        if (audioIndex != KSTMovieTrackIndexAutomatic)
            KST_LOG_WARN(KSTLogContextEncoding, this, "Selected audio track %llu of %lld does not exist, choosing one",
                         audioIndex, static_cast<long long>(audioTracks.size()));
        if (!audioTracks.isEmpty())
            audio = audioTracks.first();
    }
    m_transcoder->setAudioTrack(audio);
    m_transcoder->setAudioCodec(KSTTranscoderAudioCodec::MP3);
    m_previouslyServedAudioVariant = KSTTranscoderAudioCodec::MP3;

    const KSTSubtitleTrackList subtitleTracks = movie.subtitleTracks();
    quint64 subtitleIndex = movie.selectedSubtitleTrackIndex();
    if (subtitleIndex != KSTMovieSubtitleTrackIndexOff && subtitleIndex != KSTMovieTrackIndexAutomatic
        && subtitleIndex >= quint64(subtitleTracks.size())) {
        KST_LOG_WARN(KSTLogContextEncoding, this, "Selected subtitle track %llu of %lld does not exist, showing none",
                     subtitleIndex, static_cast<long long>(subtitleTracks.size()));
        subtitleIndex = KSTMovieSubtitleTrackIndexOff;
    }
    if (subtitleIndex == KSTMovieSubtitleTrackIndexOff) {
        m_subtitleMode = SubtitleMode::Off;
        return;
    }
    if (subtitleIndex == KSTMovieTrackIndexAutomatic) {
        m_subtitleMode = SubtitleMode::Automatic;
        m_subtitleStreamInfo = subtitleStreamInfoForSubtitleTracksOfMovie(movie);
        return;
    }
    m_selectedSubtitleTrack = subtitleTracks.at(qsizetype(subtitleIndex));
    const KSTSubtitleTrack::CodecType codecType = m_selectedSubtitleTrack->codecType();
    const bool textLike =
        codecType == KSTSubtitleTrack::CodecType::Text || codecType == KSTSubtitleTrack::CodecType::Other;
    if (settings.burnInTextSubtitles || !textLike) {
        m_subtitleMode = SubtitleMode::BurnedIn;
        m_transcoder->setSubtitleTrack(m_selectedSubtitleTrack);
        m_IFrameTranscoder->setSubtitleTrack(m_selectedSubtitleTrack);
        return;
    }
    m_subtitleMode = SubtitleMode::Forced;
    m_subtitleStreamInfo = subtitleStreamInfoForForcedSubtitleTrack(m_selectedSubtitleTrack);
    loadOperationForSubtitleTrack(m_selectedSubtitleTrack);
}

KSTAudioTrackPtr KSTPlaybackSession::audioTrack() const
{
    return m_transcoder->audioTrack();
}

KSTVideoTrackPtr KSTPlaybackSession::videoTrack() const
{
    return m_transcoder->videoTrack();
}

KSTSubtitleTrackPtr KSTPlaybackSession::subtitleTrack() const
{
    return m_selectedSubtitleTrack ? m_selectedSubtitleTrack : m_lastServedSubtitleTrack;
}

void KSTPlaybackSession::setConnectivityConfirmed(bool confirmed)
{
    m_connectivityConfirmed = confirmed;
    emit connectivityConfirmedChanged();
}

KSTVideoTrackPtr KSTPlaybackSession::preferredVideoTrackForMovie(const KSTMovie &movie)
{
    const KSTVideoTrackList tracks = movie.videoTracks();
    for (const KSTVideoTrackPtr &track : tracks) {
        if (track->codec() == QLatin1String("h264"))
            return track;
    }
    return tracks.isEmpty() ? nullptr : tracks.first();
}

std::vector<KSTSubtitleStreamRecord>
KSTPlaybackSession::subtitleStreamInfoForSubtitleTracksOfMovie(const KSTMovie &movie)
{
    const KSTSubtitleTrackList userAdded = movie.userAddedSubtitleTracks();
    std::vector<KSTSubtitleStreamRecord> records;
    std::map<QString, int> earlierCodes;
    for (const KSTSubtitleTrackPtr &track : movie.subtitleTracks()) {
        if (track->codecType() != KSTSubtitleTrack::CodecType::Text || userAdded.contains(track))
            continue;
        QString code = KSTLanguage::wellFormedTagOrUnd(track->languageCode());
        std::optional<QString> name = KSTLanguageNames::nv_localizedNameForLanguageWithLanguageCode(code);
        if (!name || name->isEmpty()) {
            code = QStringLiteral("und");
            name = undefinedName();
        }
        const int earlier = earlierCodes[code]++;
        if (earlier == 1)
            *name += QStringLiteral(" Alternative");
        else if (earlier >= 2)
            *name += QStringLiteral(" Alternative %1").arg(earlier);
        records.push_back({code, *name, track});
    }
    return records;
}

std::vector<KSTSubtitleStreamRecord>
KSTPlaybackSession::subtitleStreamInfoForForcedSubtitleTrack(const KSTSubtitleTrackPtr &track)
{
    std::vector<KSTSubtitleStreamRecord> records;
    for (const char *code : ReceiverLanguageCodes) {
        const QString tag = QString::fromLatin1(code);
        records.push_back({tag, ownDisplayName(tag), track});
    }
    records.push_back({std::nullopt, QStringLiteral("Undefined"), track});
    return records;
}

void KSTPlaybackSession::setServesAudioVariant(KSTTranscoderAudioCodec variant, bool serve)
{
    if (serve)
        m_servedAudioVariants.insert(variant);
    else
        m_servedAudioVariants.erase(variant);
    // The run started with the session makes the first variant ahead of any request. Once callers have set what they
    // offer (a cast session offers AAC alone), a run whose variant is not offered makes the first one that is, rather
    // than segments its first request would throw away. Looked at on the next turn of the event loop, after the
    // caller's last change; the looks queued by its earlier changes then find nothing left to do.
    if (m_segmentRequested)
        return;
    KSTMainThread::post(this, [this] {
        if (!m_segmentRequested && !m_servedAudioVariants.empty()
            && !m_servedAudioVariants.contains(m_previouslyServedAudioVariant))
            restartTranscoder(*m_servedAudioVariants.begin(), 0);
    });
}

void KSTPlaybackSession::restartTranscoder(KSTTranscoderAudioCodec variant, unsigned segment)
{
    KST_LOG_INFO(KSTLogContextEncoding, this, "Restarting transcoder for stream %u at segment %u", unsigned(variant),
                 segment);
    m_transcoder->setAudioCodec(variant);
    m_transcoder->stop();
    m_TSDataCache.reset();
    m_transcoder->startAtSegment(segment);
    m_previouslyServedAudioVariant = variant;
}

QString KSTPlaybackSession::identifierForAudioVariant(KSTTranscoderAudioCodec variant) const
{
    switch (variant) {
    case KSTTranscoderAudioCodec::MP3:
        // A receiver that reads only the mp4a.40 family gets MP3 by its MPEG-4 audio object type (34): announced as
        // AAC (40.2), web players hand the sound to an AAC decoder that refuses it. AirPlay keeps the older name.
        return m_masqueradeMP3asAAC ? QStringLiteral("mp4a.40.34") : QStringLiteral("mp4a.69");
    case KSTTranscoderAudioCodec::AC3:
        return QStringLiteral("ac-3");
    case KSTTranscoderAudioCodec::EAC3:
        return QStringLiteral("ec-3");
    case KSTTranscoderAudioCodec::AAC:
        return QStringLiteral("mp4a.40.2");
    }
    return {};
}

KSTHLSPresentation KSTPlaybackSession::presentation()
{
    setConnectivityConfirmed(true);
    KSTHLSPresentation presentation;
    presentation.duration = m_movieDuration;
    for (const KSTTranscoderAudioCodec variant : m_servedAudioVariants)
        presentation.variants.push_back(
            {variant, StreamBandwidth,
             QStringLiteral("%1,avc1.%2").arg(identifierForAudioVariant(variant), VideoCodecProfile)});
    presentation.targetDuration = m_transcoder->segmentDuration();
    presentation.audio = audioRenditions();
    presentation.subtitles = subtitleRenditions();
    presentation.subtitleTargetDuration = SubtitleSegmentDuration;
    presentation.offersIFrames = m_IFrameTranscoder->videoTrack() != nullptr;
    presentation.IFrameTargetDuration = m_IFrameTranscoder->segmentInterval();
    presentation.IFrameBandwidth = StreamBandwidth;
    presentation.IFrameCodecs = QStringLiteral("avc1.%1").arg(VideoCodecProfile);
    return presentation;
}

std::vector<KSTHLSPresentation::Rendition> KSTPlaybackSession::audioRenditions() const
{
    if (m_subtitleMode != SubtitleMode::Forced)
        return {
            {QStringLiteral("und"), QStringLiteral("Original Audio"), {KSTHLSOptionDefault, KSTHLSOptionAutoselect}}};
    // One group allows one default: in the forced mode it is the catch-all rendition; a receiver picks the
    // rendition of its own interface language anyway.
    std::vector<KSTHLSPresentation::Rendition> renditions;
    for (std::size_t i = 0; i < m_subtitleStreamInfo.size(); ++i) {
        const KSTSubtitleStreamRecord &record = m_subtitleStreamInfo[i];
        renditions.push_back({record.code, record.name,
                              i + 1 == m_subtitleStreamInfo.size()
                                  ? QStringList{KSTHLSOptionDefault, KSTHLSOptionAutoselect}
                                  : QStringList{KSTHLSOptionAutoselect}});
    }
    return renditions;
}

std::vector<KSTHLSPresentation::Rendition> KSTPlaybackSession::subtitleRenditions() const
{
    std::vector<KSTHLSPresentation::Rendition> renditions;
    for (const KSTSubtitleStreamRecord &record : m_subtitleStreamInfo) {
        QStringList options{KSTHLSOptionAutoselect};
        if (m_selectedSubtitleTrack)
            options.prepend(record.code ? KSTHLSOptionForced : KSTHLSOptionDefault);
        renditions.push_back({record.code, record.name, options});
    }
    return renditions;
}

void KSTPlaybackSession::TSDataForSegment(KSTTranscoderAudioCodec variant, quint64 segmentIndex,
                                          KSTHLSDataCompletion completion)
{
    // The server bounds segments by the playlist's length (at most a million), so they fit.
    const auto segment = static_cast<unsigned>(std::min<quint64>(segmentIndex, std::numeric_limits<unsigned>::max()));
    m_segmentRequested = true;
    if (variant != m_previouslyServedAudioVariant)
        restartTranscoder(variant, segment);
    if (m_TSDataCache && m_TSDataCache->variant == variant && m_TSDataCache->segment == segmentIndex) {
        completeLater(std::move(completion), m_TSDataCache->data);
        return;
    }
    m_transcoder->getDataForSegmentAtIndex(
        segment,
        [self = QPointer<KSTPlaybackSession>(this), variant, segmentIndex,
         completion = std::move(completion)](const KSTHLSData &segment) {
            // The transcoder answers every request, also one that ends after this session (its owner) is gone;
            // only the cache needs the session. A failure is never kept: the receiver's retry encodes again.
            if (self && segment.hasBytes())
                self->m_TSDataCache.emplace(CachedSegment{variant, segmentIndex, segment.bytes()});
            completion(segment);
        });
}

void KSTPlaybackSession::didServeSubtitleTrack(const KSTSubtitleTrackPtr &track)
{
    m_lastServedSubtitleTrack = track;
    emit subtitleTrackChanged();
}

void KSTPlaybackSession::webVTTDataForSegment(quint64 subtitleStream, quint64 segment, KSTHLSDataCompletion completion)
{
    if (subtitleStream >= m_subtitleStreamInfo.size()) {
        completion(std::nullopt);
        return;
    }
    const KSTSubtitleTrackPtr track = m_subtitleStreamInfo[subtitleStream].track;
    didServeSubtitleTrack(track);
    const double start = double(segment) * double(SubtitleSegmentDuration);
    double end = start + double(SubtitleSegmentDuration);
    // The last entry takes in every cue after it: the tail its playlist folded into it, and cues that outlast the
    // pictures and sound (closing lines, a file made for a longer cut).
    if (const std::optional<quint64> count = KSTHLSEntries::count(m_movieDuration, SubtitleSegmentDuration);
        count && segment + 1 == *count)
        end = std::numeric_limits<double>::quiet_NaN();
    serveWebVTT(track, start, end, std::move(completion));
}

void KSTPlaybackSession::webVTTDataForSubtitleTrackAtIndex(quint64 index, KSTHLSDataCompletion completion)
{
    const KSTSubtitleTrackList tracks = m_movie->subtitleTracks();
    if (index >= quint64(tracks.size())) {
        completion(std::nullopt);
        return;
    }
    const KSTSubtitleTrackPtr track = tracks.at(qsizetype(index));
    didServeSubtitleTrack(track);
    // A duration not known as a finite number takes every cue of the track.
    const double duration = m_movie->duration();
    const double end = std::isfinite(duration) ? duration : std::numeric_limits<double>::quiet_NaN();
    serveWebVTT(track, 0, end, std::move(completion));
}

void KSTPlaybackSession::serveWebVTT(const KSTSubtitleTrackPtr &track, double start, double end,
                                     KSTHLSDataCompletion completion)
{
    const std::shared_ptr<KSTWebVTTLoadOperation> operation = loadOperationForSubtitleTrack(track);
    const std::weak_ptr<KSTWebVTT> store = operation->webVTT();
    operation->addCompletionHandlerForCuesBeforeTime(
        end, KSTWebVTTLoadOperation::kCueWaitLimit,
        [store, start, end, completion = std::move(completion)](KSTWebVTTLoadOperation::CueWaitAnswer) {
            const std::shared_ptr<KSTWebVTT> webVTT = store.lock();
            if (!webVTT) {
                completion(std::nullopt);
                return;
            }
            const double last = std::isnan(end) ? std::numeric_limits<double>::infinity() : end;
            completion(webVTT->webVTTDataForSegmentWithStartTime(start, last));
        });
}

std::shared_ptr<KSTWebVTTLoadOperation>
KSTPlaybackSession::loadOperationForSubtitleTrack(const KSTSubtitleTrackPtr &track)
{
    std::lock_guard lock(m_subtitleLoadMutex);
    if (const auto found = m_subtitleLoadOperations.find(track); found != m_subtitleLoadOperations.end())
        return found->second;
    // Only the movie's own reference object means "inside the movie"; an equal reference is a separate file.
    const bool insideMovie = track->container().get() == m_movie->urlReference().get();
    auto operation = insideMovie ? std::make_shared<KSTWebVTTLoadOperation>(track)
                                 : std::make_shared<KSTWebVTTLoadOperation>(track->container());
    m_subtitleLoadOperations.emplace(track, operation);
    m_subtitleLoadQueue.addOperation(operation);
    return operation;
}

void KSTPlaybackSession::IFrameDataAtIndex(quint64 index, KSTHLSDataCompletion completion)
{
    if (!m_IFrameTranscoder->videoTrack() || index > std::numeric_limits<unsigned>::max()) {
        completion(std::nullopt);
        return;
    }
    m_IFrameTranscoder->getSegmentDataForIFrameAtIndex(
        unsigned(index), [completion = std::move(completion)](const KSTHLSData &picture) { completion(picture); });
}
