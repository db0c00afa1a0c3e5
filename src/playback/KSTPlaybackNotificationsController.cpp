/*
 * Turns the current movie player's state into D-Bus signals. setWindowManager subscribes to the
 * source's currentPlayerChanged. updatePlayer then ties the new player's session, playing and
 * movie signals to one context object. playerDidChange derives state, position, title and duration
 * from the player, and postUpdate compares them with the last sent values before sending on
 * m_connection. The last-sent record starts as stopped with no title and a NaN duration, so a
 * first stopped report with nothing loaded sends no signal.
 */
#include "playback/KSTPlaybackNotificationsController.h"

#include "playback/KSTCurrentPlayerSource.h"
#include "playback/KSTMoviePlayer.h"
#include "util/KSTLog.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QVariantMap>

#include <cmath>
#include <limits>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A comparison with NaN counts as no difference, so an unknown duration never posts by itself.
bool durationsDiffer(double a, double b)
{
    // Example: 120.0 against 120.05 differs by 0.05 and posts nothing; 120.0 against 121.0 posts.
    return std::fabs(a - b) > 0.1;
}

} // namespace

KSTPlaybackNotificationsController::KSTPlaybackNotificationsController(QDBusConnection connection, QObject *parent)
    : QObject(parent)
    , m_connection(std::move(connection))
{
}

KSTPlaybackNotificationsController::~KSTPlaybackNotificationsController() = default;

void KSTPlaybackNotificationsController::setWindowManager(KSTCurrentPlayerSource *windowManager)
{
    // The old subscription is dropped first, so a replaced source can no longer call updatePlayer.
    disconnect(m_windowManagerConnection);
    m_windowManager = windowManager;
    if (windowManager)
        m_windowManagerConnection = connect(windowManager, &KSTCurrentPlayerSource::currentPlayerChanged, this,
                                            &KSTPlaybackNotificationsController::updatePlayer);
    // Runs at once, so the current player, or the lack of one, is reported without waiting for the
    // next change.
    updatePlayer();
}

void KSTPlaybackNotificationsController::updatePlayer()
{
    KSTMoviePlayer *player = m_windowManager ? m_windowManager->currentPlayer() : nullptr;
    // Destroying the context object ends every connection to the previous player before the new
    // one is followed.
    m_playerObservations.reset();
    m_currentPlayer = player;
    if (!player) {
        // With no player, the report is stopped, with no title and a NaN position and duration.
        postUpdate(QStringLiteral("stopped"), NaN, QString(), NaN);
        return;
    }
    m_playerObservations = std::make_unique<QObject>();
    const auto changed = [this] { playerDidChange(); };
    connect(player, &KSTMoviePlayer::hasActiveSessionChanged, m_playerObservations.get(), changed);
    connect(player, &KSTMoviePlayer::playingChanged, m_playerObservations.get(), changed);
    connect(player, &KSTMoviePlayer::movieChanged, m_playerObservations.get(), changed);
    // Reports the new player's state at once, since none of its signals may fire soon.
    playerDidChange();
}

void KSTPlaybackNotificationsController::playerDidChange()
{
    if (!m_currentPlayer)
        return;
    const KSTMoviePlayer &player = *m_currentPlayer;
    // A player without an active session counts as stopped, whether or not it is playing.
    const QString state = !player.hasActiveSession() ? QStringLiteral("stopped")
        : player.isPlaying()                         ? QStringLiteral("playing")
                                                     : QStringLiteral("paused");
    const KSTMoviePtr &movie = player.movie();
    postUpdate(state, player.position(), movie ? movie->title() : QString(), movie ? movie->duration() : NaN);
}

void KSTPlaybackNotificationsController::postUpdate(const QString &state, double position, const QString &title,
                                                    double duration)
{
    LastPosted &last = m_lastPosted;
    // Stored before the comparison, so a position change alone is kept and goes out with the next
    // real change.
    last.position = position;
    if (title == last.title && state == last.state && !durationsDiffer(duration, last.duration))
        return;
    last.title = title;
    last.state = state;
    last.duration = duration;

    QDBusMessage signal = QDBusMessage::createSignal(ObjectPath, Interface, SignalName);
    signal << QVariantMap{{QStringLiteral("Player State"), state},
                          {QStringLiteral("Player Position"), last.position},
                          {QStringLiteral("Current Movie Title"), title},
                          {QStringLiteral("Current Movie Duration"), duration}};
    // A failing send() is treated the same as having no connection.
    if (m_connection.isConnected() && m_connection.send(signal))
        return;
    // Without a session bus (a bare X session, a service account) nobody can listen: say so once.
    if (!std::exchange(m_warnedAboutConnection, true))
        KST_LOG_WARN(KSTLogContextGeneral, this, "Cannot send the player state on D-Bus: %s",
                     qUtf8Printable(m_connection.lastError().message()));
}
