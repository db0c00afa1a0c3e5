#pragma once

#include "app/mediakeys/NRVMediaKeyEventMonitorDelegate.h"
#include "util/KSTWeakDelegate.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

// Catches the media keys while monitoring. On this desktop the keys reach a player through MPRIS: the desktop's
// media-keys daemon sends them to the most recently active player owning an org.mpris.MediaPlayer2.* name, which
// is how a media player the user switched to later gets the keys first. So the monitor is the owner of the
// MPRIS name: startMonitoring exports the media-player object on /org/mpris/MediaPlayer2 and asks for
// ServiceName (when that is taken by another process, for ServiceName + ".instance<pid>", with one warning);
// stopMonitoring withdraws both at once. The MPRIS adaptors on the object hand their key presses to
// handleMediaKeyPress, which reports them to the delegate on the next turn of the event loop.
//
// Knows nothing of the rest of the application. Threads: main thread only; name requests never wait for the bus.
// Owns the media-player object (whose adaptors are its children); the delegate is weak and must be a QObject.
class NRVMediaKeyEventMonitor final : public QObject
{
    Q_OBJECT

public:
    static inline const QString ServiceName = QStringLiteral("org.mpris.MediaPlayer2.kestro");
    static inline const QString ObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");

    // The keys, numbered as the auxiliary control buttons of system-defined key events are.
    enum KeyCode {
        PlayPauseKey = 16,
        NextKey = 17,
        PreviousKey = 18,
        FastForwardKey = 19,
        RewindKey = 20,
    };

    // Not monitoring until startMonitoring.
    explicit NRVMediaKeyEventMonitor(QDBusConnection bus, QObject *parent = nullptr);
    // Stops monitoring.
    ~NRVMediaKeyEventMonitor() override;

    NRVMediaKeyEventMonitorDelegate *delegate() const { return m_delegate.get(); }
    void setDelegate(NRVMediaKeyEventMonitorDelegate *delegate) { m_delegate.reset(delegate); }

    // The object exported on ObjectPath while monitoring; the MPRIS interfaces are its adaptors.
    QObject &mediaPlayerObject() { return m_mediaPlayerObject; }
    // Where the object is exported, for the signals its adaptors send by hand.
    const QDBusConnection &connection() const { return m_bus; }

    bool isMonitoring() const { return m_monitoring; }
    // Without a working bus connection, or with ObjectPath taken on it, one warning and no keys.
    void startMonitoring();
    void stopMonitoring();

    // A key press from the desktop, reported to the delegate on the next turn unless monitoring has stopped by
    // then.
    void handleMediaKeyPress(int keyCode, bool repeat);

private:
    void requestName(const QString &name);
    void nameRequestDidFinish(const QString &name, quint64 generation, uint reply);

    QDBusConnection m_bus;
    KSTWeakDelegate<NRVMediaKeyEventMonitorDelegate> m_delegate;
    QObject m_mediaPlayerObject;
    bool m_monitoring = false;
    // Counts the starts, so that the answer to an earlier start's request is told apart.
    quint64 m_generation = 0;
    // The names asked for since the last start, released by the next stop.
    QStringList m_requestedNames;
    bool m_warnedAboutBus = false;
};
