#pragma once

#include <functional>

// Where the application delegate tells the user that the installation moved and asks to relaunch, and that the
// relaunch failed. Replaceable for tests; the application's own is KSTAppMoveAlerts. Owned by the delegate.
// Main thread; neither call waits for the user.
class KSTAppMoveAlertPresenter
{
public:
    virtual ~KSTAppMoveAlertPresenter() = default;

    // "Kestro was moved" with its one button "Relaunch"; `relaunch` runs once the user pressed it.
    virtual void showAppMovedAlert(std::function<void()> relaunch) = 0;
    // The copy at the new place could not be started: the user is asked to open it.
    virtual void showRelaunchFailedAlert() = 0;
};
