#pragma once

// Routes one request of the HLS server and builds its reply from the data source's presentation and data.
//
// Runs on a connection thread while the server's gate is held, so one request is built at a time. Each request
// goes to the main thread through the bridge once: a playlist request fetches the presentation in that turn; a data
// request checks there against the presentation that its entry exists and hands over its completion in the same
// turn. A data source that is gone answers an empty presentation and nothing.
// A wait for the main thread longer than the server's limit, for a playlist's presentation or for data, is answered
// 503; an exception while building is answered 500.
// Segment data is answered as KSTHLSData says: never an empty 200 for a segment that could not be made.
// When the server is stopping, KSTBridgeCancelled escapes: the request gets no reply and its connection closes.

#include "streaming/KSTHLSServerDataSource.h"
#include "streaming/KSTHTTPResponse.h"
#include "streaming/KSTMainThreadBridge.h"
#include "util/KSTWeakDelegate.h"

#include <QByteArrayView>

#include <chrono>
#include <functional>
#include <optional>

// Every i-frame entry names this byte range of its segment.
inline constexpr quint64 KSTHLSIFrameByteRangeOffset = 564;
inline constexpr quint64 KSTHLSIFrameByteRangeLength = 57344;

class KSTHLSServerConnection final
{
public:
    KSTHLSServerConnection(KSTWeakDelegate<KSTHLSServerDataSource> dataSource, KSTMainThreadBridge &bridge,
                           std::chrono::milliseconds dataWaitTimeout);

    KSTHTTPResponse responseForRequest(QByteArrayView method, QByteArrayView target);

    KSTHTTPResponse responseWithMasterPlaylist();
    KSTHTTPResponse responseWithPlaylistForStream(KSTTranscoderAudioCodec stream);
    KSTHTTPResponse responseWithPlaylistForSubtitleStream(quint64 subtitleStream);
    KSTHTTPResponse responseWithIFramePlaylist();
    KSTHTTPResponse responseWithSegment(quint64 segment, KSTTranscoderAudioCodec inStream);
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
    // Whether an entry exists in the presentation; asked on the main thread.
    using DataLookup = std::function<bool(const KSTHLSPresentation &)>;
    using DataRequest = std::function<void(KSTHLSServerDataSource &, KSTHLSDataCompletion)>;

    // The data source's presentation, fetched on the main thread; an empty one when the data source is gone.
    KSTHLSPresentation presentation();
    // In one main-thread turn: checks `exists` against the presentation (none: the entry always exists), then
    // starts `request` when it does, and waits for its completion. Both may run after this request has given up
    // waiting: they must not refer to this object (the server outlives it; stopping the server keeps requests that
    // have not run from running).
    DataAnswer requestData(DataLookup exists, DataRequest request);

    KSTWeakDelegate<KSTHLSServerDataSource> m_dataSource;
    KSTMainThreadBridge &m_bridge;
    std::chrono::milliseconds m_dataWaitTimeout;
};
