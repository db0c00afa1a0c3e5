#pragma once

// A private Avahi world for the tests and the benchmark: a network namespace of its own with a veth pair
// (v0 10.77.0.1 and fe80::77:1, v1 10.77.0.2 and fe80::77:2: fixed link-local addresses, no others), a private
// system bus, an avahi-daemon inside the namespace that sees only v0 and announces over IPv4 (or IPv6), and
// avahi-publish processes. The Avahi client reaches the daemon over the private bus (a file-system socket),
// so a caller may stay in its own namespace: nothing it does touches the host's network. A caller that must
// also talk to the namespace's addresses (a test receiver on 10.77.0.1) runs itself again inside it through
// runTestInside(): the outer process makes the namespace, the inner one joins it (the constructor then names
// it) and sets up the bus and daemon there. Every process is ended by its own pid and the namespace deleted when
// the object that made it goes, also processes a crashed inner run left behind. Needs root.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <unistd.h>

class AvahiTestNamespace final
{
public:
    // A guard against a hung helper, not a measurement.
    static constexpr int WaitMilliseconds = 20000;
    // The exit status of a test that cannot run here (CTest's SKIP_RETURN_CODE).
    static constexpr int Skipped = 77;
    static constexpr const char *HostName = "kestro-test";
    static constexpr const char *ServiceAddress = "10.77.0.1";
    static constexpr const char *LinkLocalAddress = "fe80::77:1";     // on v0
    static constexpr const char *PeerLinkLocalAddress = "fe80::77:2"; // on v1
    // The protocols the daemon announces and asks over. Over IPv4 it also carries the hosts' AAAA records
    // (Avahi's default), as on a real network.
    enum class Announcements { OverIPv4, OverIPv6, OverBoth };

    // Why the namespace cannot be made here, or empty when it can.
    static QString unavailableReason()
    {
        if (geteuid() != 0)
            return QStringLiteral("needs root for a network namespace");
        for (const char *program : {"ip", "dbus-daemon", "avahi-daemon", "avahi-publish"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program));
        }
        return {};
    }

    // The environment variable naming the namespace an inner run joined.
    static constexpr const char *JoinedVariable = "KST_TEST_NETNS";

    // A new namespace, made by setUp(); or, in a run started by runInside(), the namespace it runs in.
    AvahiTestNamespace()
        : m_name(QString::fromLocal8Bit(qgetenv(JoinedVariable)))
        , m_joined(!m_name.isEmpty())
    {
        if (!m_joined)
            m_name = QStringLiteral("kst-dnssd-%1").arg(getpid());
    }
    AvahiTestNamespace(const AvahiTestNamespace &) = delete;
    AvahiTestNamespace &operator=(const AvahiTestNamespace &) = delete;

    ~AvahiTestNamespace()
    {
        for (auto &process : m_processes)
            end(*process);
        if (m_made) {
            endLeftOverProcesses();
            QProcess::execute(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("del"), m_name});
        }
    }

    // The whole of a test program that runs inside the namespace: skipped (Skipped) where none can be made; else
    // run again inside a new one, where the namespace is set up (bus, no daemon yet) and `test` runs on it, its
    // result the program's.
    static int runTestInside(int argc, char **argv, const std::function<int(AvahiTestNamespace &)> &test)
    {
        if (const QString unavailable = unavailableReason(); !unavailable.isEmpty()) {
            std::fprintf(stderr, "skipped: %s\n", qPrintable(unavailable));
            return Skipped;
        }
        if (!isInside())
            return runInside(argc, argv);
        QCoreApplication app(argc, argv);
        AvahiTestNamespace world;
        if (const QString problem = world.setUp(); !problem.isEmpty()) {
            std::fprintf(stderr, "setting up the namespace failed: %s\n", qPrintable(problem));
            return 1;
        }
        return test(world);
    }

    // Makes the namespace (unless this run joined one) and the bus, and points this process's system bus at it.
    // Empty when done, else why not.
    QString setUp()
    {
        if (!m_folder.isValid())
            return QStringLiteral("no temporary folder");
        if (!m_joined) {
            if (const QString problem = makeNamespace(); !problem.isEmpty())
                return problem;
        }
        return startBus();
    }

    // Starts avahi-daemon in the namespace and waits until it serves. In a mount namespace of its own (that of
    // `ip netns exec`) its run folder is a fresh tmpfs, so that a host daemon's pid file is neither seen nor touched.
    QString startDaemon(Announcements announcements = Announcements::OverIPv4)
    {
        if (const QString problem = writeDaemonConfig(announcements); !problem.isEmpty())
            return problem;
        QProcess &daemon = process();
        daemon.start(
            QStringLiteral("ip"),
            {QStringLiteral("netns"), QStringLiteral("exec"), m_name, QStringLiteral("sh"), QStringLiteral("-c"),
             QStringLiteral("if [ -d /run/avahi-daemon ]; then mount -t tmpfs tmpfs /run/avahi-daemon; "
                            "else mount -t tmpfs tmpfs /run && mkdir /run/avahi-daemon; fi && "
                            "exec avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title -f \"$0\""),
             m_daemonConfig});
        if (!waitForLine(daemon, QProcess::StandardError, "Server startup complete"))
            return QStringLiteral("avahi-daemon did not start: %1")
                .arg(QString::fromLocal8Bit(daemon.readAllStandardError()));
        m_daemon = &daemon;
        return {};
    }

    void stopDaemon()
    {
        if (m_daemon)
            end(*std::exchange(m_daemon, nullptr));
    }

    // Publishes a service (on the daemon's host, or on `host`) and waits until the daemon established it; null
    // when it did not.
    QProcess *publish(const QString &name, const QString &type, int port, const QStringList &txt = {},
                      const QString &host = {})
    {
        const QStringList hostOption = host.isEmpty() ? QStringList() : QStringList{QStringLiteral("-H"), host};
        return publishWith(QStringList{QStringLiteral("-s")} + hostOption
                           + QStringList{name, type, QString::number(port)} + txt);
    }

    // Publishes a host name's address record (no reverse record); null when the daemon did not establish it.
    QProcess *publishAddress(const QString &host, const QString &address)
    {
        return publishWith({QStringLiteral("-a"), QStringLiteral("-R"), host, address});
    }

    // Ends one of the processes started here, by its pid.
    static void end(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(WaitMilliseconds))
            process.kill();
        process.waitForFinished(WaitMilliseconds);
    }

    const QString &name() const { return m_name; }

private:
    // True in a run started by runInside().
    static bool isInside() { return !qEnvironmentVariableIsEmpty(JoinedVariable); }

    // Makes a namespace, runs this program again inside it (`ip netns exec`) with the same arguments, and returns
    // its exit status (Skipped when no namespace can be made here, 1 when the run crashed). The inner run finds
    // the namespace through the environment; whatever it leaves running there is ended by pid afterwards.
    static int runInside(int argc, char **argv)
    {
        QCoreApplication app(argc, argv);
        AvahiTestNamespace world;
        if (const QString problem = world.makeNamespace(); !problem.isEmpty()) {
            std::fprintf(stderr, "skipped: %s\n", qPrintable(problem));
            return Skipped;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(JoinedVariable), world.m_name);
        QProcess inner;
        inner.setProcessEnvironment(environment);
        inner.setProcessChannelMode(QProcess::ForwardedChannels);
        inner.start(QStringLiteral("ip"),
                    QStringList{QStringLiteral("netns"), QStringLiteral("exec"), world.m_name,
                                QCoreApplication::applicationFilePath()}
                        + QCoreApplication::arguments().mid(1));
        // The caller's (CTest's) time-out bounds the run.
        if (!inner.waitForFinished(-1) || inner.exitStatus() != QProcess::NormalExit)
            return 1;
        return inner.exitCode();
    }

    // Makes the namespace and its veth pair. Empty when done, else why not.
    QString makeNamespace()
    {
        const QString netns = m_name;
        const QList<QStringList> commands{
            {"netns", "add", netns},
            {"-n", netns, "link", "set", "lo", "up"},
            {"-n", netns, "link", "add", "v0", "type", "veth", "peer", "name", "v1"},
            // Link-local addresses of our choosing, usable at once: none made from the MAC address, no DAD.
            {"-n", netns, "link", "set", "v0", "addrgenmode", "none"},
            {"-n", netns, "link", "set", "v1", "addrgenmode", "none"},
            {"-n", netns, "addr", "add", "10.77.0.1/24", "dev", "v0"},
            {"-n", netns, "addr", "add", "10.77.0.2/24", "dev", "v1"},
            {"-n", netns, "addr", "add", "fe80::77:1/64", "dev", "v0", "nodad"},
            {"-n", netns, "addr", "add", "fe80::77:2/64", "dev", "v1", "nodad"},
            {"-n", netns, "link", "set", "v0", "up"},
            {"-n", netns, "link", "set", "v1", "up"},
        };
        for (const QStringList &arguments : commands) {
            QProcess ip;
            ip.setProcessChannelMode(QProcess::MergedChannels);
            ip.start(QStringLiteral("ip"), arguments);
            if (!ip.waitForFinished(WaitMilliseconds) || ip.exitCode() != 0)
                return QStringLiteral("ip %1 failed: %2")
                    .arg(arguments.join(u' '), QString::fromLocal8Bit(ip.readAll()));
            m_made = true;
        }
        return {};
    }

    // Starts the private bus and points this process's system bus at it.
    QString startBus()
    {
        const QString busPath = m_folder.filePath(QStringLiteral("bus"));
        const QString busConfig = m_folder.filePath(QStringLiteral("bus.conf"));
        if (!write(busConfig,
                   QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)")
                       .arg(busPath)))
            return QStringLiteral("cannot write the bus configuration");
        QProcess &bus = process();
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + busConfig, QStringLiteral("--nofork"),
                   QStringLiteral("--nopidfile"), QStringLiteral("--nosyslog"), QStringLiteral("--print-address")});
        if (!waitForLine(bus, QProcess::StandardOutput, "unix:"))
            return QStringLiteral("the private bus did not start");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(busPath));
        return {};
    }

    QString writeDaemonConfig(Announcements announcements)
    {
        const auto yesOrNo = [](bool flag) { return flag ? QStringLiteral("yes") : QStringLiteral("no"); };
        m_daemonConfig = m_folder.filePath(QStringLiteral("avahi-daemon.conf"));
        if (!write(m_daemonConfig,
                   QStringLiteral(R"([server]
host-name=%1
use-ipv4=%2
use-ipv6=%3
allow-interfaces=v0
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=10000
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-hinfo=no
publish-addresses=yes
)")
                       .arg(QLatin1StringView(HostName), yesOrNo(announcements != Announcements::OverIPv6),
                            yesOrNo(announcements != Announcements::OverIPv4))))
            return QStringLiteral("cannot write the daemon configuration");
        return {};
    }

    QProcess *publishWith(const QStringList &arguments)
    {
        QProcess &publisher = process();
        publisher.setProcessChannelMode(QProcess::MergedChannels);
        publisher.start(QStringLiteral("avahi-publish"), arguments);
        return waitForLine(publisher, QProcess::StandardOutput, "Established") ? &publisher : nullptr;
    }

    // Ends, by pid, every process still in the namespace (what a crashed inner run left), first asking, then not.
    void endLeftOverProcesses()
    {
        for (const int signal : {SIGTERM, SIGKILL}) {
            QProcess ip;
            ip.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("pids"), m_name});
            if (!ip.waitForFinished(WaitMilliseconds))
                return;
            const QList<QByteArray> pids = ip.readAllStandardOutput().split('\n');
            bool signalled = false;
            for (const QByteArray &pid : pids) {
                if (const int number = pid.trimmed().toInt(); number > 0)
                    signalled = ::kill(number, signal) == 0 || signalled;
            }
            if (!signalled)
                return;
            QThread::msleep(500);
        }
    }

    QProcess &process()
    {
        m_processes.push_back(std::make_unique<QProcess>());
        return *m_processes.back();
    }

    static bool write(const QString &path, const QString &text)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
    }

    static bool waitForLine(QProcess &process, QProcess::ProcessChannel channel, const QByteArray &start)
    {
        if (!process.waitForStarted(WaitMilliseconds))
            return false;
        process.setReadChannel(channel);
        while (process.state() == QProcess::Running) {
            while (process.canReadLine()) {
                const QByteArray line = process.readLine();
                if (line.contains(start))
                    return true;
            }
            if (!process.waitForReadyRead(WaitMilliseconds))
                break;
        }
        while (process.canReadLine()) {
            if (process.readLine().contains(start))
                return true;
        }
        return false;
    }

    QString m_name;
    const bool m_joined;
    QTemporaryDir m_folder;
    QString m_daemonConfig;
    bool m_made = false;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QProcess *m_daemon = nullptr;
};
