#include "media/KSTSleepDelayHold.h"

#include "media/KSTSystemSleepMonitor.h"

KSTSleepDelayHold::KSTSleepDelayHold()
{
    KSTSystemSleepMonitor::instance()->retainSleepDelay();
}

KSTSleepDelayHold::~KSTSleepDelayHold()
{
    KSTSystemSleepMonitor::instance()->releaseSleepDelay();
}
