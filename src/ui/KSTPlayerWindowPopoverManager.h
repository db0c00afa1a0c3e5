#pragma once

#include <QObject>
#include <QStringList>

#include <chrono>

// The player window's popovers (0 the playlist popover, 1 the device popover), as far as the window asks for
// them: until the popovers themselves are built it keeps the requests in order, as "show TYPE after MS",
// "cancel TYPE" and "toggle TYPE", and shows nothing.
//
// Threads: main thread only. Owned by its player window controller.
class KSTPlayerWindowPopoverManager final : public QObject
{
    Q_OBJECT

public:
    static constexpr int PlaylistPopover = 0;
    static constexpr int DevicePopover = 1;

    using QObject::QObject;

    void showPopoverAfterDelay(int type, std::chrono::milliseconds delay);
    void cancelPresentationForPopoverWithType(int type);
    void togglePopoverWithType(int type);

    const QStringList &requests() const { return m_requests; }

private:
    QStringList m_requests;
};
