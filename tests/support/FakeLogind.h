#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QProcess>
#include <QStringList>

// logind's Inhibit: records the arguments and hands out the write end of a pipe, so that the test sees the inhibitor
// closed as end of file on the read end. Export it with `serve` on a bus of the test's own.
class FakeLogindManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    QStringList lastArguments;
    int calls = 0;
    int readEnd = -1;

    ~FakeLogindManager() override;

    // Owns "org.freedesktop.login1" on the connection and serves this object there; false when it cannot.
    bool serve(QDBusConnection &connection);
    // Open while any copy of the write end is; -1 on end of file, 0 while open.
    int readEndState() const;

public Q_SLOTS:
    Q_SCRIPTABLE QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why,
                                                 const QString &mode);
};

// A dbus-daemon of the test's own, pointed at as the system bus for the rest of the process.
class PrivateSystemBus
{
public:
    // Starts the daemon and sets DBUS_SYSTEM_BUS_ADDRESS; false when it does not start.
    bool start();
    ~PrivateSystemBus();
    const QString &address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};
