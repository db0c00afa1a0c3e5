/*
 * Fills the session settings from the user defaults, reading the one key that decides whether the
 * receiver is offered AAC.
 */
#include "cast/KSTChromecastSessionSettings.h"

#include "cast/KSTCastSettingsKeys.h"
#include "util/KSTUserDefaults.h"

KSTChromecastSessionSettings KSTChromecastSessionSettings::fromDefaults(const KSTUserDefaults &defaults)
{
    KSTChromecastSessionSettings settings;
    settings.serveAAC = defaults.boolValue(KSTCastSettingsKeys::ServeChromecastAAC);
    return settings;
}
