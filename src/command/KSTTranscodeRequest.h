#pragma once

#include "media/KSTAudioTrack.h"
#include "media/KSTSubtitleTrack.h"
#include "media/KSTVideoTrack.h"

// Audio codecs of the segmenting command; the same numbers name the HLS audio variants.
enum KSTTranscoderAudioCodec : unsigned {
    KSTTranscoderAudioCodecMP3 = 0,
    KSTTranscoderAudioCodecAC3 = 1,
    KSTTranscoderAudioCodecEAC3 = 2,
    KSTTranscoderAudioCodecAAC = 3,
};

// What one segmenting command is asked to do. A plain value owned by its maker.
struct KSTTranscodeRequest
{
    unsigned segmentDuration = 5; // seconds
    unsigned offset = 0;          // a segment index; the command starts at offset × segmentDuration
    KSTAudioTrackPtr audioTrack;
    double unitVolume = 1; // 1 = unchanged
    unsigned audioCodec = KSTTranscoderAudioCodecMP3;
    KSTVideoTrackPtr videoTrack;
    KSTSubtitleTrackPtr subtitleTrack; // only a track to burn into the picture
};
