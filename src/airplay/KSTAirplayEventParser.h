#pragma once

#include "playback/KSTRemoteSession.h"
#include "util/KSTError.h"

#include <QLatin1StringView>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// Errors a receiver reports in an error event without a domain of its own.
inline constexpr QLatin1StringView KSTAirplayReceiverErrorDomain{"KSTAirplayReceiverErrorDomain"};

// Reads an event a receiver sends on the event connection (a property list, already decoded) into what the
// session acts on. Pure functions; any thread.
namespace KSTAirplayEventParser {

// What one event tells.
struct Event
{
    // The event was a dictionary; anything else tells nothing.
    bool isDictionary = false;
    // The receiver's playback session the event belongs to; 1 when it names none.
    qint64 sessionId = 1;
    // The receiver's error, with its description decoded and our domain when it names none.
    std::optional<KSTError> error;
    // The "state" text, and the session state it names (none for a text we do not know).
    std::optional<QString> stateName;
    std::optional<KSTRemoteSession::State> state;
    // A stop with the reason "ended": playback reached the end.
    bool endedAtEnd = false;
    // The "type" text, for the log.
    std::optional<QString> type;
    // The "params" dictionary (bandwidth figures, for the log).
    QVariantMap params;
};

Event parse(const QVariant &event);

// A receiver's error text with "\uXXXX" escapes (and escaped backslashes) decoded, when it is ASCII only and holds
// one; otherwise unchanged.
QString decodeNonLossyASCII(const QString &text);

} // namespace KSTAirplayEventParser
