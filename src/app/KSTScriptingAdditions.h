#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>

#include <optional>

class KSTScriptingTarget;

// What scripts can do with the current player window: four commands and four application properties, each acting
// on the target's current window (none when the target is null or has no current window), and the check every
// open request from another program passes. "Missing" values read as NaN for numbers and "" for the title.
//
// Threads: main thread only.
namespace KSTScriptingAdditions {

// `playerState` as four-character codes.
inline constexpr quint32 PlayerStateStopped = 0x4B707373; // 'Kpss': not playing and no active session, or no window
inline constexpr quint32 PlayerStatePlaying = 0x4B707370; // 'Kpsp': the player is playing, or starting to
inline constexpr quint32 PlayerStatePaused = 0x4B707361;  // 'Kpsa'

quint32 playerState(const KSTScriptingTarget *target);
// Seconds: the player's position, NaN while it has none, 0 without a player window.
double playerPosition(const KSTScriptingTarget *target);
// Moves the player within [0, the movie's duration]; only the lower bound applies while the duration is unknown,
// and without a movie the position becomes 0; without a player window nothing happens. False, and nothing changes,
// for a value that is not finite.
bool setPlayerPosition(KSTScriptingTarget *target, double seconds);
// The current movie's title; "" without a movie.
QString currentMovieTitle(const KSTScriptingTarget *target);
// The current movie's duration in seconds; NaN without a movie or until the movie has been read.
double currentMovieDuration(const KSTScriptingTarget *target);

// The player's togglePlay when it has a movie, or while opened movies are read (the first of them then plays).
void togglePlay(KSTScriptingTarget *target);
// The player's stop.
void stop(KSTScriptingTarget *target);
// The window's goBack when its playlist can select a previous item, goForward when it can select a next one.
void previous(KSTScriptingTarget *target);
void next(KSTScriptingTarget *target);

// The open command's input: the URLs when there is at least one and every entry is an absolute `file:` URI
// without host, query or fragment; otherwise none, and `refusal` (when given) names the first refused entry.
std::optional<QList<QUrl>> fileURLsToOpen(const QStringList &uris, QString *refusal = nullptr);

} // namespace KSTScriptingAdditions
