#pragma once

class QWidget;

// What may hold the application back from quitting: a problem report still uploading. Implemented by the report
// window's controller (a QObject); the application delegate holds it weakly and asks it on every quit request.
// Main thread only.
class KSTQuitGuard
{
public:
    virtual ~KSTQuitGuard() = default;

    virtual bool isUploadInProgress() const = 0;
    // The window the quit question is asked on.
    virtual QWidget *uploadWindow() const = 0;
};
