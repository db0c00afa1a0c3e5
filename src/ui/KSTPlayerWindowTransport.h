#pragma once

#include "ui/KSTPlayerWindowEnvironment.h"

#include <QObject>

class KSTPlayerWindowPopoverManager;
class KSTPlaylist;

// What a player window's transport requests do, from its actions, its buttons and the menu bar: Play/Pause
// (Alt held while playing stops; starting asks for the device popover after a delay), Stop, Previous and Next
// through the playlist (keeping an active receiver session playing), and skipping by an action's seconds. A
// request that has nothing to act on beeps.
//
// Threads: main thread only. Made and owned by the window controller; the playlist, player and popover manager
// are the controller's too and outlive it.
class KSTPlayerWindowTransport final : public QObject
{
    Q_OBJECT

public:
    KSTPlayerWindowTransport(KSTPlaylist &playlist, KSTMoviePlayer &player,
                             KSTPlayerWindowPopoverManager &popoverManager,
                             const KSTPlayerWindowEnvironment &environment, QObject *parent = nullptr);

    void playPause();
    void stop();
    void goBack();
    void goForward();
    // Moves the position by the action's tag (its data, whole seconds; negative goes back), within the movie.
    void skip(QObject *sender);

private:
    void moveThroughPlaylist(bool possible, void (KSTPlaylist::*move)());
    void beep() const;
    Qt::KeyboardModifiers keyboardModifiers() const;

    KSTPlaylist &m_playlist;
    KSTMoviePlayer &m_player;
    KSTPlayerWindowPopoverManager &m_popoverManager;
    const std::function<void()> m_beep;
    const std::function<Qt::KeyboardModifiers()> m_keyboardModifiers;
    const std::chrono::milliseconds m_devicePopoverDelay;
};
