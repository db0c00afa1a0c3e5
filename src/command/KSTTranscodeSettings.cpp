/*
 * Reads the transcode settings from a settings object into a plain value. The hardware device is
 * left empty for the caller to fill.
 */
#include "command/KSTTranscodeSettings.h"

#include "command/KSTCommandSettingsKeys.h"
#include "command/KSTFFMPEGTaskFactory.h"
#include "util/KSTUserDefaults.h"

KSTTranscodeSettings KSTTranscodeSettings::fromUserDefaults(const KSTUserDefaults &defaults)
{
    KSTTranscodeSettings settings;
    settings.allowH264Passthrough = defaults.boolValue(KSTCommandSettingsKeys::TranscodeAllowH264Passthrough);
    // Without the key the threshold stays none rather than taking a default, so the command
    // builder can tell that the setting was never registered.
    if (defaults.contains(KSTCommandSettingsKeys::TranscodeWithHDSettingsPixelThreshold))
        settings.hdSettingsPixelThreshold =
            defaults.doubleValue(KSTCommandSettingsKeys::TranscodeWithHDSettingsPixelThreshold);
    settings.useHardwareAcceleratedEncoding =
        defaults.boolValue(KSTCommandSettingsKeys::TranscodeUseHardwareAcceleratedEncoding);
    return settings;
}
