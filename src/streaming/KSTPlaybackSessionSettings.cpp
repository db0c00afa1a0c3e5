/*
 * Turns stored user defaults into one settings value for a playback session. Booleans are read
 * directly, while the volume factor, buffer duration and cache size must be finite numbers of at
 * least 0 or they give way to a fallback. Only a bad volume factor is logged.
 */
#include "streaming/KSTPlaybackSessionSettings.h"

#include "streaming/KSTStreamingSettingsKeys.h"
#include "util/KSTLog.h"
#include "util/KSTUserDefaults.h"

#include <cmath>

namespace {

bool isNonNegativeNumber(const QVariant &value, double *number)
{
    bool isNumber = false;
    *number = value.toDouble(&isNumber);
    // The value must parse and then be finite and non-negative, so "-2", "inf" and "abc" all fail.
    return isNumber && std::isfinite(*number) && *number >= 0;
}

double nonNegativeSetting(const KSTUserDefaults &defaults, const QString &key, double fallback)
{
    double value = 0;
    // An absent or unusable value falls back silently.
    return isNonNegativeNumber(defaults.value(key), &value) ? value : fallback;
}

} // namespace

KSTPlaybackSessionSettings KSTPlaybackSessionSettings::fromUserDefaults(const KSTUserDefaults &defaults)
{
    KSTPlaybackSessionSettings settings;
    settings.transcode = KSTTranscodeSettings::fromUserDefaults(defaults);
    settings.burnInTextSubtitles = defaults.boolValue(KSTStreamingSettingsKeys::TranscodeBurnInTextSubtitles);
    // An absent key leaves the struct's initial volumeFactor and logs nothing.
    if (const QVariant volume = defaults.value(KSTStreamingSettingsKeys::TranscodeVolumeFactor); volume.isValid()) {
        if (!isNonNegativeNumber(volume, &settings.volumeFactor)) {
            KST_LOG_WARN(KSTLogContextEncoding, &defaults,
                         "Ignoring volume factor \"%s\": not a finite number of at least 0",
                         qUtf8Printable(volume.toString()));
            // The check has already written the parsed value, so it must be reset. For example,
            // "-0.5" would otherwise stay.
            settings.volumeFactor = 1;
        }
    }
    settings.bufferDuration =
        nonNegativeSetting(defaults, KSTStreamingSettingsKeys::TranscodeBufferDuration, DefaultBufferDuration);
    settings.cacheSize = nonNegativeSetting(defaults, KSTStreamingSettingsKeys::TranscodeCacheSize, DefaultCacheSize);
    settings.useNetworkServiceTypeVideo = defaults.boolValue(KSTStreamingSettingsKeys::UseNetworkServiceTypeVideo);
    return settings;
}
