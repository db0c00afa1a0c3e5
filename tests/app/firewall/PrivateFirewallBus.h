#pragma once

// A private D-Bus daemon, started with `dbus-daemon --session --print-address`, with (when asked) the fake
// firewalld on it, and a connection of ours to it. Both processes are ended by their pid when this goes.

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QUuid>

#include <memory>

class PrivateFirewallBus final
{
public:
    // Starts the bus, and the fake firewalld (program `fake`) with `arguments` unless `fake` is empty.
    // `ok()` tells whether everything is up.
    PrivateFirewallBus(const QString &fake, const QStringList &arguments)
        : m_connectionName(QUuid::createUuid().toString())
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!m_daemon.waitForStarted() || !readLine(m_daemon, &m_address))
            return;
        m_connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, m_connectionName));
        if (!m_connection->isConnected())
            return;
        if (fake.isEmpty()) {
            m_ok = true;
            return;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        m_fake.setProcessEnvironment(environment);
        m_fake.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_fake.start(fake, arguments);
        QByteArray ready;
        m_ok = m_fake.waitForStarted() && readLine(m_fake, &ready) && ready == "ready";
    }

    ~PrivateFirewallBus()
    {
        m_connection.reset();
        QDBusConnection::disconnectFromBus(m_connectionName);
        for (QProcess *process : {&m_fake, &m_daemon}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill(); // SIGKILL to the pid we started
                process->waitForFinished();
            }
        }
    }

    bool ok() const { return m_ok; }
    QDBusConnection connection() const { return *m_connection; }

private:
    static bool readLine(QProcess &process, QByteArray *line)
    {
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(10000))
                return false;
        }
        *line = process.readLine().trimmed();
        return true;
    }
    static bool readLine(QProcess &process, QString *line)
    {
        QByteArray bytes;
        if (!readLine(process, &bytes))
            return false;
        *line = QString::fromUtf8(bytes);
        return true;
    }

    QString m_connectionName;
    QProcess m_daemon;
    QProcess m_fake;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_connection;
    bool m_ok = false;
};
