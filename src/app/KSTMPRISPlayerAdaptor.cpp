#include "app/KSTMPRISPlayerAdaptor.h"

#include "app/KSTScriptingAdditions.h"
#include "app/KSTScriptingTarget.h"
#include "app/mediakeys/NRVMediaKeyEventMonitor.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaylist.h"
#include "util/KSTMainThread.h"

#include <QDBusMessage>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const char *const TrackNumberProperty = "_kst_mprisTrackNumber";
constexpr qlonglong MaximumMicroseconds = std::numeric_limits<qlonglong>::max();
constexpr qlonglong MinimumMicroseconds = std::numeric_limits<qlonglong>::min();

// The movie's track id, numbered on first use from a counter of the process: a row number would change as the
// playlist changes, and desktops compare ids to tell whether the track changed.
QDBusObjectPath trackId(KSTMovie &movie)
{
    static quint64 lastNumber = 0;
    QVariant number = movie.property(TrackNumberProperty);
    if (!number.isValid()) {
        number = ++lastNumber;
        movie.setProperty(TrackNumberProperty, number);
    }
    return QDBusObjectPath(QStringLiteral("/com/norva/kestro/movie/%1").arg(number.toULongLong()));
}

// 0 for a position that is not a number; doubles beyond what a qlonglong holds have no conversion.
qlonglong microseconds(double seconds)
{
    if (!std::isfinite(seconds))
        return 0;
    constexpr double limit = 9.2e18;
    return std::llround(std::clamp(seconds * 1e6, -limit, limit));
}

} // namespace

KSTMPRISPlayerAdaptor::KSTMPRISPlayerAdaptor(KSTScriptingTarget *target, NRVMediaKeyEventMonitor &monitor)
    : QDBusAbstractAdaptor(&monitor.mediaPlayerObject())
    , m_target(target)
    , m_monitor(monitor)
{
    m_announcementTimer.setSingleShot(true);
    m_announcementTimer.setInterval(0);
    connect(&m_announcementTimer, &QTimer::timeout, this, &KSTMPRISPlayerAdaptor::announceChanges);
    if (target)
        connect(target, &KSTScriptingTarget::currentPlayerChanged, this, [this] {
            followCurrentPlayer();
            scheduleAnnouncement();
        });
    followCurrentPlayer();
    m_announced = announcedProperties();
}

KSTMPRISPlayerAdaptor::~KSTMPRISPlayerAdaptor() = default;

KSTMoviePlayer *KSTMPRISPlayerAdaptor::player() const
{
    return m_target ? m_target->currentPlayer() : nullptr;
}

QString KSTMPRISPlayerAdaptor::playbackStatus() const
{
    switch (KSTScriptingAdditions::playerState(m_target)) {
    case KSTScriptingAdditions::PlayerStatePlaying:
        return QStringLiteral("Playing");
    case KSTScriptingAdditions::PlayerStatePaused:
        return QStringLiteral("Paused");
    default:
        return QStringLiteral("Stopped");
    }
}

QVariantMap KSTMPRISPlayerAdaptor::metadata() const
{
    const KSTMoviePlayer *current = player();
    const KSTMoviePtr movie = current ? current->movie() : nullptr;
    if (!movie)
        return {{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(NoTrack))}};
    QVariantMap metadata{{QStringLiteral("mpris:trackid"), QVariant::fromValue(trackId(*movie))},
                         {QStringLiteral("xesam:title"), movie->title()}};
    if (const qlonglong microseconds = length(); microseconds > 0)
        metadata.insert(QStringLiteral("mpris:length"), microseconds);
    return metadata;
}

qlonglong KSTMPRISPlayerAdaptor::position() const
{
    const KSTMoviePlayer *current = player();
    return current ? microseconds(current->position()) : 0;
}

bool KSTMPRISPlayerAdaptor::canGoNext() const
{
    const KSTPlaylist *playlist = m_target ? m_target->currentPlaylist() : nullptr;
    return playlist && playlist->canSelectNext();
}

bool KSTMPRISPlayerAdaptor::canGoPrevious() const
{
    const KSTPlaylist *playlist = m_target ? m_target->currentPlaylist() : nullptr;
    return playlist && playlist->canSelectPrevious();
}

bool KSTMPRISPlayerAdaptor::canPlay() const
{
    const KSTMoviePlayer *current = player();
    return current && current->movie();
}

qlonglong KSTMPRISPlayerAdaptor::length() const
{
    const double duration = KSTScriptingAdditions::currentMovieDuration(m_target);
    return std::isfinite(duration) && duration > 0 ? microseconds(duration) : 0;
}

void KSTMPRISPlayerAdaptor::Next()
{
    m_monitor.handleMediaKeyPress(NRVMediaKeyEventMonitor::NextKey, false);
}

void KSTMPRISPlayerAdaptor::Previous()
{
    m_monitor.handleMediaKeyPress(NRVMediaKeyEventMonitor::PreviousKey, false);
}

void KSTMPRISPlayerAdaptor::PlayPause()
{
    m_monitor.handleMediaKeyPress(NRVMediaKeyEventMonitor::PlayPauseKey, false);
}

void KSTMPRISPlayerAdaptor::Pause()
{
    const KSTMoviePlayer *current = player();
    if (current && current->isPlaying())
        m_target->playPause();
}

void KSTMPRISPlayerAdaptor::Play()
{
    const KSTMoviePlayer *current = player();
    if (current && current->movie() && !current->isPlaying())
        m_target->playPause();
}

void KSTMPRISPlayerAdaptor::Stop()
{
    if (m_target)
        m_target->stop();
}

void KSTMPRISPlayerAdaptor::Seek(qlonglong offset)
{
    if (!canSeek())
        return;
    // Any program may call with any offset: saturate instead of overflowing.
    qlonglong target = 0;
    if (__builtin_add_overflow(position(), offset, &target))
        target = offset < 0 ? MinimumMicroseconds : MaximumMicroseconds;
    if (target > length()) {
        Next();
        return;
    }
    moveTo(std::max<qlonglong>(target, 0));
}

void KSTMPRISPlayerAdaptor::SetPosition(const QDBusObjectPath &track, qlonglong microseconds)
{
    // A request for a track no longer current, or outside it, is ignored as MPRIS asks.
    if (!canSeek() || microseconds < 0 || microseconds > length()
        || metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>() != track)
        return;
    moveTo(microseconds);
}

void KSTMPRISPlayerAdaptor::moveTo(qlonglong microseconds)
{
    player()->setPosition(static_cast<double>(microseconds) / 1e6);
    emit Seeked(position());
}

void KSTMPRISPlayerAdaptor::OpenUri(const QString &uri, const QDBusMessage &message)
{
    QString refusal;
    const std::optional<QList<QUrl>> urls = KSTScriptingAdditions::fileURLsToOpen({uri}, &refusal);
    if (!urls) {
        // QtDBus hands an adaptor's call context to the exported object only: answer the message ourselves.
        message.setDelayedReply(true);
        m_monitor.connection().send(message.createErrorReply(QDBusError::InvalidArgs, refusal));
        return;
    }
    // Opening may make and show a window: the caller has its answer first.
    KSTMainThread::post(m_target, [target = m_target.data(), urls = *urls] { target->openURLs(urls); });
}

void KSTMPRISPlayerAdaptor::followCurrentPlayer()
{
    m_playerObservations.reset();
    KSTMoviePlayer *current = player();
    if (!current) {
        followMovie();
        return;
    }
    m_playerObservations = std::make_unique<QObject>();
    QObject *context = m_playerObservations.get();
    const auto changed = [this] { scheduleAnnouncement(); };
    connect(current, &KSTMoviePlayer::playingChanged, context, changed);
    connect(current, &KSTMoviePlayer::hasActiveSessionChanged, context, changed);
    connect(current, &KSTMoviePlayer::movieChanged, context, [this] {
        followMovie();
        scheduleAnnouncement();
    });
    if (const KSTPlaylist *playlist = m_target->currentPlaylist()) {
        connect(playlist, &KSTPlaylist::itemsChanged, context, changed);
        connect(playlist, &KSTPlaylist::selectionIndexesChanged, context, changed);
    }
    followMovie();
}

void KSTMPRISPlayerAdaptor::followMovie()
{
    m_movieObservations.reset();
    const KSTMoviePlayer *current = player();
    if (!current || !current->movie())
        return;
    m_movieObservations = std::make_unique<QObject>();
    const auto changed = [this] { scheduleAnnouncement(); };
    connect(current->movie().get(), &KSTMovie::titleChanged, m_movieObservations.get(), changed);
    connect(current->movie().get(), &KSTMovie::durationChanged, m_movieObservations.get(), changed);
}

void KSTMPRISPlayerAdaptor::scheduleAnnouncement()
{
    // Several changes of one turn (a new window brings a new movie, status and abilities) make one signal.
    if (!m_announcementTimer.isActive())
        m_announcementTimer.start();
}

QVariantMap KSTMPRISPlayerAdaptor::announcedProperties() const
{
    return {{QStringLiteral("PlaybackStatus"), playbackStatus()},
            {QStringLiteral("Metadata"), metadata()},
            {QStringLiteral("CanGoNext"), canGoNext()},
            {QStringLiteral("CanGoPrevious"), canGoPrevious()},
            {QStringLiteral("CanPlay"), canPlay()},
            {QStringLiteral("CanPause"), canPause()},
            {QStringLiteral("CanSeek"), canSeek()}};
}

void KSTMPRISPlayerAdaptor::announceChanges()
{
    const QVariantMap current = announcedProperties();
    QVariantMap changed;
    for (auto it = current.cbegin(); it != current.cend(); ++it) {
        if (m_announced.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    }
    m_announced = current;
    // While the object is not exported nobody can have read it: the desktop reads everything once the name is back.
    if (changed.isEmpty() || !m_monitor.isMonitoring())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(NRVMediaKeyEventMonitor::ObjectPath,
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    signal << Interface << changed << QStringList();
    m_monitor.connection().send(signal);
}
