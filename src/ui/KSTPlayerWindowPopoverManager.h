#pragma once

#include "ui/common/KSTPopoverPresentationProperties.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

class KSTPlayerViewController;
class KSTPopover;
class KSTRemoteDeviceSelectionController;
class KSTRemoteDevicesController;
class KSTRemoteDevicesViewController;

// Shows, delays and closes the two popovers of a player window, at most one at a time: the playlist popover
// (an empty frame) and the device popover (holding the device picker). Each type has a state: closed, shown at
// once, or shown when a delay expired. A delayed device popover appears only if by then still no receiver is
// chosen, and closes by itself `closeAfterChoiceDelay` after one is chosen; one the user opened stays. A popover
// closed by other means (a click outside, the picker's own close) reads closed again.
//
// Threads: main thread only. Owned by its player window controller; owns both popovers. The device list and
// the delegate (the player pane, which says where a popover is anchored) are watched weakly.
class KSTPlayerWindowPopoverManager final : public QObject
{
    Q_OBJECT

public:
    enum class PopoverType { Playlist, Device };
    Q_ENUM(PopoverType)
    enum class PopoverState { Closed, Shown, ShownAfterDelay };
    Q_ENUM(PopoverState)

    static constexpr std::chrono::milliseconds CloseAfterChoiceDelay{1000};

    KSTPlayerWindowPopoverManager(KSTRemoteDevicesController &remoteDevices,
                                  KSTRemoteDeviceSelectionController &selectionController, QObject *parent = nullptr);
    ~KSTPlayerWindowPopoverManager() override;

    // Must be set before anything is shown.
    void setDelegate(KSTPlayerViewController *delegate);
    void setCloseAfterChoiceDelay(std::chrono::milliseconds delay) { m_closeAfterChoiceDelay = delay; }

    // Closes every popover, then shows the type's now (a delay of 0 or less) or once the delay has expired and,
    // for the device popover, no receiver is chosen. The anchor is asked for now. While another popup (a menu)
    // or a modal alert or sheet is open when the delay expires, the popover waits until it has closed.
    void showPopoverAfterDelay(PopoverType type, std::chrono::milliseconds delay);
    // Closes the type's popover when it shows, else shows it now.
    void togglePopoverWithType(PopoverType type);
    // Closed, any pending presentation cancelled.
    void closePopoverWithType(PopoverType type);
    void closeAll();
    // Cancels the pending delayed presentation, whatever its type (there is only one).
    void cancelPresentationForPopoverWithType(PopoverType type);

    bool isPopoverVisibleWithType(PopoverType type) const;
    PopoverState stateForPopoverWithType(PopoverType type) const;
    // None for a value that names no type.
    KSTPopover *popoverForType(PopoverType type) const;
    bool shouldDisplayPopoverAfterDelayWithType(PopoverType type) const;
    bool isPresentationPending() const { return m_displayTimer.isActive() || m_waitingFor; }

    KSTRemoteDevicesViewController *remoteDevicesViewController() const { return m_picker; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void cancelDisplayTimer();
    void displayTimerDidFire();
    void present(PopoverType type, PopoverState state, const KSTPopoverPresentationProperties &properties);
    void remoteDeviceSelectionDidChange();

    QPointer<KSTRemoteDevicesController> m_remoteDevices;
    QPointer<KSTPlayerViewController> m_delegate;
    std::unique_ptr<KSTPopover> m_playListPopover;
    std::unique_ptr<KSTPopover> m_remoteDeviceListPopover;
    KSTRemoteDevicesViewController *m_picker = nullptr;
    std::map<PopoverType, PopoverState> m_states;
    QTimer m_displayTimer;
    std::optional<PopoverType> m_pendingType;
    KSTPopoverPresentationProperties m_pendingProperties;
    // The other popup, or the modal window, a fired presentation waits for.
    QPointer<QWidget> m_waitingFor;
    std::chrono::milliseconds m_closeAfterChoiceDelay = CloseAfterChoiceDelay;
};
