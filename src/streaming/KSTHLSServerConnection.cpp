/*
 * Turns one request into a reply: responseForRequest matches the target to a route, refuses
 * anything but GET, and hands each kind of route to its own builder. Playlist builders fetch the
 * presentation once and derive their entry count from its duration and the matching target
 * duration through KSTHLSEntries. Data builders go through requestData, whose lookup repeats that
 * same count check on the main thread before any data is asked for, so a client can only get data
 * for an entry some playlist lists. Bridge timeouts and exceptions from every builder are turned
 * into statuses in one place.
 */
#include "streaming/KSTHLSServerConnection.h"

#include "streaming/KSTHLSEntries.h"
#include "streaming/KSTHLSPlaylist.h"
#include "streaming/KSTHLSRoute.h"
#include "util/KSTLog.h"

#include <exception>
#include <memory>
#include <vector>

namespace {

// Content types of the three kinds of body: playlists, MPEG-2 transport stream segments, and
// WebVTT cues.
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
    // Unavailable answers 503 with Retry-After 1 so the client asks again; Failed answers 500.
    // Missing, and any value the switch does not name, falls through to the 404 below.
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

KSTHLSServerConnection::KSTHLSServerConnection(KSTWeakDelegate<KSTHLSServerDataSource> dataSource,
                                               KSTMainThreadBridge &bridge, std::chrono::milliseconds dataWaitTimeout)
    : m_dataSource(std::move(dataSource))
    , m_bridge(bridge)
    , m_dataWaitTimeout(dataWaitTimeout)
{
}

KSTHLSPresentation KSTHLSServerConnection::presentation()
{
    // A data source that has gone yields a default-constructed presentation, so the builders work
    // from its empty lists and zero durations rather than failing.
    return m_bridge.callSync<KSTHLSPresentation>(
        [&]() -> KSTHLSPresentation {
            KSTHLSServerDataSource *dataSource = m_dataSource.get();
            if (!dataSource)
                return {};
            return dataSource->presentation();
        },
        m_dataWaitTimeout);
}

KSTHLSServerConnection::DataAnswer KSTHLSServerConnection::requestData(DataLookup exists, DataRequest request)
{
    // Set on the main thread before the completion can run, read here once it has: the bridge's lock orders the
    // two. Shared, because the hop may still run after this request has given up waiting.
    const auto found = std::make_shared<bool>(false);
    // The hop captures copies of the weak delegate, the flag and both callables, and nothing of
    // this object, so it can still run after the request has given up. When the source is gone or
    // the lookup says no, the completion gets nullopt and found stays false.
    KSTHLSData data = m_bridge.callAsync(
        [dataSource = m_dataSource, found, exists = std::move(exists),
         request = std::move(request)](KSTHLSDataCompletion completion) {
            KSTHLSServerDataSource *source = dataSource.get();
            if (!source || (exists && !exists(source->presentation()))) {
                completion(std::nullopt);
                return;
            }
            *found = true;
            request(*source, std::move(completion));
        },
        m_dataWaitTimeout);
    // A timeout or cancellation thrown by callAsync leaves this function before found is read and
    // reaches responseForRequest.
    return {*found, std::move(data)};
}

KSTHTTPResponse KSTHLSServerConnection::responseForRequest(QByteArrayView method, QByteArrayView target)
{
    using Kind = KSTHLSRoute::Kind;
    const KSTHLSRoute route = KSTHLSRoute::forTarget(target);
    // An unknown target is 404 before the method is checked, so a POST to an unknown path gets
    // 404, not 405.
    if (route.kind == Kind::None)
        return notFound();
    if (method != "GET")
        return KSTHTTPResponse::statusOnly(405, {{"Allow", "GET"}});
    // Every builder reaches the bridge from inside this try, so any of their failures is mapped to
    // a status below.
    try {
        switch (route.kind) {
        case Kind::None:
            break;
        case Kind::MasterPlaylist:
            return responseWithMasterPlaylist();
        case Kind::StreamPlaylist:
            // A number that names no audio variant names a variant the presentation never lists.
            return route.audioVariant() ? responseWithPlaylistForStream(*route.audioVariant()) : notFound();
        case Kind::SubtitlePlaylist:
            return responseWithPlaylistForSubtitleStream(route.first);
        case Kind::IFramePlaylist:
            return responseWithIFramePlaylist();
        case Kind::TSSegment:
            return route.audioVariant() ? responseWithSegment(route.second, *route.audioVariant()) : notFound();
        case Kind::WebVTTSegment:
            return responseWithSegmentInSubtitleStream(route.second, route.first);
        case Kind::IFrameSegment:
            return responseWithIFrameSegment(route.first);
        case Kind::SubtitleTrack:
            return responseWithSubtitleTrack(route.first);
        }
        return notFound();
    } catch (const KSTBridgeCancelled &) {
        // Rethrown before the catch-all handlers below can turn a stopping server into a 500
        // reply.
        throw;
    } catch (const KSTBridgeTimedOut &) {
        KST_LOG_WARN(KSTLogContextNetwork, this, "No answer from the main thread within %.0f s; answering 503",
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

// Audio renditions share the group "audio" and carry no URI. Subtitle rendition i is listed at
// subtitlePlaylistPath(i), so the number in a subtitle URL is its position in answers.subtitles.
// Every variant references the audio group, and references "subs" only when at least one subtitle
// rendition exists.
KSTHTTPResponse KSTHLSServerConnection::responseWithMasterPlaylist()
{
    const KSTHLSPresentation answers = presentation();
    KSTHLSPlaylist playlist;
    for (const KSTHLSPresentation::Rendition &audio : answers.audio)
        playlist.addAudio(std::nullopt, QStringLiteral("audio"), audio.language, audio.name, audio.options);
    for (std::size_t i = 0; i < answers.subtitles.size(); ++i) {
        const KSTHLSPresentation::Rendition &subtitles = answers.subtitles[i];
        playlist.addSubtitles(KSTHLSRoute::subtitlePlaylistPath(i), QStringLiteral("subs"), subtitles.language,
                              subtitles.name, subtitles.options);
    }
    KSTHLSStreamAttributes attributes{{QStringLiteral("AUDIO"), QStringLiteral("audio")}};
    if (!answers.subtitles.empty())
        attributes.append({QStringLiteral("SUBTITLES"), QStringLiteral("subs")});
    for (const KSTHLSPresentation::Variant &variant : answers.variants)
        playlist.addStream(KSTHLSRoute::streamPlaylistPath(variant.audio), 1, variant.bandwidth, variant.codecs,
                           attributes);
    // The i-frame stream is listed only when the presentation offers i-frames, matching the check
    // its playlist and segments make.
    if (answers.offersIFrames)
        playlist.addIFrameStream(QString::fromLatin1(KSTHLSIFramePlaylistPath), 1, answers.IFrameBandwidth,
                                 answers.IFrameCodecs);

    KST_LOG_INFO(KSTLogContextNetwork, this,
                 "Sending master playlist with %zu variant(s) (%zu audio language(s), %zu subtitle language(s))",
                 answers.variants.size(), answers.audio.size(), answers.subtitles.size());
    return playlistResponse(playlist);
}

KSTHTTPResponse KSTHLSServerConnection::responseWithPlaylistForStream(KSTTranscoderAudioCodec stream)
{
    // A variant the presentation does not offer, or a duration for which KSTHLSEntries gives no
    // count, is 404.
    const KSTHLSPresentation answers = presentation();
    const quint64 targetDuration = answers.targetDuration;
    const double duration = answers.duration;
    const std::optional<quint64> count = KSTHLSEntries::count(duration, targetDuration);
    if (!answers.offersVariant(stream) || !count)
        return notFound();
    KSTHLSPlaylist playlist;
    playlist.setTargetDuration(targetDuration);
    const double target = double(targetDuration);
    double fullDuration = target;
    if (stream == KSTTranscoderAudioCodec::AC3) {
        // The AC-3 variant is listed at version 3 with durations just under the target, written exactly.
        playlist.setVersion(3);
        fullDuration = target - 1e-15;
    }
    // Every entry but the last lists the full duration; the last one takes
    // KSTHLSEntries::lastDuration for the remainder. A count of zero lists no segments.
    for (quint64 i = 0; i < *count; ++i) {
        const bool last = i + 1 == *count;
        playlist.addSegment(KSTHLSRoute::TSSegmentPath(stream, i),
                            last ? KSTHLSEntries::lastDuration(duration, targetDuration, *count) : fullDuration);
    }
    return playlistResponse(playlist);
}

KSTHTTPResponse KSTHLSServerConnection::responseWithPlaylistForSubtitleStream(quint64 subtitleStream)
{
    // Uses the subtitle target duration, not the video one, so subtitle entries may differ in
    // length and number from the stream's segments. The stream index is not checked against the
    // presentation here.
    const KSTHLSPresentation answers = presentation();
    const quint64 targetDuration = answers.subtitleTargetDuration;
    const double duration = answers.duration;
    const std::optional<quint64> count = KSTHLSEntries::count(duration, targetDuration);
    if (!count)
        return notFound();
    KSTHLSPlaylist playlist;
    playlist.setTargetDuration(targetDuration);
    const double target = double(targetDuration);
    for (quint64 i = 0; i < *count; ++i) {
        const bool last = i + 1 == *count;
        playlist.addSegment(KSTHLSRoute::webVTTSegmentPath(subtitleStream, i),
                            last ? KSTHLSEntries::lastDuration(duration, targetDuration, *count) : target);
    }
    return playlistResponse(playlist);
}

// Every entry lists the full target duration, the last one included, and the same fixed byte range
// of its segment.
KSTHTTPResponse KSTHLSServerConnection::responseWithIFramePlaylist()
{
    const KSTHLSPresentation answers = presentation();
    const quint64 targetDuration = answers.IFrameTargetDuration;
    const std::optional<quint64> count = KSTHLSEntries::count(answers.duration, targetDuration);
    if (!answers.offersIFrames || !count)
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

KSTHTTPResponse KSTHLSServerConnection::responseWithSegment(quint64 segment, KSTTranscoderAudioCodec inStream)
{
    // A variant the master playlist does not list would start (or restart) an encoder for nothing.
    const DataAnswer answer = requestData(
        [segment, inStream](const KSTHLSPresentation &presentation) {
            if (!presentation.offersVariant(inStream))
                return false;
            const std::optional<quint64> count =
                KSTHLSEntries::count(presentation.duration, presentation.targetDuration);
            return count && segment < *count;
        },
        [segment, inStream](KSTHLSServerDataSource &ds, KSTHLSDataCompletion completion) {
            ds.TSDataForSegment(inStream, segment, std::move(completion));
        });
    // False covers a gone data source, an unlisted variant and an index at or past the count; all
    // are 404.
    if (!answer.exists)
        return notFound();
    return segmentResponse(answer.data, TSType);
}

KSTHTTPResponse KSTHLSServerConnection::responseWithSegmentInSubtitleStream(quint64 segment, quint64 subtitleStream)
{
    // A segment past the playlist's last entry would hold this server's queue for the cue wait, then serve nothing.
    const DataAnswer answer = requestData(
        [segment](const KSTHLSPresentation &presentation) {
            const std::optional<quint64> count =
                KSTHLSEntries::count(presentation.duration, presentation.subtitleTargetDuration);
            return count && segment < *count;
        },
        [segment, subtitleStream](KSTHLSServerDataSource &ds, KSTHLSDataCompletion completion) {
            ds.webVTTDataForSegment(subtitleStream, segment, std::move(completion));
        });
    // Same rule as for transport stream segments: no entry means 404 and no data is asked for.
    if (!answer.exists)
        return notFound();
    return segmentResponse(answer.data, WebVTTType);
}

KSTHTTPResponse KSTHLSServerConnection::responseWithIFrameSegment(quint64 index)
{
    // Every index starts an encoder, so only the entries the i-frame playlist lists are served.
    const DataAnswer answer = requestData(
        [index](const KSTHLSPresentation &presentation) {
            if (!presentation.offersIFrames)
                return false;
            const std::optional<quint64> count =
                KSTHLSEntries::count(presentation.duration, presentation.IFrameTargetDuration);
            return count && index < *count;
        },
        [index](KSTHLSServerDataSource &ds, KSTHLSDataCompletion completion) {
            ds.IFrameDataAtIndex(index, std::move(completion));
        });
    // An entry that does not exist is answered through an empty KSTHLSData instead of the answer's
    // data; one that exists but has no bytes is answered by its own shortfall.
    if (!answer.exists || !answer.data.hasBytes())
        return segmentResponse(answer.exists ? answer.data : KSTHLSData(), TSType);
    const QByteArray &body = answer.data.bytes();
    // An oversized body is only logged and still served whole, while the playlist keeps naming the
    // fixed byte range.
    if (quint64(body.size()) > KSTHLSIFrameByteRangeLength)
        KST_LOG_WARN(KSTLogContextGeneral, this, "IFrame data larger than its specified maximum of %llu, namely %lld",
                     static_cast<unsigned long long>(KSTHLSIFrameByteRangeLength), static_cast<long long>(body.size()));
    return KSTHTTPResponse::typedData(body, TSType);
}

KSTHTTPResponse KSTHLSServerConnection::responseWithSubtitleTrack(quint64 track)
{
    // No lookup is given, so every track index reaches the data source, which answers an unknown
    // one through its shortfall; exists is never consulted.
    const DataAnswer answer = requestData({}, [track](KSTHLSServerDataSource &ds, KSTHLSDataCompletion completion) {
        ds.webVTTDataForSubtitleTrackAtIndex(track, std::move(completion));
    });
    return segmentResponse(answer.data, WebVTTType);
}
