#include "airplay/KSTAirplaySessionSettings.h"

#include "util/KSTUserDefaults.h"

KSTAirplaySessionSettings KSTAirplaySessionSettings::fromDefaults(const KSTUserDefaults &defaults)
{
    KSTAirplaySessionSettings settings;
    if (defaults.contains(QStringLiteral("KSTAirPlayHTTPUserAgent")))
        settings.userAgent = defaults.stringValue(QStringLiteral("KSTAirPlayHTTPUserAgent"));
    settings.useVideoServiceType = defaults.boolValue(QStringLiteral("KSTUseNetworkServiceTypeVideo"));
    return settings;
}
