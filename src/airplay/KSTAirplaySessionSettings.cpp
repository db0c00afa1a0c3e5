#include "airplay/KSTAirplaySessionSettings.h"

#include "airplay/KSTAirplaySettingsKeys.h"
#include "streaming/KSTStreamingSettingsKeys.h"
#include "util/KSTUserDefaults.h"

KSTAirplaySessionSettings KSTAirplaySessionSettings::fromDefaults(const KSTUserDefaults &defaults)
{
    KSTAirplaySessionSettings settings;
    if (defaults.contains(KSTAirplaySettingsKeys::AirPlayHTTPUserAgent))
        settings.userAgent = defaults.stringValue(KSTAirplaySettingsKeys::AirPlayHTTPUserAgent);
    settings.useVideoServiceType = defaults.boolValue(KSTStreamingSettingsKeys::UseNetworkServiceTypeVideo);
    return settings;
}
