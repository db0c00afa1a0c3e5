#include "app/KSTKestro1to2UserDefaultsMigration.h"

#include "app/KSTAppSettingsKeys.h"
#include "app/KSTUpdateChecker.h"
#include "playback/KSTPlaybackMonitor.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "util/KSTUserDefaults.h"

#include <utility>

void KSTKestro1to2UserDefaultsMigration::executeIfNecessary(KSTUserDefaults &defaults)
{
    if (defaults.integerValue(KSTAppSettingsKeys::UserDefaultsSchemaVersion) != 0)
        return;
    const std::pair<QString, QString> renamed[] = {
        {QStringLiteral("UseAppCastBetaChannel"), KSTAppSettingsKeys::UseAppCastChannelBeta},
        {QStringLiteral("SubmitMovieStatistics"), KSTPlaybackSettingsKeys::EnableUsageReporting},
    };
    // The present keys are booleans; Kestro 1 wrote whatever its preference panes gave.
    for (const auto &[oldKey, newKey] : renamed)
        if (defaults.isSetByUser(oldKey))
            defaults.setValue(newKey, KSTUserDefaults::boolFromVariant(defaults.value(oldKey)));
    defaults.setValue(KSTAppSettingsKeys::UserDefaultsSchemaVersion, 1);
}
