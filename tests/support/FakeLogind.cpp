#include "FakeLogind.h"

#include <QTest>

#include <fcntl.h>
#include <unistd.h>

FakeLogindManager::~FakeLogindManager()
{
    if (readEnd >= 0)
        ::close(readEnd);
}

bool FakeLogindManager::serve(QDBusConnection &connection)
{
    return connection.registerObject(QStringLiteral("/org/freedesktop/login1"), this,
                                     QDBusConnection::ExportScriptableSlots)
        && connection.registerService(QStringLiteral("org.freedesktop.login1"));
}

int FakeLogindManager::readEndState() const
{
    char byte;
    return ::read(readEnd, &byte, 1) == 0 ? -1 : 0;
}

QDBusUnixFileDescriptor FakeLogindManager::Inhibit(const QString &what, const QString &who, const QString &why,
                                                   const QString &mode)
{
    ++calls;
    lastArguments = {what, who, why, mode};
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
        return {};
    if (readEnd >= 0)
        ::close(readEnd);
    readEnd = ends[0];
    // The reply carries a duplicate; ours closes here.
    QDBusUnixFileDescriptor handed(ends[1]);
    ::close(ends[1]);
    return handed;
}

bool PrivateSystemBus::start()
{
    m_daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    if (!m_daemon.waitForStarted() || !QTest::qWaitFor([this] { return m_daemon.canReadLine(); }, 30000))
        return false;
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
    return !m_address.isEmpty();
}

PrivateSystemBus::~PrivateSystemBus()
{
    m_daemon.terminate();
    m_daemon.waitForFinished();
}
