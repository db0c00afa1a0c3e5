#pragma once

#include <QString>

#include <optional>

class KSTUserDefaults;

// The settings the segmenting commands of one playback depend on, read once from a settings object and handed to
// the command builder with each request. A plain value: its owner may copy it to any thread.
struct KSTTranscodeSettings
{
    bool allowH264Passthrough = false;
    // Pictures of at most this many pixels get the higher-quality software settings. None when the setting is not
    // registered: building a segmenting command is then an internal-inconsistency failure.
    std::optional<double> hdSettingsPixelThreshold;
    // The VA-API render node of the hardware encoder the command uses, or none for the software encoder.
    std::optional<QString> hardwareEncoderDevice;
    // The user's choice; whoever builds a command fills `hardwareEncoderDevice` from the hardware encoder probe
    // when it is on. The builder itself reads only the device.
    bool useHardwareAcceleratedEncoding = false;

    // The three settings of KSTFFMPEGTaskFactory's keys in `defaults`, without a device.
    static KSTTranscodeSettings fromUserDefaults(const KSTUserDefaults &defaults);
};
