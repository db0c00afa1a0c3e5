#pragma once

// What an HLS server asks of the object whose movie it serves (in the application: the playback session).
// The server stores nothing: every playlist is built from these answers on each request, every segment is
// asked for and waited on.
//
// Threads: every operation is called on the main thread, one request of a server at a time, so a data source
// never sees two requests of one server at once; all the questions of one request come in one main-thread turn. An operation must not destroy the data source or its server.
// An exception thrown by an operation is answered 500 by the server and does not stop it.
//
// Lifetime: the server holds the data source weakly (see handle()). Destroying it on the main thread at any
// moment is safe: a request that has not asked yet then gets zeros and nothing.

#include "streaming/KSTHLSData.h"
#include "streaming/KSTHLSSegmentIndexPath.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <set>

class KSTHLSServer;

// Hands a data request's result to the waiting server: the bytes, or why there are none (KSTHLSData says how each is
// answered). Call it once, from any thread, at any time; later calls are ignored. Dropping every copy without
// calling it counts as nothing (Missing).
using KSTHLSDataCompletion = std::function<void(KSTHLSData data)>;

class KSTHLSServerDataSource
{
public:
    KSTHLSServerDataSource()
        : m_anchor(std::make_shared<KSTHLSServerDataSource *>(this))
    {
    }
    KSTHLSServerDataSource(const KSTHLSServerDataSource &) = delete;
    KSTHLSServerDataSource &operator=(const KSTHLSServerDataSource &) = delete;
    virtual ~KSTHLSServerDataSource() = default;

    // A weak handle that reads empty once this object is destroyed. Lock it on the main thread only.
    std::weak_ptr<KSTHLSServerDataSource *> handle() const { return m_anchor; }

    // Seconds of the presentation: the length of every playlist and the bound of TS segments.
    virtual double playbackDurationOfHLSServer(KSTHLSServer &server) = 0;
    // The variant streams of the master playlist, ascending.
    virtual std::set<quint64> streamIndicesOfHLSServer(KSTHLSServer &server) = 0;
    virtual QString codecsOfStreamAtIndex(KSTHLSServer &server, quint64 stream) = 0;
    virtual qint64 bandwidthOfStreamAtIndex(KSTHLSServer &server, quint64 stream) = 0;       // bit/s
    virtual quint64 targetDurationOfStreamAtIndex(KSTHLSServer &server, quint64 stream) = 0; // seconds
    // Transport-stream data of [stream, segment]: bytes, or why the segment cannot be had now (Unavailable), at all
    // (Failed) or because the movie is gone (Missing). Never empty bytes for a segment that failed.
    virtual void TSDataForSegmentAtIndexPath(KSTHLSServer &server, KSTHLSSegmentIndexPath indexPath,
                                             KSTHLSDataCompletion completion) = 0;

    virtual quint64 numberOfAudioStreamsOfHLSServer(KSTHLSServer &server) = 0;
    // No code leaves LANGUAGE out; a code that is not a plain language tag is served as "und".
    virtual std::optional<QString> languageCodeOfAudioStreamAtIndex(KSTHLSServer &server, quint64 index) = 0;
    virtual QString nameOfAudioStreamAtIndex(KSTHLSServer &server, quint64 index) = 0;
    virtual QStringList optionsOfAudioStreamAtIndex(KSTHLSServer &server, quint64 index) = 0;

    virtual quint64 numberOfSubtitleStreamsOfHLSServer(KSTHLSServer &server) = 0;
    virtual std::optional<QString> languageCodeOfSubtitleStreamAtIndex(KSTHLSServer &server, quint64 index) = 0;
    virtual QString nameOfSubtitleStreamAtIndex(KSTHLSServer &server, quint64 index) = 0;
    virtual QStringList optionsOfSubtitleStreamAtIndex(KSTHLSServer &server, quint64 index) = 0;
    virtual quint64 targetDurationOfSubtitleStreamAtIndex(KSTHLSServer &server, quint64 index) = 0; // seconds
    // WebVTT of [subtitle stream, segment]; nothing is answered 404.
    virtual void webVTTDataForSegmentAtIndexPath(KSTHLSServer &server, KSTHLSSegmentIndexPath indexPath,
                                                 KSTHLSDataCompletion completion) = 0;
    // A whole subtitle track (index among the movie's subtitle tracks) as one WebVTT document; nothing is 404.
    virtual void webVTTDataForSubtitleTrackAtIndex(KSTHLSServer &server, quint64 index,
                                                   KSTHLSDataCompletion completion) = 0;

    // Whether the master playlist names the i-frame playlist; when not, the i-frame URLs answer 404.
    virtual bool HLSServerShouldOfferIFramesPlaylist(KSTHLSServer &server) = 0;
    virtual quint64 IFramesTargetDurationOfHLSServer(KSTHLSServer &server) = 0; // seconds between entries
    // One i-frame segment, with the same answers as a transport-stream segment.
    virtual void IFrameDataAtIndex(KSTHLSServer &server, quint64 index, KSTHLSDataCompletion completion) = 0;
    virtual qint64 IFramesStreamBandwidthOfHLSServer(KSTHLSServer &server) = 0;
    virtual QString IFramesStreamCodecsOfHLSServer(KSTHLSServer &server) = 0;

private:
    std::shared_ptr<KSTHLSServerDataSource *> m_anchor;
};
