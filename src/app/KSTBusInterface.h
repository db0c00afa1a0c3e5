#pragma once

#include <QDBusError>
#include <QString>
#include <QVariantMap>

class QDBusConnection;
class QDBusMessage;

// One D-Bus interface served by a KSTBusObject: its methods, its properties and its introspection data. The object
// answers org.freedesktop.DBus.Properties from `properties` and `setProperty`, so that every refusal reaches the
// caller as an error of its own choosing.
//
// Main thread only, like the object that serves it.
class KSTBusInterface
{
public:
    virtual ~KSTBusInterface() = default;

    virtual QString interfaceName() const = 0;
    // The <interface> element of the introspection data.
    virtual QString introspection() const = 0;
    // Answers a call of one of its methods, with a reply or an error sent on `connection`; false when it has no
    // method of that name and signature.
    virtual bool call(const QDBusMessage &message, const QDBusConnection &connection) = 0;
    // Every property with its current value.
    virtual QVariantMap properties() const { return {}; }
    // Sets a property; an error (its type other than NoError) when the name or the value is refused.
    virtual QDBusError setProperty(const QString &name, const QVariant &value);
};
