#include "command/KSTTranscodeSettings.h"

#include "command/KSTFFMPEGTaskFactory.h"
#include "util/KSTUserDefaults.h"

KSTTranscodeSettings KSTTranscodeSettings::fromUserDefaults(const KSTUserDefaults &defaults)
{
    KSTTranscodeSettings settings;
    settings.allowH264Passthrough = defaults.boolValue(KSTFFMPEGTaskFactory::AllowH264PassthroughKey);
    if (defaults.contains(KSTFFMPEGTaskFactory::HDSettingsPixelThresholdKey))
        settings.hdSettingsPixelThreshold = defaults.doubleValue(KSTFFMPEGTaskFactory::HDSettingsPixelThresholdKey);
    settings.useHardwareAcceleratedEncoding =
        defaults.boolValue(KSTFFMPEGTaskFactory::UseHardwareAcceleratedEncodingKey);
    return settings;
}
