#include "ui/KSTKeepAwakeActivity.h"

#include "util/KSTLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <atomic>

namespace {

void logUnavailableOnce(const void *object, const QString &why)
{
    // A desktop without logind (or a test without a system bus) would otherwise log at every playback.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
        KST_LOG_WARN(KSTLogContextGeneral, object, "Cannot keep the system awake during playback: %s",
                     qUtf8Printable(why));
}

} // namespace

KSTKeepAwakeActivity::KSTKeepAwakeActivity(const QDBusConnection &systemBus, const QString &reason, QObject *parent)
    : QObject(parent)
{
    if (!systemBus.isConnected()) {
        logUnavailableOnce(this, QStringLiteral("no system bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Kestro") << reason << QStringLiteral("block");
    // A child: when the activity ends before logind answers, the answer and its descriptor are dropped unread.
    auto *watcher = new QDBusPendingCallWatcher(systemBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        if (reply.isError()) {
            logUnavailableOnce(this, reply.error().message());
            return;
        }
        m_inhibitor = reply.value();
        emit heldChanged();
    });
}
