#pragma once

#include <QString>

#include <optional>

class KSTUserDefaults;

// What an AirPlay session reads of the settings, once, when it is made, and its time limits (tests shorten
// them; the defaults are the receivers' customary values). A value type.
struct KSTAirplaySessionSettings
{
    // `KSTAirPlayHTTPUserAgent`; none (the setting unset) sends no User-Agent.
    std::optional<QString> userAgent;
    // `KSTUseNetworkServiceTypeVideo`: mark every connection with the video type of service.
    bool useVideoServiceType = false;

    double connectTimeout = 10.0;      // each connection attempt
    double controlTimeout = 5.0;       // an answer on the control connection
    double keepAliveInterval = 5.0;    // GET "/scrub" on the session connection
    double pollInterval = 0.5;         // after each playback-information answer
    double eventRetryDelay = 3.0;      // before a new event connection
    int maximumConnectionFailures = 3; // control or event connections failing in a row

    static KSTAirplaySessionSettings fromDefaults(const KSTUserDefaults &defaults);
};
