#include "app/KSTMediaKeysEventsController.h"

#include "app/KSTAppSettingsKeys.h"
#include "app/KSTMPRISPlayerAdaptor.h"
#include "app/KSTMPRISRootAdaptor.h"
#include "app/KSTScriptingTarget.h"
#include "app/mediakeys/NRVMediaKeyEventMonitor.h"
#include "util/KSTUserDefaults.h"

KSTMediaKeysEventsController::KSTMediaKeysEventsController(KSTUserDefaults &defaults, KSTScriptingTarget *target,
                                                           const QString &desktopEntryPath, QDBusConnection bus,
                                                           QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_target(target)
    , m_mediaKeyMonitor(new NRVMediaKeyEventMonitor(std::move(bus), this))
{
    m_mediaKeyMonitor->setDelegate(this);
    new KSTMPRISRootAdaptor(target, desktopEntryPath, &m_mediaKeyMonitor->mediaPlayerObject());
    new KSTMPRISPlayerAdaptor(target, *m_mediaKeyMonitor);
    connect(&defaults, &KSTUserDefaults::changed, this, [this](const QString &key) {
        if (key == KSTAppSettingsKeys::EnableMediaKeys)
            enableMediaKeysDidChange();
    });
    enableMediaKeysDidChange();
}

KSTMediaKeysEventsController::~KSTMediaKeysEventsController() = default;

void KSTMediaKeysEventsController::enableMediaKeysDidChange()
{
    if (m_defaults.boolValue(KSTAppSettingsKeys::EnableMediaKeys))
        m_mediaKeyMonitor->startMonitoring();
    else
        m_mediaKeyMonitor->stopMonitoring();
}

void KSTMediaKeysEventsController::mediaKeyEventMonitorKeyPressWithCode(NRVMediaKeyEventMonitor &, int keyCode,
                                                                        bool repeat)
{
    // A held key moves once, not once per repeat.
    if (repeat || !m_target || !m_target->currentPlayer())
        return;
    switch (keyCode) {
    case NRVMediaKeyEventMonitor::PlayPauseKey:
        m_target->playPause();
        break;
    case NRVMediaKeyEventMonitor::NextKey:
    case NRVMediaKeyEventMonitor::FastForwardKey:
        m_target->goForward();
        break;
    case NRVMediaKeyEventMonitor::PreviousKey:
    case NRVMediaKeyEventMonitor::RewindKey:
        m_target->goBack();
        break;
    default:
        break;
    }
}
