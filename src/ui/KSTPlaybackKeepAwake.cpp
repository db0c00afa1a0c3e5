#include "ui/KSTPlaybackKeepAwake.h"

#include "playback/KSTMoviePlayer.h"
#include "ui/KSTKeepAwakeActivity.h"

KSTPlaybackKeepAwake::KSTPlaybackKeepAwake(KSTMoviePlayer &player, const QDBusConnection &systemBus,
                                           std::chrono::milliseconds linger, QObject *parent)
    : QObject(parent)
    , m_player(player)
    , m_systemBus(systemBus)
{
    m_lingerTimer.setSingleShot(true);
    m_lingerTimer.setInterval(linger);
    connect(&m_lingerTimer, &QTimer::timeout, this, &KSTPlaybackKeepAwake::end);
    connect(&player, &KSTMoviePlayer::hasActiveSessionChanged, this,
            &KSTPlaybackKeepAwake::playerActiveSessionDidChange);
}

void KSTPlaybackKeepAwake::playerActiveSessionDidChange()
{
    if (m_player.hasActiveSession()) {
        m_lingerTimer.stop();
        if (!m_activity)
            m_activity = new KSTKeepAwakeActivity(m_systemBus, PlaybackActivityReason, this);
        return;
    }
    // Started once: further inactive reports do not push the end out.
    if (m_activity && !m_lingerTimer.isActive())
        m_lingerTimer.start();
}

void KSTPlaybackKeepAwake::end()
{
    m_lingerTimer.stop();
    delete m_activity;
    m_activity = nullptr;
}
