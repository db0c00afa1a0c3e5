#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include <memory>

class KSTMoviePlayer;
class QDBusMessage;
class KSTScriptingTarget;
class NRVMediaKeyEventMonitor;

// The MPRIS player interface org.mpris.MediaPlayer2.Player, following the target's current player window.
// PlayPause, Next and Previous are media keys: they go to the monitor as presses of 16, 17 and 18. Stop is the
// window's stop; Play and Pause run its playPause only when they would change something. Seek and SetPosition
// move the player within the movie (out-of-range requests and stale track ids are ignored, a seek past the end
// acts as Next) and announce Seeked. OpenUri takes one absolute file URI.
//
// Every change of the announced properties (all but Position and the constants) is sent as one
// org.freedesktop.DBus.Properties.PropertiesChanged per turn of the event loop, holding exactly what changed,
// while the monitor has the object exported. Each movie keeps its track id /com/norva/kestro/movie/<n>.
//
// Threads: main thread only. A child of the monitor's media-player object; the target is weak.
class KSTMPRISPlayerAdaptor final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"org.mpris.MediaPlayer2.Player\">\n"
                "    <method name=\"Next\"/>\n"
                "    <method name=\"Previous\"/>\n"
                "    <method name=\"Pause\"/>\n"
                "    <method name=\"PlayPause\"/>\n"
                "    <method name=\"Stop\"/>\n"
                "    <method name=\"Play\"/>\n"
                "    <method name=\"Seek\">\n"
                "      <arg name=\"Offset\" type=\"x\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"SetPosition\">\n"
                "      <arg name=\"TrackId\" type=\"o\" direction=\"in\"/>\n"
                "      <arg name=\"Position\" type=\"x\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"OpenUri\">\n"
                "      <arg name=\"Uri\" type=\"s\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <signal name=\"Seeked\">\n"
                "      <arg name=\"Position\" type=\"x\"/>\n"
                "    </signal>\n"
                "    <property name=\"PlaybackStatus\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Rate\" type=\"d\" access=\"read\"/>\n"
                "    <property name=\"Metadata\" type=\"a{sv}\" access=\"read\">\n"
                "      <annotation name=\"org.qtproject.QtDBus.QtTypeName\" value=\"QVariantMap\"/>\n"
                "    </property>\n"
                "    <property name=\"Volume\" type=\"d\" access=\"read\"/>\n"
                "    <property name=\"Position\" type=\"x\" access=\"read\">\n"
                "      <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"false\"/>\n"
                "    </property>\n"
                "    <property name=\"MinimumRate\" type=\"d\" access=\"read\"/>\n"
                "    <property name=\"MaximumRate\" type=\"d\" access=\"read\"/>\n"
                "    <property name=\"CanGoNext\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"CanGoPrevious\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"CanPlay\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"CanPause\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"CanSeek\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"CanControl\" type=\"b\" access=\"read\">\n"
                "      <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"const\"/>\n"
                "    </property>\n"
                "  </interface>\n")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate CONSTANT)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume CONSTANT)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ rate CONSTANT)
    Q_PROPERTY(double MaximumRate READ rate CONSTANT)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl CONSTANT)

public:
    static inline const QString Interface = QStringLiteral("org.mpris.MediaPlayer2.Player");
    static inline const QString NoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

    KSTMPRISPlayerAdaptor(KSTScriptingTarget *target, NRVMediaKeyEventMonitor &monitor);
    ~KSTMPRISPlayerAdaptor() override;

    // "Playing", "Paused" or "Stopped" (no active session, or no player window).
    QString playbackStatus() const;
    // The player's rate and volume are the receiver's own: these stay 1.
    double rate() const { return 1.0; }
    double volume() const { return 1.0; }
    // mpris:trackid, and with a movie xesam:title and (for a finite, positive duration) mpris:length.
    QVariantMap metadata() const;
    // Microseconds; 0 without a position.
    qlonglong position() const;
    bool canGoNext() const;
    bool canGoPrevious() const;
    // A movie is there.
    bool canPlay() const;
    bool canPause() const { return canPlay(); }
    // The movie's length is known.
    bool canSeek() const { return length() > 0; }
    bool canControl() const { return true; }

public slots:
    void Next();
    void Previous();
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    void Seek(qlonglong offset);
    void SetPosition(const QDBusObjectPath &trackId, qlonglong position);
    // Answers at once; the window opens the file on the next turn. Anything but an absolute file URI fails with
    // org.freedesktop.DBus.Error.InvalidArgs.
    void OpenUri(const QString &uri, const QDBusMessage &message);

signals:
    void Seeked(qlonglong position);

private:
    KSTMoviePlayer *player() const;
    // The movie's length in microseconds; 0 when unknown.
    qlonglong length() const;
    void moveTo(qlonglong microseconds);
    void followCurrentPlayer();
    void followMovie();
    void scheduleAnnouncement();
    QVariantMap announcedProperties() const;
    void announceChanges();

    QPointer<KSTScriptingTarget> m_target;
    NRVMediaKeyEventMonitor &m_monitor;
    // The contexts of the observations of the followed player and playlist, and of its movie: replacing one ends
    // its observations.
    std::unique_ptr<QObject> m_playerObservations;
    std::unique_ptr<QObject> m_movieObservations;
    // The announced properties as last announced (or as they were when we started).
    QVariantMap m_announced;
    QTimer m_announcementTimer;
};
