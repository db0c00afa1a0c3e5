#include "media/KSTSleepDelayHold.h"

#include "media/KSTSystemSleepMonitor.h"

KSTSleepDelayHold::KSTSleepDelayHold()
{
    KSTSystemSleepMonitor::shared().retainSleepDelay();
}

KSTSleepDelayHold::~KSTSleepDelayHold()
{
    KSTSystemSleepMonitor::shared().releaseSleepDelay();
}
