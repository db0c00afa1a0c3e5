#pragma once

#include <QString>

#include <functional>

// How the device resolution controller shows itself on its player window: a progress dialog with an activity
// text and a Stop button, shown as a sheet, and the alert sheet of a failed resolution. The user interface
// implements it with widgets; tests record the calls.
//
// Threads: main thread only. Owned by the resolution controller; the actions it is given may run until then.
class KSTDeviceResolutionPresenter
{
public:
    virtual ~KSTDeviceResolutionPresenter() = default;

    // What the progress dialog's Stop button does.
    virtual void setStopAction(std::function<void()> action) = 0;
    virtual void setActivityDescription(const QString &text) = 0;
    // The progress dialog is shown as a sheet of the player window.
    virtual bool isProgressSheetShown() const = 0;
    // Shows the progress dialog as a sheet of the player window; called only while it is not shown.
    virtual void beginProgressSheet() = 0;
    // Ends the sheet and takes the dialog off the screen.
    virtual void endProgressSheet() = 0;
    // An alert sheet with an OK button and a Help button that runs `help`.
    virtual void beginAlertSheet(const QString &message, const QString &informativeText,
                                 std::function<void()> help) = 0;
};
