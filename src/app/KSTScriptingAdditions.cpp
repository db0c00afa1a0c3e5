#include "app/KSTScriptingAdditions.h"

#include "app/KSTScriptingTarget.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaylist.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace KSTScriptingAdditions {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

KSTMoviePlayer *currentPlayer(const KSTScriptingTarget *target)
{
    return target ? target->currentPlayer() : nullptr;
}

KSTPlaylist *currentPlaylist(const KSTScriptingTarget *target)
{
    return target ? target->currentPlaylist() : nullptr;
}

} // namespace

quint32 playerState(const KSTScriptingTarget *target)
{
    const KSTMoviePlayer *player = currentPlayer(target);
    if (!player)
        return PlayerStateStopped;
    // As the play button shows it: playing while the user wants playback, also while the receiver is still being
    // found or connected (every failure there clears `playing`).
    if (player->isPlaying())
        return PlayerStatePlaying;
    return player->hasActiveSession() ? PlayerStatePaused : PlayerStateStopped;
}

double playerPosition(const KSTScriptingTarget *target)
{
    const KSTMoviePlayer *player = currentPlayer(target);
    return player ? player->position() : 0;
}

bool setPlayerPosition(KSTScriptingTarget *target, double seconds)
{
    // Infinity would pass the upper bound while the duration is unknown and reach the receiver, which cannot be
    // told it; NaN has no place in [0, duration] at all.
    if (!std::isfinite(seconds))
        return false;
    KSTMoviePlayer *player = currentPlayer(target);
    if (!player)
        return true;
    const double duration = player->movie() ? player->movie()->duration() : 0;
    const double upper = std::isnan(duration) ? seconds : std::min(duration, seconds);
    player->setPosition(std::max(upper, 0.0));
    return true;
}

QString currentMovieTitle(const KSTScriptingTarget *target)
{
    const KSTMoviePlayer *player = currentPlayer(target);
    return player && player->movie() ? player->movie()->title() : QString();
}

double currentMovieDuration(const KSTScriptingTarget *target)
{
    const KSTMoviePlayer *player = currentPlayer(target);
    return player && player->movie() ? player->movie()->duration() : NaN;
}

void togglePlay(KSTScriptingTarget *target)
{
    KSTMoviePlayer *player = currentPlayer(target);
    const KSTPlaylist *playlist = currentPlaylist(target);
    // While opened movies are read the request waits in the player for the first of them.
    if (player && (player->movie() || (playlist && playlist->isLoading())))
        player->togglePlay();
}

void stop(KSTScriptingTarget *target)
{
    if (KSTMoviePlayer *player = currentPlayer(target))
        player->stop();
}

void previous(KSTScriptingTarget *target)
{
    const KSTPlaylist *playlist = currentPlaylist(target);
    if (playlist && playlist->canSelectPrevious())
        target->goBack();
}

void next(KSTScriptingTarget *target)
{
    const KSTPlaylist *playlist = currentPlaylist(target);
    if (playlist && playlist->canSelectNext())
        target->goForward();
}

std::optional<QList<QUrl>> fileURLsToOpen(const QStringList &uris, QString *refusal)
{
    if (uris.isEmpty()) {
        if (refusal)
            *refusal = QStringLiteral("No URI to open");
        return std::nullopt;
    }
    QList<QUrl> urls;
    for (const QString &uri : uris) {
        const QUrl url(uri, QUrl::StrictMode);
        // Any program on the session bus may ask, while only the user's own files are ever opened this way: a
        // remote host, an address or a path relative to whatever folder we run in are not.
        const bool accepted = url.isValid() && url.scheme() == QLatin1String("file") && url.host().isEmpty()
            && url.path().startsWith(QLatin1Char('/')) && !url.hasQuery() && !url.hasFragment();
        if (!accepted) {
            if (refusal)
                *refusal = QStringLiteral("Not an absolute file URI: %1").arg(uri);
            return std::nullopt;
        }
        urls << url;
    }
    return urls;
}

} // namespace KSTScriptingAdditions
