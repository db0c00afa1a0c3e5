#pragma once

#include "command/KSTTranscodeSettings.h"

#include <QString>

class KSTHardwareEncoderProbe;
class KSTUserDefaults;

// Every setting a playback session and the parts it owns depend on, read once when the session is made and handed
// down to its transcoder and server, so that a session never sees a setting change while it lives (a changed
// setting takes a new session). A plain value: its owner may copy it to any thread.
struct KSTPlaybackSessionSettings
{
    // Used when a setting is missing, not a number, negative or not finite; the bundled defaults hold the same.
    static constexpr double DefaultBufferDuration = 30; // seconds
    static constexpr double DefaultCacheSize = 256;     // MiB

    // The segmenting command's settings.
    KSTTranscodeSettings transcode;
    // Text subtitles go into the picture instead of being offered as WebVTT renditions.
    bool burnInTextSubtitles = false;
    // The audio volume factor of the segment transcoder (1 = unchanged).
    double volumeFactor = 1;
    // How far the segment transcoder reads ahead of the segment delivered last (seconds), and its cache (MiB).
    double bufferDuration = DefaultBufferDuration;
    double cacheSize = DefaultCacheSize;
    // The server marks every accepted connection with the IP type of service of video.
    bool useNetworkServiceTypeVideo = false;
    // Asked for its answer at each encoder start while hardware encoding is chosen; none encodes in software.
    // The application's probe, which outlives every session.
    KSTHardwareEncoderProbe *hardwareEncoderProbe = nullptr;

    // Reads every setting from `defaults` now. A volume factor that is not a finite number of at least 0 is
    // logged and taken as 1.
    static KSTPlaybackSessionSettings fromUserDefaults(const KSTUserDefaults &defaults);
};
