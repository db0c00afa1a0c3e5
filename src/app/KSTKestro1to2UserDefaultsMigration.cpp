#include "app/KSTKestro1to2UserDefaultsMigration.h"

#include "app/KSTUpdateChecker.h"
#include "playback/KSTPlaybackMonitor.h"
#include "util/KSTUserDefaults.h"

#include <utility>

void KSTKestro1to2UserDefaultsMigration::executeIfNecessary(KSTUserDefaults &defaults)
{
    if (defaults.integerValue(SchemaVersionKey) != 0)
        return;
    const std::pair<QString, QString> renamed[] = {
        {QStringLiteral("UseAppCastBetaChannel"), KSTUpdateChecker::BetaChannelKey},
        {QStringLiteral("SubmitMovieStatistics"), KSTPlaybackMonitor::EnableUsageReportingKey},
    };
    // The present keys are booleans; Kestro 1 wrote whatever its preference panes gave.
    for (const auto &[oldKey, newKey] : renamed)
        if (defaults.isSetByUser(oldKey))
            defaults.setValue(newKey, KSTUserDefaults::boolFromVariant(defaults.value(oldKey)));
    defaults.setValue(SchemaVersionKey, 1);
}
