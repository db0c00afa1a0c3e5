#include "app/KSTSingleInstance.h"

#include "util/KSTLog.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>

KSTSingleInstance::KSTSingleInstance(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    m_busObject.addInterface(this);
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

bool KSTSingleInstance::forwardAction(QDBusConnection bus, const QString &name, QString *error)
{
    if (!bus.isConnected()) {
        if (error)
            *error = QStringLiteral("no session bus: %1").arg(bus.lastError().message());
        return false;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(ServiceName, ObjectPath, InterfaceName, QStringLiteral("ActivateAction"));
    call << name << QVariantList() << platformData();
    // An action is for a running Kestro only: the bus must not start one for it.
    call.setAutoStartService(false);
    const QDBusMessage reply = bus.call(call, QDBus::Block, ForwardTimeout);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    if (error)
        *error = reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
                || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
            ? QStringLiteral("Kestro is not running")
            : reply.errorMessage();
    return false;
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
    if (!m_bus.registerVirtualObject(ObjectPath, &m_busObject))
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

QString KSTSingleInstance::introspection() const
{
    return QStringLiteral("  <interface name=\"org.freedesktop.Application\">\n"
                          "    <method name=\"Activate\">\n"
                          "      <arg name=\"platform_data\" type=\"a{sv}\" direction=\"in\"/>\n"
                          "    </method>\n"
                          "    <method name=\"Open\">\n"
                          "      <arg name=\"uris\" type=\"as\" direction=\"in\"/>\n"
                          "      <arg name=\"platform_data\" type=\"a{sv}\" direction=\"in\"/>\n"
                          "    </method>\n"
                          "    <method name=\"ActivateAction\">\n"
                          "      <arg name=\"action_name\" type=\"s\" direction=\"in\"/>\n"
                          "      <arg name=\"parameter\" type=\"av\" direction=\"in\"/>\n"
                          "      <arg name=\"platform_data\" type=\"a{sv}\" direction=\"in\"/>\n"
                          "    </method>\n"
                          "  </interface>\n");
}

bool KSTSingleInstance::call(const QDBusMessage &message, const QDBusConnection &connection)
{
    const QString member = message.member();
    const QString signature = message.signature();
    const QList<QVariant> arguments = message.arguments();
    if (member == QLatin1String("ActivateAction") && signature == QLatin1String("sava{sv}")) {
        activateAction(arguments.value(0).toString(), message, connection);
        return true;
    }
    if (member == QLatin1String("Activate") && signature == QLatin1String("a{sv}"))
        emit activateRequested();
    else if (member == QLatin1String("Open") && signature == QLatin1String("asa{sv}"))
        open(arguments.value(0).toStringList());
    else
        return false;
    connection.send(message.createReply());
    return true;
}

void KSTSingleInstance::open(const QStringList &uris)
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

void KSTSingleInstance::activateAction(const QString &name, const QDBusMessage &message,
                                       const QDBusConnection &connection)
{
    if (!m_actionNames.contains(name)) {
        connection.send(message.createErrorReply(QDBusError::InvalidArgs,
                                                 QStringLiteral("Kestro has no action “%1” (it has %2)")
                                                     .arg(name, m_actionNames.join(QStringLiteral(", ")))));
        return;
    }
    connection.send(message.createReply());
    emit actionRequested(name);
}
