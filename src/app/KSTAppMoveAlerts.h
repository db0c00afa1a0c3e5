#pragma once

#include "app/KSTAppMoveAlertPresenter.h"

#include <QObject>

// The move alerts as application-modal message boxes, each deleted when it closes. Main thread.
class KSTAppMoveAlerts final : public QObject, public KSTAppMoveAlertPresenter
{
    Q_OBJECT

public:
    using QObject::QObject;

    void showAppMovedAlert(std::function<void()> relaunch) override;
    void showRelaunchFailedAlert() override;
};
