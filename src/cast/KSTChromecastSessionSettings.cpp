#include "cast/KSTChromecastSessionSettings.h"

#include "playback/KSTPlaybackSettingsKeys.h"
#include "util/KSTUserDefaults.h"

KSTChromecastSessionSettings KSTChromecastSessionSettings::fromDefaults(const KSTUserDefaults &defaults)
{
    KSTChromecastSessionSettings settings;
    settings.serveAAC = defaults.boolValue(KSTPlaybackSettingsKeys::ServeChromecastAAC);
    return settings;
}
