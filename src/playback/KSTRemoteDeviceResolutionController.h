#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>

class KSTDeviceResolutionPresenter;
class KSTMoviePlayer;

// Makes sure a player window's receiver is resolved when playback is wanted: resolves the player's device when
// the user plays on one without resolution, shows the progress sheet ("Connecting to “…”…") when resolving or
// connecting takes long, and when the device cannot be resolved while playing stops playback and shows an
// alert with a Help button.
//
// Threads: main thread only. Owns the presenter; watches the player weakly (the window owns it). The sheet
// delays run on single-shot timers of their own.
class KSTRemoteDeviceResolutionController final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds ResolvingSheetDelay{2000};
    static constexpr std::chrono::milliseconds ConnectingSheetDelay{4000};
    static inline const QString HelpPath = QStringLiteral("/help/device-resolution-failed");

    // Wires the presenter's Stop action to the player's stop() and follows the player's `playing`, device,
    // `connecting` and the device's `resolving`. `webSiteURL` is the base of the help page.
    KSTRemoteDeviceResolutionController(KSTMoviePlayer &player, std::unique_ptr<KSTDeviceResolutionPresenter> presenter,
                                        const QUrl &webSiteURL,
                                        std::chrono::milliseconds resolvingSheetDelay = ResolvingSheetDelay,
                                        std::chrono::milliseconds connectingSheetDelay = ConnectingSheetDelay,
                                        QObject *parent = nullptr);
    ~KSTRemoteDeviceResolutionController() override;

    // While playing on a device without resolution, resolves it.
    void startResolutionIfNeeded();
    // Schedules the progress sheet while playback waits for the device, takes it down otherwise.
    void updateUI();
    // Opens the help page of a failed resolution in the user's browser.
    bool alertShowHelp();

private:
    void updateDeviceResolutionObserver();
    void deviceDidNotResolve();
    void delayDidFire();

    QPointer<KSTMoviePlayer> m_player;
    const std::unique_ptr<KSTDeviceResolutionPresenter> m_presenter;
    const QUrl m_webSiteURL;
    const std::chrono::milliseconds m_resolvingSheetDelay;
    const std::chrono::milliseconds m_connectingSheetDelay;
    // Active while the progress sheet's start is pending.
    QTimer m_delayTimer;
    // The `resolving` and failure reports of the player's current device.
    QMetaObject::Connection m_resolvingConnection;
    QMetaObject::Connection m_didNotResolveConnection;
};
