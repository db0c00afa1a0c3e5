#pragma once

// The URL space of the HLS server: which resource a request target names. Pure; no I/O.
//
// The target is compared as received, query included, so "/stream/0.m3u8?x=1" names nothing. "/" is compared
// exactly; every other row must match the whole target. The dot before an extension stands for any character
// but "/" ("/iframesXm3u8" is the i-frame playlist, "/stream/7/m3u8" is nothing). Numbers are ASCII digits that
// fit in 64 bits; anything else names nothing.

#include "command/KSTTranscoderAudioCodec.h"

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <optional>

struct KSTHLSRoute
{
    enum class Kind {
        None,
        MasterPlaylist,
        StreamPlaylist,   // number: stream (an audio variant's number)
        SubtitlePlaylist, // number: subtitle stream
        IFramePlaylist,
        TSSegment,     // numbers: stream, segment
        WebVTTSegment, // numbers: subtitle stream, segment
        IFrameSegment, // number: i-frame index
        SubtitleTrack, // number: index among the movie's subtitle tracks
    };

    Kind kind = Kind::None;
    quint64 first = 0;
    quint64 second = 0;

    static KSTHLSRoute forTarget(QByteArrayView target);
    // The audio variant a stream playlist or TS segment names; none for a number that names no variant.
    std::optional<KSTTranscoderAudioCodec> audioVariant() const;

    // Paths the playlists name.
    static QString streamPlaylistPath(KSTTranscoderAudioCodec stream);
    static QString subtitlePlaylistPath(quint64 subtitleStream);
    static QString TSSegmentPath(KSTTranscoderAudioCodec stream, quint64 segment);
    static QString webVTTSegmentPath(quint64 subtitleStream, quint64 segment);
    static QString IFrameSegmentPath(quint64 index);
};

inline constexpr const char *KSTHLSIFramePlaylistPath = "/iframes.m3u8";
