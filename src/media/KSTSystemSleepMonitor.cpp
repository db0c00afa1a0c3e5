/*
 * Watches logind on a system bus handed over once through `listen`, emits `willSleep` when logind
 * announces sleep, and holds a "delay" sleep inhibitor while at least one hold is counted.
 * `retainSleepDelay` and `releaseSleepDelay` keep the count. The first hold starts an asynchronous
 * Inhibit call through `takeInhibitor`, and the last release closes the descriptor.
 * `m_inhibitorRequested` keeps at most one call in flight, and a reply is kept only if holds still
 * remain when it arrives.
 */
#include "media/KSTSystemSleepMonitor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QThread>

#include "util/KSTInternalInconsistencyException.h"
#include "util/KSTLog.h"

// Created on first use and never destroyed, so the returned reference stays valid until the
// process exits; the local static makes the first creation thread-safe.
KSTSystemSleepMonitor &KSTSystemSleepMonitor::shared()
{
    static KSTSystemSleepMonitor *const monitor = new KSTSystemSleepMonitor;
    return *monitor;
}

KSTSystemSleepMonitor::KSTSystemSleepMonitor()
{
    QThread *mainThread = QCoreApplication::instance()->thread();
    // Whichever thread calls `shared()` first, the object lives on the main thread, so the bus
    // signal and the watcher's replies are handled by the main event loop.
    if (thread() != mainThread)
        moveToThread(mainThread);
}

void KSTSystemSleepMonitor::listen(const QDBusConnection &systemBus)
{
    KST_ASSERT(!m_listening, "The sleep monitor listens on one bus");
    m_bus = systemBus;
    // True only when the bus is connected and the match was added; on a disconnected bus the short
    // circuit skips `connect`.
    m_listening = m_bus.isConnected()
        && m_bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                         QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                         SLOT(prepareForSleep(bool)));
    if (!m_listening)
        KST_LOG_INFO(KSTLogContextGeneral, this, "System sleep is not watched: no system bus");
}

void KSTSystemSleepMonitor::prepareForSleep(bool start)
{
    // The same signal with false announces the wake-up; a hold that outlived the sleep needs a new inhibitor.
    if (start)
        Q_EMIT willSleep();
    else if (m_delayHolds > 0 && !m_inhibitor.isValid())
        takeInhibitor();
}

void KSTSystemSleepMonitor::retainSleepDelay()
{
    // Only the 0→1 step asks logind for an inhibitor. For example, retain, retain, release,
    // release takes one inhibitor on the first call and drops it on the last.
    if (++m_delayHolds == 1)
        takeInhibitor();
}

void KSTSystemSleepMonitor::releaseSleepDelay()
{
    if (--m_delayHolds == 0)
        m_inhibitor = QDBusUnixFileDescriptor();
}

void KSTSystemSleepMonitor::takeInhibitor()
{
    // With no bus there is nothing to ask. While a call is pending a retain sends nothing more and
    // relies on that reply.
    if (!m_listening || m_inhibitorRequested)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    // Inhibit takes what, who, why and mode; "delay" mode postpones sleep only while the
    // descriptor stays open.
    call << QStringLiteral("sleep") << QStringLiteral("Kestro") << QStringLiteral("Stopping playback on the receiver")
         << QStringLiteral("delay");
    m_inhibitorRequested = true;
    // Asynchronous: the main thread never waits for logind.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        // The watcher is deleted later because it is still inside its own `finished` emission.
        watcher->deleteLater();
        // Cleared before the error check, so a failed call still lets the wake-up path try again.
        m_inhibitorRequested = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        if (reply.isError()) {
            KST_LOG_WARN(KSTLogContextGeneral, this, "Could not delay system sleep: %s",
                         qUtf8Printable(reply.error().message()));
            return;
        }
        // The last hold may have gone while the call ran: then the descriptor is closed at once.
        if (m_delayHolds > 0)
            m_inhibitor = reply.value();
    });
}
