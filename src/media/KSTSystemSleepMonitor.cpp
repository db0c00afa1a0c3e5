#include "media/KSTSystemSleepMonitor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QThread>

#include "util/KSTLog.h"

KSTSystemSleepMonitor *KSTSystemSleepMonitor::instance()
{
    static KSTSystemSleepMonitor *const monitor = new KSTSystemSleepMonitor;
    return monitor;
}

KSTSystemSleepMonitor::KSTSystemSleepMonitor()
{
    QThread *mainThread = QCoreApplication::instance()->thread();
    if (thread() != mainThread)
        moveToThread(mainThread);
    QDBusConnection bus = QDBusConnection::systemBus();
    m_listening = bus.isConnected()
        && bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                       SLOT(prepareForSleep(bool)));
    if (!m_listening)
        KST_LOG_INFO(KSTLogContextGeneral, this, "System sleep is not watched: no system bus");
}

void KSTSystemSleepMonitor::prepareForSleep(bool start)
{
    // The same signal with false announces the wake-up.
    if (start)
        Q_EMIT willSleep();
}
