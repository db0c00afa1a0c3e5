#pragma once

#include "playback/KSTMoviePlayer.h"
#include "util/KSTErrorRecoveryAttempter.h"

#include <QDBusConnection>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <Qt>

#include <chrono>
#include <functional>

class KSTDiscoveryManager;
class KSTHardwareEncoderProbe;
class KSTPlaybackMonitor;
class KSTUserDefaults;
class QWidget;

// What every player window of a session is made with: the settings, the discovery managers, the buses, the seams to the desktop (beep, keyboard state, file chooser) and the durations of the window's timers. Copied
// into each window; `defaults` must outlive every window made with it. Main thread only.
struct KSTPlayerWindowEnvironment
{
    // Hands the chosen URLs to `chosen`, in the order chosen; a cancel calls nothing.
    using FileChooser = std::function<void(QWidget *window, std::function<void(const QList<QUrl> &)> chosen)>;

    KSTUserDefaults *defaults = nullptr;
    // The process's receiver browsers, which outlive every window; either may be null (nothing listed from it).
    KSTDiscoveryManager *airplayManager = nullptr;
    KSTDiscoveryManager *chromecastManager = nullptr;
    // The process's statistics reporter, which outlives every window; null reports nothing.
    KSTPlaybackMonitor *playbackMonitor = nullptr;
    // The process's hardware encoder probe, which outlives every window; null encodes in software only.
    KSTHardwareEncoderProbe *hardwareEncoderProbe = nullptr;
    // The buses the windows reach the desktop on: logind's keep-awake hold on the system bus, the file manager on the
    // session bus. Unconnected (the default): no hold, and Show in File Manager opens the folder.
    QDBusConnection systemBus{QString()};
    QDBusConnection sessionBus{QString()};
    // Empty members take the desktop's own: QApplication::beep, queryKeyboardModifiers, the open panel.
    std::function<void()> beep;
    std::function<Qt::KeyboardModifiers()> keyboardModifiers;
    FileChooser chooseFiles;
    // How the players make their playback sessions; empty for the player's default.
    KSTMoviePlayer::PlaybackSessionFactory playbackSessions;
    // Acts on the application-wide options of error alerts ("Report…"); null offers none of them.
    QPointer<KSTErrorRecoveryAttempter> applicationRecoveryAttempter;

    // Loading shows its overlay only after this long.
    std::chrono::milliseconds overlayDelay{500};
    // Starting playback asks for the device popover after this long.
    std::chrono::milliseconds devicePopoverDelay{2000};
    // The system stays awake this long after the receiver session went inactive.
    std::chrono::milliseconds keepAwakeLinger{5000};
    // A receiver that has not fetched the stream this long after loading began brings the waiting sheet.
    std::chrono::milliseconds videoStreamConnectionSoftTimeout{10000};
};
