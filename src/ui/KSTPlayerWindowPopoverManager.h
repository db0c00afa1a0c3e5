#pragma once

#include "ui/common/KSTPopoverPresentationProperties.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <memory>

class KSTPlayerViewController;
class KSTPopover;
class KSTRemoteDeviceSelectionController;
class KSTRemoteDevicesController;
class KSTRemoteDevicesViewController;

// Shows, delays and closes the two popovers of a player window, at most one at a time: the playlist popover
// (type 0, an empty frame) and the device popover (type 1, holding the device picker). Each type has a state:
// 0 closed, 1 shown at once, 2 shown when a delay expired. A delayed device popover appears only if by then
// still no receiver is chosen, and closes by itself `closeAfterChoiceDelay` after one is chosen; one the user
// opened stays. A popover closed by other means (a click outside, the picker's own close) reads 0 again.
//
// Threads: main thread only. Owned by its player window controller; owns both popovers. The device list and
// the delegate (the player pane, which says where a popover is anchored) are watched weakly.
class KSTPlayerWindowPopoverManager final : public QObject
{
    Q_OBJECT

public:
    static constexpr int PlaylistPopover = 0;
    static constexpr int DevicePopover = 1;

    static constexpr int ClosedState = 0;
    static constexpr int ShownState = 1;
    static constexpr int ShownAfterDelayState = 2;

    static constexpr std::chrono::milliseconds CloseAfterChoiceDelay{1000};

    KSTPlayerWindowPopoverManager(KSTRemoteDevicesController &remoteDevices,
                                  KSTRemoteDeviceSelectionController &selectionController, QObject *parent = nullptr);
    ~KSTPlayerWindowPopoverManager() override;

    // Must be set before anything is shown.
    void setDelegate(KSTPlayerViewController *delegate) { m_delegate = delegate; }
    void setCloseAfterChoiceDelay(std::chrono::milliseconds delay) { m_closeAfterChoiceDelay = delay; }

    // Closes every popover, then shows the type's now (a delay of 0 or less) or once the delay has expired and,
    // for the device popover, no receiver is chosen. The anchor is asked for now. While another popup (a menu)
    // or a modal alert or sheet is open when the delay expires, the popover waits until it has closed.
    void showPopoverAfterDelay(int type, std::chrono::milliseconds delay);
    // Closes the type's popover when it shows, else shows it now.
    void togglePopoverWithType(int type);
    // State 0, any pending presentation cancelled, the popover closed.
    void closePopoverWithType(int type);
    void closeAll();
    // Cancels the pending delayed presentation, whatever its type (there is only one).
    void cancelPresentationForPopoverWithType(int type);

    bool isPopoverVisibleWithType(int type) const;
    int stateForPopoverWithType(int type) const { return m_states.value(type, ClosedState); }
    // None for a type other than 0 and 1.
    KSTPopover *popoverForType(int type) const;
    bool shouldDisplayPopoverAfterDelayWithType(int type) const;
    bool isPresentationPending() const { return m_displayTimer.isActive() || m_waitingFor; }

    KSTRemoteDevicesViewController *remoteDevicesViewController() const { return m_picker; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void cancelDisplayTimer();
    void displayTimerDidFire();
    void present(int type, int state, const KSTPopoverPresentationProperties &properties);
    void remoteDeviceSelectionDidChange();

    QPointer<KSTRemoteDevicesController> m_remoteDevices;
    QPointer<KSTPlayerViewController> m_delegate;
    std::unique_ptr<KSTPopover> m_playListPopover;
    std::unique_ptr<KSTPopover> m_remoteDeviceListPopover;
    KSTRemoteDevicesViewController *m_picker = nullptr;
    QHash<int, int> m_states;
    QTimer m_displayTimer;
    int m_pendingType = -1;
    KSTPopoverPresentationProperties m_pendingProperties;
    // The other popup, or the modal window, a fired presentation waits for.
    QPointer<QWidget> m_waitingFor;
    std::chrono::milliseconds m_closeAfterChoiceDelay = CloseAfterChoiceDelay;
};
