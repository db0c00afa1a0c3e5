#pragma once

#include <functional>

class QWidget;

// What may hold the application back from quitting: a problem report still uploading, or one with typed changes.
// Implemented by the report window's controller (a QObject); the application delegate holds it weakly and asks it
// on every quit request, before any window closes. Main thread only.
class KSTQuitGuard
{
public:
    virtual ~KSTQuitGuard() = default;

    virtual bool isUploadInProgress() const = 0;
    // The window the quit question is asked on.
    virtual QWidget *uploadWindow() const = 0;
    // Closes the report window for a quit, first asking the user when it holds typed changes; `answer` gets
    // whether it closed (at once when there was nothing to ask). Not called while an upload runs.
    virtual void closeForQuit(std::function<void(bool closed)> answer) = 0;
};
