#include "streaming/KSTHLSServerConnection.h"

#include "streaming/KSTHLSPlaylist.h"
#include "streaming/KSTHLSRoute.h"
#include "util/KSTLog.h"

#include <cmath>
#include <exception>
#include <tuple>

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

} // namespace

std::optional<quint64> kstHLSEntryCount(double duration, quint64 targetDuration)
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

std::optional<QByteArray>
KSTHLSServerConnection::requestData(std::function<void(KSTHLSServerDataSource &, KSTHLSDataCompletion)> request)
{
    return m_bridge.callAsync(
        [dataSource = m_dataSource, request = std::move(request)](KSTHLSDataCompletion completion) {
            const std::shared_ptr<KSTHLSServerDataSource *> locked = dataSource.lock();
            if (!locked) {
                completion(std::nullopt);
                return;
            }
            request(**locked, std::move(completion));
        },
        m_dataWaitTimeout);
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
        return KSTHTTPResponse::statusOnly(503);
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
    KSTHLSPlaylist playlist;
    const quint64 audioCount =
        ask([&](KSTHLSServerDataSource &ds) { return ds.numberOfAudioStreamsOfHLSServer(m_server); });
    for (quint64 i = 0; i < audioCount; ++i) {
        const auto [language, name, options] = ask([&](KSTHLSServerDataSource &ds) {
            return std::tuple(ds.languageCodeOfAudioStreamAtIndex(m_server, i),
                              ds.nameOfAudioStreamAtIndex(m_server, i), ds.optionsOfAudioStreamAtIndex(m_server, i));
        });
        playlist.addAudio(std::nullopt, QStringLiteral("audio"), language, name, options);
    }

    const quint64 subtitleCount =
        ask([&](KSTHLSServerDataSource &ds) { return ds.numberOfSubtitleStreamsOfHLSServer(m_server); });
    for (quint64 i = 0; i < subtitleCount; ++i) {
        const auto [language, name, options] = ask([&](KSTHLSServerDataSource &ds) {
            return std::tuple(ds.languageCodeOfSubtitleStreamAtIndex(m_server, i),
                              ds.nameOfSubtitleStreamAtIndex(m_server, i),
                              ds.optionsOfSubtitleStreamAtIndex(m_server, i));
        });
        playlist.addSubtitles(KSTHLSRoute::subtitlePlaylistPath(i), QStringLiteral("subs"), language, name, options);
    }

    KSTHLSStreamAttributes attributes{{QStringLiteral("AUDIO"), QStringLiteral("audio")}};
    if (subtitleCount > 0)
        attributes.append({QStringLiteral("SUBTITLES"), QStringLiteral("subs")});
    const std::set<quint64> streams =
        ask([&](KSTHLSServerDataSource &ds) { return ds.streamIndicesOfHLSServer(m_server); });
    for (const quint64 stream : streams) {
        const auto [bandwidth, codecs] = ask([&](KSTHLSServerDataSource &ds) {
            return std::tuple(ds.bandwidthOfStreamAtIndex(m_server, stream),
                              ds.codecsOfStreamAtIndex(m_server, stream));
        });
        playlist.addStream(KSTHLSRoute::streamPlaylistPath(stream), 1, bandwidth, codecs, attributes);
    }

    const auto [offerIFrames, iFrameBandwidth, iFrameCodecs] = ask([&](KSTHLSServerDataSource &ds) {
        const bool offer = ds.HLSServerShouldOfferIFramesPlaylist(m_server);
        return offer ? std::tuple(true, ds.IFramesStreamBandwidthOfHLSServer(m_server),
                                  ds.IFramesStreamCodecsOfHLSServer(m_server))
                     : std::tuple(false, qint64(0), QString());
    });
    if (offerIFrames)
        playlist.addIFrameStream(QString::fromLatin1(KSTHLSIFramePlaylistPath), 1, iFrameBandwidth, iFrameCodecs);

    KST_LOG_INFO(KSTLogContextNetwork, this,
                 "Sending master playlist with %zu variant(s) (%llu audio language(s), %llu subtitle language(s))",
                 streams.size(), static_cast<unsigned long long>(audioCount),
                 static_cast<unsigned long long>(subtitleCount));
    return playlistResponse(playlist);
}

KSTHTTPResponse KSTHLSServerConnection::responseWithPlaylistForStream(quint64 stream)
{
    const auto [targetDuration, duration] = ask([&](KSTHLSServerDataSource &ds) {
        return std::tuple(ds.targetDurationOfStreamAtIndex(m_server, stream), ds.playbackDurationOfHLSServer(m_server));
    });
    const std::optional<quint64> count = kstHLSEntryCount(duration, targetDuration);
    if (!count)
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
    const std::optional<quint64> count = kstHLSEntryCount(duration, targetDuration);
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
    const std::optional<quint64> count = kstHLSEntryCount(duration, targetDuration);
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
    const auto [duration, targetDuration] = ask([&](KSTHLSServerDataSource &ds) {
        return std::tuple(ds.playbackDurationOfHLSServer(m_server),
                          ds.targetDurationOfStreamAtIndex(m_server, inStream));
    });
    const std::optional<quint64> count = kstHLSEntryCount(duration, targetDuration);
    if (!count || segment >= *count)
        return notFound();
    const std::optional<QByteArray> data = requestData(
        [server = &m_server, segment, inStream](KSTHLSServerDataSource &ds, KSTHLSDataCompletion completion) {
            ds.TSDataForSegmentAtIndexPath(*server, KSTHLSSegmentIndexPath::kst_indexPathForSegment(segment, inStream),
                                           std::move(completion));
        });
    return KSTHTTPResponse::typedData(data.value_or(QByteArray()), TSType);
}

KSTHTTPResponse KSTHLSServerConnection::responseWithSegmentInSubtitleStream(quint64 segment, quint64 subtitleStream)
{
    const std::optional<QByteArray> data = requestData(
        [server = &m_server, segment, subtitleStream](KSTHLSServerDataSource &ds, KSTHLSDataCompletion completion) {
            ds.webVTTDataForSegmentAtIndexPath(*server,
                                               KSTHLSSegmentIndexPath::kst_indexPathForSegment(segment, subtitleStream),
                                               std::move(completion));
        });
    if (!data)
        return notFound();
    return KSTHTTPResponse::typedData(*data, WebVTTType);
}

KSTHTTPResponse KSTHLSServerConnection::responseWithIFrameSegment(quint64 index)
{
    // Every index starts an encoder, so only the entries the i-frame playlist lists are served.
    const auto [offered, duration, targetDuration] = ask([&](KSTHLSServerDataSource &ds) {
        return std::tuple(ds.HLSServerShouldOfferIFramesPlaylist(m_server), ds.playbackDurationOfHLSServer(m_server),
                          ds.IFramesTargetDurationOfHLSServer(m_server));
    });
    const std::optional<quint64> count = kstHLSEntryCount(duration, targetDuration);
    if (!offered || !count || index >= *count)
        return notFound();
    const std::optional<QByteArray> data =
        requestData([server = &m_server, index](KSTHLSServerDataSource &ds, KSTHLSDataCompletion completion) {
            ds.IFrameDataAtIndex(*server, index, std::move(completion));
        });
    const QByteArray body = data.value_or(QByteArray());
    if (quint64(body.size()) > KSTHLSIFrameByteRangeLength)
        KST_LOG_WARN(KSTLogContextGeneral, this, "IFrame data larger than its specified maximum of %llu, namely %lld",
                     static_cast<unsigned long long>(KSTHLSIFrameByteRangeLength), static_cast<long long>(body.size()));
    return KSTHTTPResponse::typedData(body, TSType);
}

KSTHTTPResponse KSTHLSServerConnection::responseWithSubtitleTrack(quint64 track)
{
    const std::optional<QByteArray> data =
        requestData([server = &m_server, track](KSTHLSServerDataSource &ds, KSTHLSDataCompletion completion) {
            ds.webVTTDataForSubtitleTrackAtIndex(*server, track, std::move(completion));
        });
    if (!data)
        return notFound();
    return KSTHTTPResponse::typedData(*data, WebVTTType);
}
