#pragma once

// The independent pairing server of the acceptance tests: hap-nodejs's HAPServer run by node from
// tests/airplay/peer on 127.0.0.1. Tests exit 77 (skipped) when node 18+ or the package is absent.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTest>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace HapPairingServer {

inline constexpr int kSkipped = 77;
inline constexpr int kWaitMilliseconds = 20000; // a guard against a hung peer, not a measurement

inline QString nodeProgram()
{
    for (const QString &name : {QStringLiteral("node"), QStringLiteral("nodejs")}) {
        const QString path = QStandardPaths::findExecutable(name);
        if (path.isEmpty())
            continue;
        QProcess version;
        version.start(path, {QStringLiteral("--version")});
        if (version.waitForFinished(kWaitMilliseconds)
            && version.readAllStandardOutput().trimmed().mid(1).split('.').value(0).toInt() >= 18)
            return path;
    }
    return {};
}

// Why the server cannot run here, or empty when it can.
inline QString unavailableReason(const QString &peerDirectory)
{
    if (nodeProgram().isEmpty())
        return QStringLiteral("node 18 or later is not installed");
    if (!QFileInfo::exists(QDir(peerDirectory).filePath(QStringLiteral("node_modules/hap-nodejs/package.json"))))
        return QStringLiteral("hap-nodejs is not installed (npm ci --ignore-scripts in %1)").arg(peerDirectory);
    return {};
}

// The package carries multicast DNS code that must never run; as root, the test gets a network of its
// own with only loopback, so that nothing could leave the machine even if it did.
inline void isolateNetworkWhenRoot()
{
    if (geteuid() != 0)
        return;
    if (unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "note: could not enter a private network namespace: %s\n", std::strerror(errno));
        return;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &request) != 0
        || (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) != 0))
        std::fprintf(stderr, "note: could not bring lo up: %s\n", std::strerror(errno));
    if (fd >= 0)
        close(fd);
}

// The running server and what it printed: {port, pin, identifier}.
struct Info
{
    quint16 port = 0;
    QString pin;
    QString identifier;
};

// Starts the server; its first output line describes it. It ends when its standard input closes.
inline Info start(QProcess &server, const QString &peerDirectory)
{
    server.setProgram(nodeProgram());
    server.setArguments({QDir(peerDirectory).filePath(QStringLiteral("pairing_server.js"))});
    server.setWorkingDirectory(peerDirectory);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start();
    if (!server.waitForStarted(kWaitMilliseconds))
        return {};
    while (!server.canReadLine()) {
        if (!server.waitForReadyRead(kWaitMilliseconds))
            return {};
    }
    const QJsonObject info = QJsonDocument::fromJson(server.readLine()).object();
    return {quint16(info.value(QStringLiteral("port")).toInt()), info.value(QStringLiteral("pin")).toString(),
            info.value(QStringLiteral("identifier")).toString()};
}

inline void stop(QProcess &server)
{
    server.closeWriteChannel();
    if (!server.waitForFinished(kWaitMilliseconds))
        server.kill();
}

// The main() of an acceptance test: skipped (kSkipped) without node or the peer package, else the test runs in a
// network namespace of its own when the process may make one.
template <class Test>
int runAcceptanceTest(const QString &peerDirectory, int argc, char **argv)
{
    const QString unavailable = unavailableReason(peerDirectory);
    if (!unavailable.isEmpty()) {
        std::fprintf(stderr, "skipped: %s\n", qPrintable(unavailable));
        return kSkipped;
    }
    isolateNetworkWhenRoot();
    QCoreApplication app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace HapPairingServer
