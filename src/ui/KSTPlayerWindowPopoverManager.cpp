#include "ui/KSTPlayerWindowPopoverManager.h"

void KSTPlayerWindowPopoverManager::showPopoverAfterDelay(int type, std::chrono::milliseconds delay)
{
    m_requests << QStringLiteral("show %1 after %2").arg(type).arg(delay.count());
}

void KSTPlayerWindowPopoverManager::cancelPresentationForPopoverWithType(int type)
{
    m_requests << QStringLiteral("cancel %1").arg(type);
}

void KSTPlayerWindowPopoverManager::togglePopoverWithType(int type)
{
    m_requests << QStringLiteral("toggle %1").arg(type);
}
