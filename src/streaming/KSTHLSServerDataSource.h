#pragma once

// What an HLS server asks of the object whose movie it serves (in the application: the playback session): the
// presentation, one value the server builds every playlist from and checks every segment number against, and the
// data of single entries. The server stores nothing: it asks for the presentation on each request and for the
// data of each entry it serves, and waits for it.
//
// Threads: every operation is called on the main thread, one request of a server at a time, so a data source
// never sees two requests of one server at once; a request asks for the presentation at most once, and for its data
// in the same main-thread turn. An operation must not destroy the data source or its server.
// An exception thrown by an operation is answered 500 by the server and does not stop it.
//
// Lifetime: a data source is a QObject, which the server holds weakly (a KSTWeakDelegate). Destroying it on the main
// thread at any moment is safe: a request that has not asked yet then gets an empty presentation and no data.

#include "command/KSTTranscoderAudioCodec.h"
#include "streaming/KSTHLSData.h"
#include "streaming/KSTHLSPresentation.h"

#include <QtGlobal>

#include <functional>

// Hands a data request's result to the waiting server: the bytes, or why there are none (KSTHLSData says how each is
// answered). Call it once, from any thread, at any time; later calls are ignored. Dropping every copy without
// calling it counts as nothing (Missing).
using KSTHLSDataCompletion = std::function<void(KSTHLSData data)>;

class KSTHLSServerDataSource
{
public:
    virtual ~KSTHLSServerDataSource() = default;

    // What the playlists say now.
    virtual KSTHLSPresentation presentation() = 0;

    // The data requests, asked only for entries the presentation lists (the subtitle track excepted).
    // Transport-stream data of one segment of a variant: bytes, or why the segment cannot be had now (Unavailable),
    // at all (Failed) or because the movie is gone (Missing). Never empty bytes for a segment that failed.
    virtual void TSDataForSegment(KSTTranscoderAudioCodec variant, quint64 segment,
                                  KSTHLSDataCompletion completion) = 0;
    // WebVTT of one segment of a subtitle stream; nothing is answered 404.
    virtual void webVTTDataForSegment(quint64 subtitleStream, quint64 segment, KSTHLSDataCompletion completion) = 0;
    // A whole subtitle track (index among the movie's subtitle tracks) as one WebVTT document; nothing is 404.
    virtual void webVTTDataForSubtitleTrackAtIndex(quint64 index, KSTHLSDataCompletion completion) = 0;
    // One i-frame segment, with the same answers as a transport-stream segment.
    virtual void IFrameDataAtIndex(quint64 index, KSTHLSDataCompletion completion) = 0;
};
