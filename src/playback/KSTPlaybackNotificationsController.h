#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>

#include <limits>
#include <memory>

class KSTCurrentPlayerSource;
class KSTMoviePlayer;

// Tells other programs what the application plays: follows the movie player of the current player window and
// sends the D-Bus signal com.norva.kestro.playerStateChanged (path /com/norva/kestro, one a{sv} argument with
// "Player State", "Player Position", "Current Movie Title" and "Current Movie Duration") whenever the player's
// state ("playing", "paused", "stopped"), the movie's title or its duration changes. A change of the position
// alone sends nothing; the position travels with the next signal.
//
// Each controller keeps the values it sent last (main() makes and owns the application's one). The window manager and the followed
// player are weak. Without a working bus connection one warning is logged and nothing is sent.
// Threads: main thread only.
class KSTPlaybackNotificationsController final : public QObject
{
    Q_OBJECT

public:
    static inline const QString ObjectPath = QStringLiteral("/com/norva/kestro");
    static inline const QString Interface = QStringLiteral("com.norva.kestro");
    static inline const QString SignalName = QStringLiteral("playerStateChanged");

    // Sends on `connection` (the application passes the session bus).
    explicit KSTPlaybackNotificationsController(QDBusConnection connection, QObject *parent = nullptr);
    ~KSTPlaybackNotificationsController() override;

    // Follows the source's current player from now on, starting at once.
    KSTCurrentPlayerSource *windowManager() const { return m_windowManager; }
    void setWindowManager(KSTCurrentPlayerSource *windowManager);

    // Follows the window manager's current player.
    void updatePlayer();
    // Sends the state unless state and title equal the last sent ones and the duration is within 0.1 s of the
    // last (NaN on either side counts as equal). The position is kept in any case. No title counts as "".
    void postUpdate(const QString &state, double position, const QString &title, double duration);

private:
    void playerDidChange();

    // What was sent last; the position is the latest one, sent with the next change.
    struct LastPosted
    {
        QString state = QStringLiteral("stopped");
        QString title;
        double position = std::numeric_limits<double>::quiet_NaN();
        double duration = std::numeric_limits<double>::quiet_NaN();
    };

    QDBusConnection m_connection;
    LastPosted m_lastPosted;
    QPointer<KSTCurrentPlayerSource> m_windowManager;
    QMetaObject::Connection m_windowManagerConnection;
    QPointer<KSTMoviePlayer> m_currentPlayer;
    // The context of every observation of the followed player: replacing it ends them.
    std::unique_ptr<QObject> m_playerObservations;
    bool m_warnedAboutConnection = false;
};
