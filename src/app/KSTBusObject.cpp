#include "app/KSTBusObject.h"

#include "app/KSTBusInterface.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace {

const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString IntrospectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");

} // namespace

QDBusError KSTBusInterface::setProperty(const QString &name, const QVariant &)
{
    if (properties().contains(name))
        return QDBusError(QDBusError::PropertyReadOnly, QStringLiteral("Property %1 is read-only").arg(name));
    return QDBusError(QDBusError::UnknownProperty, QStringLiteral("No property %1").arg(name));
}

KSTBusObject::KSTBusObject(QObject *parent)
    : QDBusVirtualObject(parent)
{
}

KSTBusObject::~KSTBusObject() = default;

void KSTBusObject::addInterface(KSTBusInterface *interface)
{
    m_interfaces << interface;
}

void KSTBusObject::removeInterface(KSTBusInterface *interface)
{
    m_interfaces.removeAll(interface);
}

KSTBusInterface *KSTBusObject::interfaceNamed(const QString &name) const
{
    for (KSTBusInterface *interface : m_interfaces)
        if (interface->interfaceName() == name)
            return interface;
    return nullptr;
}

QString KSTBusObject::introspect(const QString &) const
{
    QString xml;
    for (const KSTBusInterface *interface : m_interfaces)
        xml += interface->introspection();
    return xml;
}

bool KSTBusObject::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    const QString interfaceName = message.interface();
    // QtDBus answers Introspect from `introspect`.
    if (interfaceName == IntrospectableInterface)
        return false;
    if (interfaceName == PropertiesInterface) {
        answerProperties(message, connection);
        return true;
    }
    for (KSTBusInterface *interface : std::as_const(m_interfaces)) {
        if ((interfaceName.isEmpty() || interfaceName == interface->interfaceName())
            && interface->call(message, connection))
            return true;
    }
    if (interfaceName.isEmpty() && message.member() == QLatin1String("Introspect"))
        return false;
    connection.send(message.createErrorReply(QDBusError::UnknownMethod,
                                             QStringLiteral("No method %1 with signature \"%2\" on interface \"%3\"")
                                                 .arg(message.member(), message.signature(), interfaceName)));
    return true;
}

void KSTBusObject::answerProperties(const QDBusMessage &message, const QDBusConnection &connection) const
{
    const QList<QVariant> arguments = message.arguments();
    const QString member = message.member();
    const QString signature = message.signature();
    const auto sendError = [&](QDBusError::ErrorType type, const QString &text) {
        connection.send(message.createErrorReply(type, text));
    };
    KSTBusInterface *interface = arguments.isEmpty() ? nullptr : interfaceNamed(arguments.first().toString());
    const bool known = (member == QLatin1String("Get") && signature == QLatin1String("ss"))
        || (member == QLatin1String("GetAll") && signature == QLatin1String("s"))
        || (member == QLatin1String("Set") && signature == QLatin1String("ssv"));
    if (!known) {
        sendError(
            QDBusError::UnknownMethod,
            QStringLiteral("No method %1 with signature \"%2\" on %3").arg(member, signature, PropertiesInterface));
        return;
    }
    if (!interface) {
        sendError(QDBusError::UnknownInterface,
                  QStringLiteral("No interface \"%1\"").arg(arguments.first().toString()));
        return;
    }
    if (member == QLatin1String("GetAll")) {
        connection.send(message.createReply(QVariant::fromValue(interface->properties())));
        return;
    }
    const QString name = arguments.at(1).toString();
    if (member == QLatin1String("Get")) {
        const QVariantMap properties = interface->properties();
        if (!properties.contains(name))
            sendError(QDBusError::UnknownProperty, QStringLiteral("No property %1").arg(name));
        else
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(properties.value(name)))));
        return;
    }
    const QDBusError error = interface->setProperty(name, arguments.at(2).value<QDBusVariant>().variant());
    connection.send(!error.isValid() ? message.createReply() : message.createErrorReply(error.name(), error.message()));
}
