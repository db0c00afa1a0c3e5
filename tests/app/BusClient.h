#pragma once

// A client of the application's objects on a session-bus connection of its own. The served objects live on the
// test's thread, so every call is asynchronous and its answer awaited with the event loop running (a blocking
// call would never be answered).

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QTest>

class BusClient final
{
public:
    static inline const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

    explicit BusClient(const QString &name)
        : m_name(name)
        , m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name))
    {
    }
    ~BusClient() { QDBusConnection::disconnectFromBus(m_name); }

    QDBusConnection &bus() { return m_bus; }

    // The answer, or an error message when none came within ten seconds. The signals that arrived before the
    // answer have been delivered, and the zero-delay reactions of the application to the call have run.
    QDBusMessage call(const QString &service, const QString &path, const QString &interface, const QString &method,
                      const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        QDBusPendingCall pending = m_bus.asyncCall(message);
        if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 10000))
            return message.createErrorReply(QDBusError::Timeout, QStringLiteral("no answer"));
        // The answer is seen as soon as it arrives, while earlier signals still wait in the event queue.
        QCoreApplication::processEvents();
        return pending.reply();
    }

    // The property's value (maps as QVariantMap); invalid on an error.
    QVariant property(const QString &service, const QString &path, const QString &interface, const QString &name)
    {
        const QDBusMessage reply = call(service, path, PropertiesInterface, QStringLiteral("Get"), {interface, name});
        if (reply.type() != QDBusMessage::ReplyMessage)
            return {};
        return plain(reply.arguments().value(0).value<QDBusVariant>().variant());
    }

    QVariantMap allProperties(const QString &service, const QString &path, const QString &interface)
    {
        const QDBusMessage reply = call(service, path, PropertiesInterface, QStringLiteral("GetAll"), {interface});
        QVariantMap values = qdbus_cast<QVariantMap>(reply.arguments().value(0));
        for (QVariant &value : values)
            value = plain(value);
        return values;
    }

    QDBusMessage setProperty(const QString &service, const QString &path, const QString &interface, const QString &name,
                             const QVariant &value)
    {
        return call(service, path, PropertiesInterface, QStringLiteral("Set"),
                    {interface, name, QVariant::fromValue(QDBusVariant(value))});
    }

    // The unique name owning `name`, empty when nobody does.
    QString owner(const QString &name)
    {
        const QDBusMessage reply = call(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"), {name});
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString() : QString();
    }

private:
    static QVariant plain(const QVariant &value)
    {
        if (value.metaType() != QMetaType::fromType<QDBusArgument>())
            return value;
        QVariantMap map = qdbus_cast<QVariantMap>(value);
        for (QVariant &entry : map)
            entry = plain(entry);
        return map;
    }

    QString m_name;
    QDBusConnection m_bus;
};
