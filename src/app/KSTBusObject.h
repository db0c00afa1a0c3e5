#pragma once

#include <QDBusVirtualObject>
#include <QList>

class KSTBusInterface;

// One object path on a bus, serving the interfaces added to it. It answers their method calls and
// org.freedesktop.DBus.Properties itself (QtDBus would answer a property it cannot convert, or one its setter
// refused, with success or an internal error); introspection and org.freedesktop.DBus.Peer stay QtDBus's.
//
// Threads: main thread only. The interfaces must outlive it or be removed first; it is registered with
// QDBusConnection::registerVirtualObject by its owner.
class KSTBusObject final : public QDBusVirtualObject
{
    Q_OBJECT

public:
    explicit KSTBusObject(QObject *parent = nullptr);
    ~KSTBusObject() override;

    void addInterface(KSTBusInterface *interface);
    void removeInterface(KSTBusInterface *interface);

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    KSTBusInterface *interfaceNamed(const QString &name) const;
    void answerProperties(const QDBusMessage &message, const QDBusConnection &connection) const;

    QList<KSTBusInterface *> m_interfaces;
};
