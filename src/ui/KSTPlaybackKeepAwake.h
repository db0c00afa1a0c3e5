#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

class KSTKeepAwakeActivity;
class KSTMoviePlayer;

// Keeps the system awake while a player window's player has an active receiver session, and for `linger` after
// it went inactive: a session that pauses for a moment (next movie, reconnect) keeps the same hold.
//
// Threads: main thread only. Made and owned by the window controller; follows the window's player, which
// outlives it, and owns the hold.
class KSTPlaybackKeepAwake final : public QObject
{
    Q_OBJECT

public:
    // What the hold tells the system while a receiver plays: one text for every receiver kind.
    static inline const QString PlaybackActivityReason = QStringLiteral("User requested AirPlay playback");

    // Asks logind on `systemBus` for the hold.
    KSTPlaybackKeepAwake(KSTMoviePlayer &player, const QDBusConnection &systemBus, std::chrono::milliseconds linger,
                         QObject *parent = nullptr);

    // Whether the system is being kept awake (until the linger after the session).
    bool isHolding() const { return m_activity != nullptr; }
    // Lets the system sleep again at once (the window closes).
    void end();

private:
    void playerActiveSessionDidChange();

    KSTMoviePlayer &m_player;
    QDBusConnection m_systemBus;
    KSTKeepAwakeActivity *m_activity = nullptr;
    QTimer m_lingerTimer;
};
