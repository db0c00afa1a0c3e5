#pragma once

#include <QObject>

#include <functional>

// Where the user hears that the installation moved: application-modal message boxes, each deleted when it closes,
// neither waiting for the user. Owned by the application delegate; main thread.
class KSTAppMoveAlerts final : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // "Kestro was moved" with its one button "Relaunch"; `relaunch` runs once the user pressed it.
    void showAppMovedAlert(std::function<void()> relaunch);
    // The copy at the new place could not be started: the user is asked to open it.
    void showRelaunchFailedAlert();
};
