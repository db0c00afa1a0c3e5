#pragma once

#include "command/KSTTranscoderAudioCodec.h"
#include "media/KSTAudioTrack.h"
#include "media/KSTSubtitleTrack.h"
#include "media/KSTVideoTrack.h"

#include <limits>

// What one segmenting command is asked to do. A plain value owned by its maker.
struct KSTTranscodeRequest
{
    unsigned segmentDuration = 5; // seconds
    unsigned offset = 0;          // a segment index; the command starts at offset × segmentDuration
    KSTAudioTrackPtr audioTrack;
    double unitVolume = 1; // 1 = unchanged
    KSTTranscoderAudioCodec audioCodec = KSTTranscoderAudioCodec::MP3;
    KSTVideoTrackPtr videoTrack;
    KSTSubtitleTrackPtr subtitleTrack; // only a track to burn into the picture
    // Seconds of movie time where the output ends; NaN: where the input does.
    double end = std::numeric_limits<double>::quiet_NaN();
};
