#include "app/KSTSingleInstance.h"

#include "util/KSTLog.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>

KSTSingleInstance::KSTSingleInstance(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
}

KSTSingleInstance::Outcome KSTSingleInstance::claimOrForward(const QList<QUrl> &urls)
{
    if (!m_bus.isConnected()) {
        qWarning("kestro: no session bus (%s): running on its own", qUtf8Printable(m_bus.lastError().message()));
        return Outcome::NoBus;
    }
    // Twice at most: the owner may quit between our failed claim and our call.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (registerOwner())
            return Outcome::Owner;
        QDBusMessage call = urls.isEmpty()
            ? QDBusMessage::createMethodCall(ServiceName, ObjectPath, InterfaceName, QStringLiteral("Activate"))
            : QDBusMessage::createMethodCall(ServiceName, ObjectPath, InterfaceName, QStringLiteral("Open"));
        if (!urls.isEmpty()) {
            QStringList uris;
            for (const QUrl &url : urls)
                uris << url.toString(QUrl::FullyEncoded);
            call << uris;
        }
        call << platformData();
        call.setAutoStartService(false);
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, ForwardTimeout);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return Outcome::Forwarded;
        qWarning("kestro: the running Kestro did not answer (%s)", qUtf8Printable(reply.errorMessage()));
    }
    return Outcome::NoBus;
}

bool KSTSingleInstance::forwardAction(QDBusConnection bus, const QString &name)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(ServiceName, ObjectPath, InterfaceName, QStringLiteral("ActivateAction"));
    call << name << QVariantList() << platformData();
    // An action is for a running Kestro only: the bus must not start one for it.
    call.setAutoStartService(false);
    return bus.call(call, QDBus::Block, ForwardTimeout).type() == QDBusMessage::ReplyMessage;
}

void KSTSingleInstance::releaseName()
{
    m_bus.unregisterObject(ObjectPath);
    m_bus.interface()->unregisterService(ServiceName);
}

bool KSTSingleInstance::reclaimName()
{
    return registerOwner();
}

bool KSTSingleInstance::registerOwner()
{
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = m_bus.interface()->registerService(
        ServiceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered)
        return false;
    // Adaptors added later (the scripting interface) are served on the same object.
    if (!m_bus.registerObject(ObjectPath, this,
                              QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportAdaptors))
        qWarning("kestro: cannot serve %s on the session bus", qUtf8Printable(ObjectPath));
    return true;
}

QVariantMap KSTSingleInstance::platformData()
{
    // The desktop lets the owner raise its window only with the token the launcher gave us.
    QVariantMap data;
    const QByteArray activationToken = qgetenv("XDG_ACTIVATION_TOKEN");
    const QByteArray startupID = qgetenv("DESKTOP_STARTUP_ID");
    if (!activationToken.isEmpty())
        data.insert(QStringLiteral("activation-token"), QString::fromUtf8(activationToken));
    if (!startupID.isEmpty())
        data.insert(QStringLiteral("desktop-startup-id"), QString::fromUtf8(startupID));
    return data;
}

QList<QUrl> KSTSingleInstance::urlsFromArguments(const QStringList &arguments)
{
    QList<QUrl> urls;
    for (const QString &argument : arguments) {
        const QUrl url(argument, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid()
            && (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("file")))
            urls << url;
        else
            urls << QUrl::fromLocalFile(QDir::current().absoluteFilePath(argument));
    }
    return urls;
}

QUrl KSTSingleInstance::acceptedURI(const QString &uri)
{
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid())
        return {};
    const QString scheme = url.scheme().toLower();
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty())
        return url;
    if (url.isLocalFile() && QDir::isAbsolutePath(url.toLocalFile()))
        return url;
    return {};
}

void KSTSingleInstance::Activate(const QVariantMap &)
{
    emit activateRequested();
}

void KSTSingleInstance::Open(const QStringList &uris, const QVariantMap &)
{
    QList<QUrl> urls;
    for (const QString &uri : uris) {
        const QUrl url = acceptedURI(uri);
        if (url.isEmpty())
            KST_LOG_WARN(KSTLogContextGeneral, this, "Dropped an item handed over by another Kestro: %s",
                         qUtf8Printable(uri));
        else
            urls << url;
    }
    if (!urls.isEmpty())
        emit openRequested(urls);
}

void KSTSingleInstance::ActivateAction(const QString &name, const QVariantList &, const QVariantMap &)
{
    emit actionRequested(name);
}
