#pragma once

#include "util/KSTLogMessage.h"

#include <QString>

#include <optional>

// Turns a message into one log line, or none when this logger drops it: its flag is outside `logLevel`, or its
// context is network, airplay or encoding and that context's switch is off.
//   [timestamp ]"[I]"[" network |"]" HlsServer.cpp:120 | 0x55d0c0a1b2c0 | text"
// A new formatter drops everything (mask 0, switches off) until it is configured. Not thread-safe: configure it
// before handing it to a sink.
class KSTLogFormatter final
{
public:
    unsigned logLevel = 0;
    bool showNetworkLogging = false;
    bool showAirplayLogging = false;
    bool showEncodingLogging = false;
    bool includeTimestamps = false;

    std::optional<QString> formatLogMessage(const KSTLogMessage &message) const;

    // "network" … "chromecast" for contexts 1–5; empty for every other context.
    static QString contextLabel(int context);
    // "2024-05-01 13:45:12 +0200": the time in its own offset from UTC.
    static QString timestampText(const QDateTime &timestamp);
};
