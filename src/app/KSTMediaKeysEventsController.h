#pragma once

#include "app/mediakeys/NRVMediaKeyEventMonitorDelegate.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>

class KSTScriptingTarget;
class KSTUserDefaults;
class NRVMediaKeyEventMonitor;

// Connects the media keys and the desktop's media controls to the current player window: owns the media-key
// monitor with the MPRIS interfaces on its exported object, monitors while the setting KSTEnableMediaKeys is on
// (read at construction, then followed), and sends each reported key to the window's transport action.
//
// Threads: main thread only. Made once at launch by main(), which owns it for the application's life. The settings must outlive
// it; the target is weak.
class KSTMediaKeysEventsController final : public QObject, public NRVMediaKeyEventMonitorDelegate
{
    Q_OBJECT

public:
    // `desktopEntryPath` is the application's .desktop file, for the MPRIS root interface. The monitor works on
    // `bus` (the application passes the session bus).
    KSTMediaKeysEventsController(KSTUserDefaults &defaults, KSTScriptingTarget *target, const QString &desktopEntryPath,
                                 QDBusConnection bus, QObject *parent = nullptr);
    ~KSTMediaKeysEventsController() override;

    NRVMediaKeyEventMonitor &mediaKeyMonitor() const { return *m_mediaKeyMonitor; }

    // NRVMediaKeyEventMonitorDelegate: play/pause → playPause; next and fast-forward → goForward; previous and
    // rewind → goBack. Repeats, other codes and presses without a current window do nothing.
    void mediaKeyEventMonitorKeyPressWithCode(NRVMediaKeyEventMonitor &monitor, int keyCode, bool repeat) override;

private:
    void enableMediaKeysDidChange();

    KSTUserDefaults &m_defaults;
    QPointer<KSTScriptingTarget> m_target;
    NRVMediaKeyEventMonitor *m_mediaKeyMonitor; // child
};
