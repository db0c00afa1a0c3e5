#pragma once

#include <QString>

class KSTUserDefaults;

// Carries the settings of Kestro 1 that live on under other keys over to their present keys, once per user.
// Runs at launch before the shipped defaults are registered, so that only values the user stored are seen.
// Main thread.
class KSTKestro1to2UserDefaultsMigration final
{
public:
    // Copies "UseAppCastBetaChannel" and "SubmitMovieStatistics" to their present keys (KSTUseAppCastChannelBeta
    // and KSTEnableUsageReporting) when the user stored them (as booleans) and the schema version is still 0, then
    // sets the schema version to 1. The old keys stay.
    static void executeIfNecessary(KSTUserDefaults &defaults);
};
