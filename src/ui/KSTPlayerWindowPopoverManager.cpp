#include "ui/KSTPlayerWindowPopoverManager.h"

#include "playback/KSTDiscoveryManager.h"
#include "playback/KSTRemoteDevicesController.h"
#include "ui/KSTPlayerViewController.h"
#include "ui/common/KSTPopover.h"
#include "ui/devices/KSTRemoteDevicesViewController.h"
#include "util/KSTInternalInconsistencyException.h"
#include "util/KSTMainThread.h"

#include <QApplication>
#include <QEvent>

#include <utility>

KSTPlayerWindowPopoverManager::KSTPlayerWindowPopoverManager(KSTRemoteDevicesController &remoteDevices,
                                                             KSTRemoteDeviceSelectionController &selectionController,
                                                             QObject *parent)
    : QObject(parent)
    , m_remoteDevices(&remoteDevices)
    , m_playListPopover(std::make_unique<KSTPopover>())
    , m_remoteDeviceListPopover(std::make_unique<KSTPopover>())
{
    m_playListPopover->setObjectName(QStringLiteral("playListPopover"));
    m_remoteDeviceListPopover->setObjectName(QStringLiteral("remoteDeviceListPopover"));
    // The picker sits on a light background whatever the desktop's theme.
    QPalette light = m_remoteDeviceListPopover->palette();
    light.setColor(QPalette::Window, QColor(0xF6, 0xF6, 0xF6));
    light.setColor(QPalette::Base, Qt::white);
    light.setColor(QPalette::WindowText, Qt::black);
    light.setColor(QPalette::Text, Qt::black);
    m_remoteDeviceListPopover->setPalette(light);
    m_remoteDeviceListPopover->setAutoFillBackground(true);
    m_picker = new KSTRemoteDevicesViewController(remoteDevices, selectionController);
    m_remoteDeviceListPopover->setContentWidget(m_picker);
    m_picker->setPopover(m_remoteDeviceListPopover.get());

    // Closes the manager did not make (a click outside, the picker's choice) leave no stale state behind.
    for (const PopoverType type : {PopoverType::Playlist, PopoverType::Device})
        connect(popoverForType(type), &KSTPopover::hidden, this,
                [this, type] { m_states[type] = PopoverState::Closed; });

    m_displayTimer.setSingleShot(true);
    connect(&m_displayTimer, &QTimer::timeout, this, &KSTPlayerWindowPopoverManager::displayTimerDidFire);
    connect(&remoteDevices, &KSTRemoteDevicesController::selectedDeviceChanged, this,
            &KSTPlayerWindowPopoverManager::remoteDeviceSelectionDidChange);
}

KSTPlayerWindowPopoverManager::~KSTPlayerWindowPopoverManager()
{
    // The popovers go with the manager; their hide must not reach it half destroyed.
    for (const PopoverType type : {PopoverType::Playlist, PopoverType::Device})
        disconnect(popoverForType(type), nullptr, this, nullptr);
}

// Out of line: the view controller's header includes this one, so only here is its class complete.
void KSTPlayerWindowPopoverManager::setDelegate(KSTPlayerViewController *delegate)
{
    m_delegate = delegate;
}

void KSTPlayerWindowPopoverManager::showPopoverAfterDelay(PopoverType type, std::chrono::milliseconds delay)
{
    KST_ASSERT(m_delegate, "The popover manager shows nothing without its delegate");
    closeAll();
    if (!popoverForType(type))
        return;
    const KSTPopoverPresentationProperties properties = m_delegate->presentationPropertiesForPopoverType(type);
    if (delay.count() > 0) {
        m_pendingType = type;
        m_pendingProperties = properties;
        m_displayTimer.start(delay);
        return;
    }
    present(type, PopoverState::Shown, properties);
}

void KSTPlayerWindowPopoverManager::togglePopoverWithType(PopoverType type)
{
    if (isPopoverVisibleWithType(type))
        closePopoverWithType(type);
    else
        showPopoverAfterDelay(type, std::chrono::milliseconds(0));
}

void KSTPlayerWindowPopoverManager::closePopoverWithType(PopoverType type)
{
    m_states[type] = PopoverState::Closed;
    cancelDisplayTimer();
    if (KSTPopover *popover = popoverForType(type))
        popover->close();
}

void KSTPlayerWindowPopoverManager::closeAll()
{
    closePopoverWithType(PopoverType::Playlist);
    closePopoverWithType(PopoverType::Device);
}

void KSTPlayerWindowPopoverManager::cancelPresentationForPopoverWithType(PopoverType)
{
    cancelDisplayTimer();
}

bool KSTPlayerWindowPopoverManager::isPopoverVisibleWithType(PopoverType type) const
{
    const KSTPopover *popover = popoverForType(type);
    return popover && popover->isVisible();
}

KSTPlayerWindowPopoverManager::PopoverState
KSTPlayerWindowPopoverManager::stateForPopoverWithType(PopoverType type) const
{
    const auto found = m_states.find(type);
    return found != m_states.end() ? found->second : PopoverState::Closed;
}

KSTPopover *KSTPlayerWindowPopoverManager::popoverForType(PopoverType type) const
{
    switch (type) {
    case PopoverType::Playlist:
        return m_playListPopover.get();
    case PopoverType::Device:
        return m_remoteDeviceListPopover.get();
    default:
        return nullptr;
    }
}

bool KSTPlayerWindowPopoverManager::shouldDisplayPopoverAfterDelayWithType(PopoverType type) const
{
    if (type != PopoverType::Device)
        return true;
    return m_remoteDevices && !m_remoteDevices->selectedDevice();
}

bool KSTPlayerWindowPopoverManager::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_waitingFor && event->type() == QEvent::Hide) {
        watched->removeEventFilter(this);
        m_waitingFor = nullptr;
        // After the popup's or alert's own close has finished, which may hand the mouse back to the window; the
        // next alert in line, if any, holds it back again.
        KSTMainThread::post(this, [this] { displayTimerDidFire(); });
    }
    return QObject::eventFilter(watched, event);
}

void KSTPlayerWindowPopoverManager::cancelDisplayTimer()
{
    m_displayTimer.stop();
    if (m_waitingFor)
        m_waitingFor->removeEventFilter(this);
    m_waitingFor = nullptr;
    m_pendingType.reset();
}

void KSTPlayerWindowPopoverManager::displayTimerDidFire()
{
    if (!m_pendingType)
        return;
    // A menu being tracked holds the presentation back, as a timer of the default run-loop mode would be; so
    // does an alert or sheet, whose buttons and Escape key a popover on top would take.
    QWidget *blocker = QApplication::activePopupWidget();
    if (!blocker)
        blocker = QApplication::activeModalWidget();
    if (blocker) {
        m_waitingFor = blocker;
        blocker->installEventFilter(this);
        return;
    }
    const PopoverType type = *std::exchange(m_pendingType, std::nullopt);
    if (!shouldDisplayPopoverAfterDelayWithType(type))
        return;
    present(type, PopoverState::ShownAfterDelay, m_pendingProperties);
}

void KSTPlayerWindowPopoverManager::present(PopoverType type, PopoverState state,
                                            const KSTPopoverPresentationProperties &properties)
{
    KSTPopover *popover = popoverForType(type);
    popover->showRelativeTo(properties);
    // After showing: showing closes any other popup, whose hide resets only its own type.
    if (popover->isVisible())
        m_states[type] = state;
}

void KSTPlayerWindowPopoverManager::remoteDeviceSelectionDidChange()
{
    if (!m_remoteDevices || !m_remoteDevices->selectedDevice()
        || stateForPopoverWithType(PopoverType::Device) != PopoverState::ShownAfterDelay)
        return;
    // Only the popover this delay showed: one re-opened by hand meanwhile reads shown and stays.
    QTimer::singleShot(m_closeAfterChoiceDelay, this, [this] {
        if (stateForPopoverWithType(PopoverType::Device) == PopoverState::ShownAfterDelay)
            closePopoverWithType(PopoverType::Device);
    });
}
