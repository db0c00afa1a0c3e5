#include "app/mediakeys/NRVMediaKeyEventMonitor.h"

#include "util/KSTLog.h"
#include "util/KSTMainThread.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString BusService = QStringLiteral("org.freedesktop.DBus");
const QString BusPath = QStringLiteral("/org/freedesktop/DBus");
const QString BusInterface = QStringLiteral("org.freedesktop.DBus");

// RequestName's flag and answers.
constexpr uint DoNotQueue = 4;
constexpr uint PrimaryOwner = 1;
constexpr uint AlreadyOwner = 4;

} // namespace

NRVMediaKeyEventMonitor::NRVMediaKeyEventMonitor(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
}

NRVMediaKeyEventMonitor::~NRVMediaKeyEventMonitor()
{
    stopMonitoring();
}

void NRVMediaKeyEventMonitor::startMonitoring()
{
    if (m_monitoring)
        return;
    if (!m_bus.isConnected()) {
        // No session bus (a bare X session, a service account): the application runs on without media keys.
        if (!std::exchange(m_warnedAboutBus, true))
            KST_LOG_WARN(KSTLogContextGeneral, this, "No media keys: no session bus (%s)",
                         qUtf8Printable(m_bus.lastError().message()));
        return;
    }
    if (!m_bus.registerObject(ObjectPath, &m_mediaPlayerObject, QDBusConnection::ExportAdaptors)) {
        KST_LOG_WARN(KSTLogContextGeneral, this, "No media keys: %s is taken on the session bus",
                     qUtf8Printable(ObjectPath));
        return;
    }
    m_monitoring = true;
    ++m_generation;
    requestName(ServiceName);
}

void NRVMediaKeyEventMonitor::stopMonitoring()
{
    if (!m_monitoring)
        return;
    m_monitoring = false;
    m_bus.unregisterObject(ObjectPath);
    // Sent now and answered in the bus's order, so the desktop sees the name go before anything we send later.
    for (const QString &name : std::exchange(m_requestedNames, {})) {
        QDBusMessage release =
            QDBusMessage::createMethodCall(BusService, BusPath, BusInterface, QStringLiteral("ReleaseName"));
        release << name;
        m_bus.send(release);
    }
}

void NRVMediaKeyEventMonitor::handleMediaKeyPress(int keyCode, bool repeat)
{
    // Reported from the event loop, so that the delegate never runs inside the D-Bus call that brought the key.
    KSTMainThread::post(this, [this, keyCode, repeat] {
        if (m_monitoring && m_delegate.get())
            m_delegate.get()->mediaKeyEventMonitorKeyPressWithCode(*this, keyCode, repeat);
    });
}

void NRVMediaKeyEventMonitor::requestName(const QString &name)
{
    m_requestedNames << name;
    QDBusMessage request =
        QDBusMessage::createMethodCall(BusService, BusPath, BusInterface, QStringLiteral("RequestName"));
    request << name << DoNotQueue;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(request), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, name, generation = m_generation](QDBusPendingCallWatcher *call) {
                call->deleteLater();
                const QDBusPendingReply<uint> reply = *call;
                if (reply.isError())
                    KST_LOG_WARN(KSTLogContextGeneral, this, "Cannot own %s on the session bus: %s",
                                 qUtf8Printable(name), qUtf8Printable(reply.error().message()));
                else
                    nameRequestDidFinish(name, generation, reply.value());
            });
}

void NRVMediaKeyEventMonitor::nameRequestDidFinish(const QString &name, quint64 generation, uint reply)
{
    // Only the shared name can be taken: the instance name carries our process id.
    if (!m_monitoring || generation != m_generation || reply == PrimaryOwner || reply == AlreadyOwner
        || name != ServiceName)
        return;
    // Another process has the name (a second Kestro on another display, say): MPRIS lets each instance add its own
    // suffix.
    const QString instanceName =
        QStringLiteral("%1.instance%2").arg(ServiceName).arg(QCoreApplication::applicationPid());
    KST_LOG_WARN(KSTLogContextGeneral, this, "%s is taken on the session bus; the media controls use %s instead",
                 qUtf8Printable(ServiceName), qUtf8Printable(instanceName));
    requestName(instanceName);
}
