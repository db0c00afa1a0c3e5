#pragma once

#include "playback/KSTDeviceResolutionPresenter.h"
#include "ui/common/KSTProgressDialogController.h"

#include <QObject>
#include <QPointer>

class QWidget;

// The device resolution controller's sheets on a player window: the progress dialog and the alert of a failed
// resolution (a window-modal message box with OK and Help, opened with open()).
//
// Threads: main thread only. Owns the progress dialog; the player window is watched weakly (it owns this
// object's controller, so it normally outlives it). Alerts belong to the window and delete themselves when
// closed.
class KSTDeviceResolutionSheets final : public QObject, public KSTDeviceResolutionPresenter
{
    Q_OBJECT

public:
    explicit KSTDeviceResolutionSheets(QWidget *playerWindow, QObject *parent = nullptr);

    KSTProgressDialogController &progressDialog() { return m_progressDialog; }

    void setStopAction(std::function<void()> action) override;
    void setActivityDescription(const QString &text) override;
    bool isProgressSheetShown() const override;
    void beginProgressSheet() override;
    void endProgressSheet() override;
    void beginAlertSheet(const QString &message, const QString &informativeText, std::function<void()> help) override;

private:
    QPointer<QWidget> m_playerWindow;
    KSTProgressDialogController m_progressDialog;
};
