#pragma once

// Routes one request of the HLS server and builds its reply from the answers of the data source.
//
// Runs on a connection thread while the server's gate is held, so one request is built at a time. Each request
// goes to the main thread through the bridge once: a playlist request gathers every answer it needs in that turn;
// a data request checks there that its entry exists and hands over its completion in the same turn. A data source
// that is gone answers zero and nothing.
// A data wait longer than the server's limit is answered 503; an exception while building is answered 500.
// Segment data is answered as KSTHLSData says: never an empty 200 for a segment that could not be made.
// When the server is stopping, KSTBridgeCancelled escapes: the request gets no reply and its connection closes.

#include "streaming/KSTHLSServerDataSource.h"
#include "streaming/KSTHTTPResponse.h"
#include "streaming/KSTMainThreadBridge.h"

#include <QByteArrayView>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class KSTHLSServer;

// Playlists never list more entries than this; a longer one is answered 404.
inline constexpr quint64 KSTHLSMaximumEntryCount = 1000000;
// Every i-frame entry names this byte range of its segment.
inline constexpr quint64 KSTHLSIFrameByteRangeOffset = 564;
inline constexpr quint64 KSTHLSIFrameByteRangeLength = 57344;

class KSTHLSServerConnection final
{
public:
    // ceil(duration / targetDuration), the entries of a playlist and the bound of its segment numbers; none when
    // the duration is not a finite number ≥ 0, the target duration is 0, or the count exceeds the maximum.
    static std::optional<quint64> entryCount(double duration, quint64 targetDuration);

    KSTHLSServerConnection(KSTHLSServer &server, std::weak_ptr<KSTHLSServerDataSource *> dataSource,
                           KSTMainThreadBridge &bridge, std::chrono::milliseconds dataWaitTimeout);

    KSTHTTPResponse responseForRequest(QByteArrayView method, QByteArrayView target);

    KSTHTTPResponse responseWithMasterPlaylist();
    KSTHTTPResponse responseWithPlaylistForStream(quint64 stream);
    KSTHTTPResponse responseWithPlaylistForSubtitleStream(quint64 subtitleStream);
    KSTHTTPResponse responseWithIFramePlaylist();
    KSTHTTPResponse responseWithSegment(quint64 segment, quint64 inStream);
    KSTHTTPResponse responseWithSegmentInSubtitleStream(quint64 segment, quint64 subtitleStream);
    KSTHTTPResponse responseWithIFrameSegment(quint64 index);
    KSTHTTPResponse responseWithSubtitleTrack(quint64 track);

private:
    // What a data request learnt: whether its entry exists, and the data handed to the completion.
    struct DataAnswer
    {
        bool exists = false;
        KSTHLSData data;
    };
    // Whether an entry exists; asked on the main thread.
    using DataLookup = std::function<bool(KSTHLSServerDataSource &)>;
    using DataRequest = std::function<void(KSTHLSServerDataSource &, KSTHLSDataCompletion)>;

    // Asks `question(dataSource)` on the main thread; a value-initialised answer when the data source is gone.
    template <typename Question>
    auto ask(Question question) -> decltype(question(std::declval<KSTHLSServerDataSource &>()));
    // In one main-thread turn: asks `exists` (none: the entry always exists), then starts `request` when it does,
    // and waits for its completion. Both may run after this request has given up waiting: they must not refer to
    // this object (the server outlives it; stopping the server keeps requests that have not run from running).
    DataAnswer requestData(DataLookup exists, DataRequest request);

    KSTHLSServer &m_server;
    std::weak_ptr<KSTHLSServerDataSource *> m_dataSource;
    KSTMainThreadBridge &m_bridge;
    std::chrono::milliseconds m_dataWaitTimeout;
};
