#pragma once

class NRVMediaKeyEventMonitor;

// Where a media-key monitor reports key presses. Called on the main thread from the event loop; the callee may
// stop the monitor but must not destroy it inside the call.
class NRVMediaKeyEventMonitorDelegate
{
public:
    virtual ~NRVMediaKeyEventMonitorDelegate() = default;

    // A media key went down: `keyCode` one of NRVMediaKeyEventMonitor::KeyCode, `repeat` true for the automatic
    // repeats of a key held down.
    virtual void mediaKeyEventMonitorKeyPressWithCode(NRVMediaKeyEventMonitor &monitor, int keyCode, bool repeat) = 0;
};
