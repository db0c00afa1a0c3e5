#include "ui/KSTPlayerWindowTransport.h"

#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaylist.h"
#include "ui/KSTPlayerViewController.h"
#include "ui/KSTPlayerWindowPopoverManager.h"
#include "util/KSTLog.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

KSTPlayerWindowTransport::KSTPlayerWindowTransport(KSTPlaylist &playlist, KSTMoviePlayer &player,
                                                   KSTPlayerWindowPopoverManager &popoverManager,
                                                   const KSTPlayerWindowEnvironment &environment, QObject *parent)
    : QObject(parent)
    , m_playlist(playlist)
    , m_player(player)
    , m_popoverManager(popoverManager)
    , m_beep(environment.beep)
    , m_keyboardModifiers(environment.keyboardModifiers)
    , m_devicePopoverDelay(environment.devicePopoverDelay)
{
}

void KSTPlayerWindowTransport::playPause()
{
    if (m_playlist.count() == 0) {
        // While opened movies are read the request waits in the player for the first of them.
        if (m_playlist.isLoading())
            m_player.togglePlay();
        else
            beep();
        return;
    }
    // Read now: Alt released over another window would otherwise leave "stop" armed.
    if (m_player.isPlaying() && keyboardModifiers().testFlag(Qt::AltModifier)) {
        m_player.stop();
        return;
    }
    if (m_player.isPlaying())
        m_popoverManager.cancelPresentationForPopoverWithType(KSTPlayerWindowPopoverManager::PopoverType::Device);
    else
        m_popoverManager.showPopoverAfterDelay(KSTPlayerWindowPopoverManager::PopoverType::Device,
                                               m_devicePopoverDelay);
    const KSTMoviePtr &movie = m_player.movie();
    if (!m_player.isPlaying() && movie && movie->isWatched()) {
        movie->markUnwatched();
        m_player.setPosition(0);
    }
    m_player.togglePlay();
}

void KSTPlayerWindowTransport::stop()
{
    m_player.stop();
}

void KSTPlayerWindowTransport::goBack()
{
    moveThroughPlaylist(m_playlist.canGoBack(), &KSTPlaylist::goBack);
}

void KSTPlayerWindowTransport::goForward()
{
    moveThroughPlaylist(m_playlist.canSelectNext(), &KSTPlaylist::goForward);
}

void KSTPlayerWindowTransport::moveThroughPlaylist(bool possible, void (KSTPlaylist::*move)())
{
    if (!possible) {
        beep();
        return;
    }
    // An active receiver session goes on with the movie moved to.
    const bool wasActive = m_player.hasActiveSession();
    (m_playlist.*move)();
    if (wasActive)
        m_player.setPlaying(true);
}

void KSTPlayerWindowTransport::skip(QObject *sender)
{
    const auto *action = qobject_cast<const QAction *>(sender);
    const int seconds = action ? action->data().toInt() : 0;
    if (seconds == 0) {
        KST_LOG_ERROR(KSTLogContextGeneral, this, "Skipping needs an action with a non-zero number of seconds");
        return;
    }
    const KSTMoviePtr &movie = m_player.movie();
    const double position = m_player.position();
    if (!movie || !std::isfinite(position))
        return;
    double target = position + seconds;
    if (std::isfinite(movie->duration()))
        target = std::min(target, movie->duration());
    m_player.setPosition(std::max(target, 0.0));
}

void KSTPlayerWindowTransport::beep() const
{
    if (m_beep)
        m_beep();
    else
        QApplication::beep();
}

Qt::KeyboardModifiers KSTPlayerWindowTransport::keyboardModifiers() const
{
    return m_keyboardModifiers ? m_keyboardModifiers() : QGuiApplication::queryKeyboardModifiers();
}
