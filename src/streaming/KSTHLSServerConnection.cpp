#include "streaming/KSTHLSServerConnection.h"

#include "streaming/KSTHLSPlaylist.h"
#include "streaming/KSTHLSRoute.h"
#include "util/KSTLog.h"

#include <cmath>
#include <exception>
#include <tuple>
#include <vector>

namespace {

const QByteArray PlaylistType = "application/vnd.apple.mpegurl";
const QByteArray TSType = "video/MP2T";
const QByteArray WebVTTType = "text/vtt";

KSTHTTPResponse playlistResponse(const KSTHLSPlaylist &playlist)
{
    return KSTHTTPResponse::typedData(playlist.M3U8Data(), PlaylistType);
}

KSTHTTPResponse notFound()
{
    return KSTHTTPResponse::statusOnly(404);
}

// A segment's bytes, or the status that says why there are none and whether to try again.
KSTHTTPResponse segmentResponse(const KSTHLSData &data, const QByteArray &type)
{
    switch (data.shortfall()) {
    case KSTHLSData::Shortfall::None:
        return KSTHTTPResponse::typedData(data.bytes(), type);
    case KSTHLSData::Shortfall::Unavailable:
        return KSTHTTPResponse::statusOnly(503, {{"Retry-After", "1"}});
    case KSTHLSData::Shortfall::Failed:
        return KSTHTTPResponse::statusOnly(500);
    case KSTHLSData::Shortfall::Missing:
        break;
    }
    return notFound();
}

} // namespace

std::optional<quint64> KSTHLSServerConnection::entryCount(double duration, quint64 targetDuration)
{
    if (!std::isfinite(duration) || duration < 0 || targetDuration == 0)
        return std::nullopt;
    const double count = std::ceil(duration / double(targetDuration));
    if (count > double(KSTHLSMaximumEntryCount))
        return std::nullopt;
    return static_cast<quint64>(count);
}

KSTHLSServerConnection::KSTHLSServerConnection(KSTHLSServer &server, std::weak_ptr<KSTHLSServerDataSource *> dataSource,
                                               KSTMainThreadBridge &bridge, std::chrono::milliseconds dataWaitTimeout)
    : m_server(server)
    , m_dataSource(std::move(dataSource))
    , m_bridge(bridge)
    , m_dataWaitTimeout(dataWaitTimeout)
{
}

template <typename Question>
auto KSTHLSServerConnection::ask(Question question) -> decltype(question(std::declval<KSTHLSServerDataSource &>()))
{
    using Answer = decltype(question(std::declval<KSTHLSServerDataSource &>()));
    return m_bridge.callSync<Answer>([&]() -> Answer {
        const std::shared_ptr<KSTHLSServerDataSource *> dataSource = m_dataSource.lock();
        if (!dataSource)
            return Answer{};
        return question(**dataSource);
    });
}

KSTHLSServerConnection::DataAnswer KSTHLSServerConnection::requestData(DataLookup exists, DataRequest request)
{
    // Set on the main thread before the completion can run, read here once it has: the bridge's lock orders the
    // two. Shared, because the hop may still run after this request has given up waiting.
    const auto found = std::make_shared<bool>(false);
    KSTHLSData data = m_bridge.callAsync(
        [dataSource = m_dataSource, found, exists = std::move(exists),
         request = std::move(request)](KSTHLSDataCompletion completion) {
            const std::shared_ptr<KSTHLSServerDataSource *> locked = dataSource.lock();
            if (!locked || (exists && !exists(**locked))) {
                completion(std::nullopt);
                return;
            }
            *found = true;
            request(**locked, std::move(completion));
        },
        m_dataWaitTimeout);
    return {*found, std::move(data)};
}

KSTHTTPResponse KSTHLSServerConnection::responseForRequest(QByteArrayView method, QByteArrayView target)
{
    using Kind = KSTHLSRoute::Kind;
    const KSTHLSRoute route = KSTHLSRoute::forTarget(target);
    if (route.kind == Kind::None)
        return notFound();
    if (method != "GET")
        return KSTHTTPResponse::statusOnly(405, {{"Allow", "GET"}});
    try {
        switch (route.kind) {
        case Kind::None:
            break;
        case Kind::MasterPlaylist:
            return responseWithMasterPlaylist();
        case Kind::StreamPlaylist:
            return responseWithPlaylistForStream(route.first);
        case Kind::SubtitlePlaylist:
            return responseWithPlaylistForSubtitleStream(route.first);
        case Kind::IFramePlaylist:
            return responseWithIFramePlaylist();
        case Kind::TSSegment:
            return responseWithSegment(route.second, route.first);
        case Kind::WebVTTSegment:
            return responseWithSegmentInSubtitleStream(route.second, route.first);
        case Kind::IFrameSegment:
            return responseWithIFrameSegment(route.first);
        case Kind::SubtitleTrack:
            return responseWithSubtitleTrack(route.first);
        }
        return notFound();
    } catch (const KSTBridgeCancelled &) {
        throw;
    } catch (const KSTBridgeTimedOut &) {
        KST_LOG_WARN(KSTLogContextNetwork, this, "No data within %.0f s; answering 503",
                     std::chrono::duration<double>(m_dataWaitTimeout).count());
        return KSTHTTPResponse::statusOnly(503, {{"Retry-After", "1"}});
    } catch (const std::exception &exception) {
        KST_LOG_DEBUG(KSTLogContextGeneral, this, "Exception during generating server response: %s", exception.what());
        return KSTHTTPResponse::statusOnly(500);
    } catch (...) {
        KST_LOG_DEBUG(KSTLogContextGeneral, this, "Exception during generating server response: %s", "unknown");
        return KSTHTTPResponse::statusOnly(500);
    }
}

KSTHTTPResponse KSTHLSServerConnection::responseWithMasterPlaylist()
{
    struct Rendition
    {
        std::optional<QString> language;
        QString name;
        QStringList options;
    };
    struct Variant
    {
        quint64 stream = 0;
        qint64 bandwidth = 0;
        QString codecs;
    };
    struct Answers
    {
        std::vector<Rendition> audio;
        std::vector<Rendition> subtitles;
        std::vector<Variant> variants;
        bool offerIFrames = false;
        qint64 iFrameBandwidth = 0;
        QString iFrameCodecs;
    };
    // Every answer in one main-thread turn, in the order the playlist lists them.
    const Answers answers = ask([&](KSTHLSServerDataSource &ds) {
        Answers gathered;
        const quint64 audioCount = ds.numberOfAudioStreamsOfHLSServer(m_server);
        for (quint64 i = 0; i < audioCount; ++i)
            gathered.audio.push_back({ds.languageCodeOfAudioStreamAtIndex(m_server, i),
                                      ds.nameOfAudioStreamAtIndex(m_server, i),
                                      ds.optionsOfAudioStreamAtIndex(m_server, i)});
        const quint64 subtitleCount = ds.numberOfSubtitleStreamsOfHLSServer(m_server);
        for (quint64 i = 0; i < subtitleCount; ++i)
            gathered.subtitles.push_back({ds.languageCodeOfSubtitleStreamAtIndex(m_server, i),
                                          ds.nameOfSubtitleStreamAtIndex(m_server, i),
                                          ds.optionsOfSubtitleStreamAtIndex(m_server, i)});
        for (const quint64 stream : ds.streamIndicesOfHLSServer(m_server))
            gathered.variants.push_back(
                {stream, ds.bandwidthOfStreamAtIndex(m_server, stream), ds.codecsOfStreamAtIndex(m_server, stream)});
        gathered.offerIFrames = ds.HLSServerShouldOfferIFramesPlaylist(m_server);
        if (gathered.offerIFrames) {
            gathered.iFrameBandwidth = ds.IFramesStreamBandwidthOfHLSServer(m_server);
            gathered.iFrameCodecs = ds.IFramesStreamCodecsOfHLSServer(m_server);
        }
        return gathered;
    });

    KSTHLSPlaylist playlist;
    for (const Rendition &audio : answers.audio)
        playlist.addAudio(std::nullopt, QStringLiteral("audio"), audio.language, audio.name, audio.options);
    for (std::size_t i = 0; i < answers.subtitles.size(); ++i) {
        const Rendition &subtitles = answers.subtitles[i];
        playlist.addSubtitles(KSTHLSRoute::subtitlePlaylistPath(i), QStringLiteral("subs"), subtitles.language,
                              subtitles.name, subtitles.options);
    }
    KSTHLSStreamAttributes attributes{{QStringLiteral("AUDIO"), QStringLiteral("audio")}};
    if (!answers.subtitles.empty())
        attributes.append({QStringLiteral("SUBTITLES"), QStringLiteral("subs")});
    for (const Variant &variant : answers.variants)
        playlist.addStream(KSTHLSRoute::streamPlaylistPath(variant.stream), 1, variant.bandwidth, variant.codecs,
                           attributes);
    if (answers.offerIFrames)
        playlist.addIFrameStream(QString::fromLatin1(KSTHLSIFramePlaylistPath), 1, answers.iFrameBandwidth,
                                 answers.iFrameCodecs);

    KST_LOG_INFO(KSTLogContextNetwork, this,
                 "Sending master playlist with %zu variant(s) (%zu audio language(s), %zu subtitle language(s))",
                 answers.variants.size(), answers.audio.size(), answers.subtitles.size());
    return playlistResponse(playlist);
}

KSTHTTPResponse KSTHLSServerConnection::responseWithPlaylistForStream(quint64 stream)
{
    const auto [offered, targetDuration, duration] = ask([&](KSTHLSServerDataSource &ds) {
        return std::tuple(ds.streamIndicesOfHLSServer(m_server).contains(stream),
                          ds.targetDurationOfStreamAtIndex(m_server, stream), ds.playbackDurationOfHLSServer(m_server));
    });
    const std::optional<quint64> count = entryCount(duration, targetDuration);
    if (!offered || !count)
        return notFound();
    KSTHLSPlaylist playlist;
    playlist.setTargetDuration(targetDuration);
    const double target = double(targetDuration);
    double fullDuration = target;
    if (stream == 1) {
        // The AC-3 variant is listed at version 3 with durations just under the target, written exactly.
        playlist.setVersion(3);
        fullDuration = target - 1e-15;
    }
    for (quint64 i = 0; i < *count; ++i) {
        const bool last = i + 1 == *count;
        playlist.addSegment(KSTHLSRoute::TSSegmentPath(stream, i),
                            last ? duration - target * double(*count - 1) : fullDuration);
    }
    return playlistResponse(playlist);
}

KSTHTTPResponse KSTHLSServerConnection::responseWithPlaylistForSubtitleStream(quint64 subtitleStream)
{
    const auto [duration, targetDuration] = ask([&](KSTHLSServerDataSource &ds) {
        return std::tuple(ds.playbackDurationOfHLSServer(m_server),
                          ds.targetDurationOfSubtitleStreamAtIndex(m_server, subtitleStream));
    });
    const std::optional<quint64> count = entryCount(duration, targetDuration);
    if (!count)
        return notFound();
    KSTHLSPlaylist playlist;
    playlist.setTargetDuration(targetDuration);
    const double target = double(targetDuration);
    for (quint64 i = 0; i < *count; ++i) {
        const bool last = i + 1 == *count;
        playlist.addSegment(KSTHLSRoute::webVTTSegmentPath(subtitleStream, i),
                            last ? duration - target * double(*count - 1) : target);
    }
    return playlistResponse(playlist);
}

KSTHTTPResponse KSTHLSServerConnection::responseWithIFramePlaylist()
{
    const auto [offered, duration, targetDuration] = ask([&](KSTHLSServerDataSource &ds) {
        return std::tuple(ds.HLSServerShouldOfferIFramesPlaylist(m_server), ds.playbackDurationOfHLSServer(m_server),
                          ds.IFramesTargetDurationOfHLSServer(m_server));
    });
    const std::optional<quint64> count = entryCount(duration, targetDuration);
    if (!offered || !count)
        return notFound();
    KSTHLSPlaylist playlist;
    playlist.setIFramesOnly(true);
    playlist.setVersion(4);
    playlist.setTargetDuration(targetDuration);
    for (quint64 i = 0; i < *count; ++i)
        playlist.addSegment(KSTHLSRoute::IFrameSegmentPath(i), double(targetDuration),
                            KSTHLSByteRange{KSTHLSIFrameByteRangeOffset, KSTHLSIFrameByteRangeLength});
    return playlistResponse(playlist);
}

KSTHTTPResponse KSTHLSServerConnection::responseWithSegment(quint64 segment, quint64 inStream)
{
    // A variant the master playlist does not list would start (or restart) an encoder for nothing.
    const DataAnswer answer = requestData(
        [server = &m_server, segment, inStream](KSTHLSServerDataSource &ds) {
            if (!ds.streamIndicesOfHLSServer(*server).contains(inStream))
                return false;
            const std::optional<quint64> count = entryCount(ds.playbackDurationOfHLSServer(*server),
                                                            ds.targetDurationOfStreamAtIndex(*server, inStream));
            return count && segment < *count;
        },
        [server = &m_server, segment, inStream](KSTHLSServerDataSource &ds, KSTHLSDataCompletion completion) {
            ds.TSDataForSegmentAtIndexPath(*server, KSTHLSSegmentIndexPath::kst_indexPathForSegment(segment, inStream),
                                           std::move(completion));
        });
    if (!answer.exists)
        return notFound();
    return segmentResponse(answer.data, TSType);
}

KSTHTTPResponse KSTHLSServerConnection::responseWithSegmentInSubtitleStream(quint64 segment, quint64 subtitleStream)
{
    // A segment past the playlist's last entry would hold this server's queue for the cue wait, then serve nothing.
    const DataAnswer answer = requestData(
        [server = &m_server, segment, subtitleStream](KSTHLSServerDataSource &ds) {
            const std::optional<quint64> count =
                entryCount(ds.playbackDurationOfHLSServer(*server),
                           ds.targetDurationOfSubtitleStreamAtIndex(*server, subtitleStream));
            return count && segment < *count;
        },
        [server = &m_server, segment, subtitleStream](KSTHLSServerDataSource &ds, KSTHLSDataCompletion completion) {
            ds.webVTTDataForSegmentAtIndexPath(*server,
                                               KSTHLSSegmentIndexPath::kst_indexPathForSegment(segment, subtitleStream),
                                               std::move(completion));
        });
    if (!answer.exists)
        return notFound();
    return segmentResponse(answer.data, WebVTTType);
}

KSTHTTPResponse KSTHLSServerConnection::responseWithIFrameSegment(quint64 index)
{
    // Every index starts an encoder, so only the entries the i-frame playlist lists are served.
    const DataAnswer answer = requestData(
        [server = &m_server, index](KSTHLSServerDataSource &ds) {
            if (!ds.HLSServerShouldOfferIFramesPlaylist(*server))
                return false;
            const std::optional<quint64> count =
                entryCount(ds.playbackDurationOfHLSServer(*server), ds.IFramesTargetDurationOfHLSServer(*server));
            return count && index < *count;
        },
        [server = &m_server, index](KSTHLSServerDataSource &ds, KSTHLSDataCompletion completion) {
            ds.IFrameDataAtIndex(*server, index, std::move(completion));
        });
    if (!answer.exists || !answer.data.hasBytes())
        return segmentResponse(answer.exists ? answer.data : KSTHLSData(), TSType);
    const QByteArray &body = answer.data.bytes();
    if (quint64(body.size()) > KSTHLSIFrameByteRangeLength)
        KST_LOG_WARN(KSTLogContextGeneral, this, "IFrame data larger than its specified maximum of %llu, namely %lld",
                     static_cast<unsigned long long>(KSTHLSIFrameByteRangeLength), static_cast<long long>(body.size()));
    return KSTHTTPResponse::typedData(body, TSType);
}

KSTHTTPResponse KSTHLSServerConnection::responseWithSubtitleTrack(quint64 track)
{
    const DataAnswer answer =
        requestData({}, [server = &m_server, track](KSTHLSServerDataSource &ds, KSTHLSDataCompletion completion) {
            ds.webVTTDataForSubtitleTrackAtIndex(*server, track, std::move(completion));
        });
    return segmentResponse(answer.data, WebVTTType);
}
