#pragma once

class KSTScrubber;

// Told when the user starts and ends dragging a scrubber. Both operations are optional (empty by default); the
// delegate is a QObject held weakly by the scrubber. Main thread.
class KSTScrubberDelegate
{
public:
    virtual ~KSTScrubberDelegate() = default;

    // The mouse went down on the scrubber.
    virtual void scrubberWillStartTracking(KSTScrubber &) {}
    // The mouse went up; the value is final. The delegate may not delete the scrubber here.
    virtual void scrubberDidEndTracking(KSTScrubber &) {}
};
