// How late the main thread's event loop runs while the launch's checks are under way, against the same probe on
// an idle loop, in one run: the probe is a 1-ms repeating timer whose lateness (time past the expected tick) is
// taken at the 99th percentile over 5 s. Under load, the firewall check talks to a fake firewalld on a private
// bus that answers each call after 2 s, the update check waits on a loopback HTTPS feed answering after 2 s, and
// the move detector watches an install tree whose files are touched 1000 times. 5 alternating rounds, medians.
// Target: loaded / idle ≤ 2.
// Usage: bench_launch_checks

#include "../BenchDryRun.h"
#include "LoopbackHttpServer.h"
#include "PrivateFirewallBus.h"
#include "TestCertificateAuthority.h"
#include "app/KSTAppSettingsKeys.h"
#include "app/KSTUpdateChecker.h"
#include "app/NVAppMoveDetector.h"
#include "app/NVFirewallDetection.h"
#include "util/KSTUserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <utime.h>

namespace {

constexpr qint64 ProbeNanoseconds = 5'000'000'000;
constexpr qint64 TickNanoseconds = 1'000'000;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the event loop for 5 s with a 1-ms timer, calling `start` once it runs; answers the p99 lateness in ms.
double probe(const std::function<void()> &start)
{
    std::vector<qint64> lateness;
    lateness.reserve(ProbeNanoseconds / TickNanoseconds);
    QEventLoop loop;
    QElapsedTimer clock;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    qint64 last = 0;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        lateness.push_back(std::max<qint64>(0, now - last - TickNanoseconds));
        last = now;
        if (now >= ProbeNanoseconds)
            loop.quit();
    });
    QTimer::singleShot(0, &loop, [&] {
        clock.start();
        tick.start();
        if (start)
            start();
    });
    loop.exec();
    std::sort(lateness.begin(), lateness.end());
    return double(lateness[lateness.size() * 99 / 100]) / 1e6;
}

// An install tree: prefix/bin/kestro and prefix/libexec/kestro/ with files to touch.
struct InstallTree
{
    QTemporaryDir folder;
    QString executable;
    QStringList files;

    InstallTree()
    {
        QDir(folder.path()).mkpath(QStringLiteral("bin"));
        QDir(folder.path()).mkpath(QStringLiteral("libexec/kestro"));
        executable = folder.filePath(QStringLiteral("bin/kestro"));
        QFile(executable).open(QIODevice::WriteOnly);
        for (int i = 0; i < 10; ++i) {
            files << folder.filePath(QStringLiteral("libexec/kestro/part-%1").arg(i));
            QFile(files.last()).open(QIODevice::WriteOnly);
        }
        files << executable;
    }
};

// The settings file removed, so that each round starts from no settings.
const QString &removed(const QString &settingsFile)
{
    QFile::remove(settingsFile);
    return settingsFile;
}

// The firewall check's options: the fake firewalld's bus, which must be up, and one interface in its zone.
NVFirewallDetection::Options firewallOptions(const PrivateFirewallBus &bus)
{
    if (!bus.ok()) {
        std::fprintf(stderr, "cannot start the fake firewalld\n");
        std::exit(1);
    }
    NVFirewallDetection::Options options;
    options.systemBus = bus.connection();
    options.interfaces = QStringList{QStringLiteral("eth0")};
    return options;
}

// A loaded round: its slow peers and the checks pointed at them, made before the probe; then the probe while the
// checks run.
class LoadedRound final
{
public:
    LoadedRound(const TestCertificateAuthority &authority, const QString &settingsFile)
        : m_bus(QStringLiteral(KST_FAKE_FIREWALLD),
                {QStringLiteral("--interface"), QStringLiteral("eth0=lab"), QStringLiteral("--zone"),
                 QStringLiteral("lab=default"), QStringLiteral("--delay-ms"), QStringLiteral("2000")})
        , m_server(TestCertificateAuthority::serverConfiguration(authority.server))
        , m_defaults(removed(settingsFile))
        , m_updateChecker(m_defaults, {QStringLiteral("3.2"), QStringLiteral("320"), QStringLiteral("0a1b")},
                          authority.clientConfiguration())
        , m_firewall(firewallOptions(m_bus))
        , m_moveDetector(m_tree.executable, m_tree.folder.path())
    {
        LoopbackHttpServer::Response answer(200, {}, 2000);
        answer.body = R"({"version": "0.0.1", "build": "1", "url": "https://www.norva.com/"})";
        m_server.setResponses({answer});
        m_defaults.setValue(KSTAppSettingsKeys::CheckForUpdates, true);
        m_defaults.setValue(KSTAppSettingsKeys::UpdateFeedURL, m_server.url().toString());
        QObject::connect(&m_updateChecker, &KSTUpdateChecker::finished, [this] { ++m_answered; });
    }

    // The p99 lateness in ms while the checks run and the install tree is touched.
    double probeWhileChecking()
    {
        std::atomic<bool> touching = true;
        std::thread toucher;
        const double p99 = probe([&] {
            m_moveDetector.start();
            m_firewall.checkFirewallBlockingMainBundle([this](const NVFirewallDetection::Result &) { ++m_answered; });
            m_updateChecker.checkForUpdatesInBackground(QDateTime::currentDateTimeUtc());
            toucher = std::thread([&] {
                for (int i = 0; i < 1000 && touching; ++i) {
                    const QByteArray path = m_tree.files.at(i % m_tree.files.size()).toLocal8Bit();
                    utime(path.constData(), nullptr);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
        });
        touching = false;
        toucher.join();
        m_moveDetector.stop();
        if (m_answered != 2) {
            std::fprintf(stderr, "the checks did not answer within the round (%d of 2)\n", m_answered);
            std::exit(1);
        }
        return p99;
    }

private:
    PrivateFirewallBus m_bus;
    LoopbackHttpServer m_server;
    KSTUserDefaults m_defaults;
    KSTUpdateChecker m_updateChecker;
    NVFirewallDetection m_firewall;
    InstallTree m_tree;
    NVAppMoveDetector m_moveDetector;
    int m_answered = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const TestCertificateAuthority authority = TestCertificateAuthority::make();
    QTemporaryDir folder;
    const QString settingsFile = folder.filePath(QStringLiteral("Kestro.ini"));
    constexpr int Rounds = 5;

    std::vector<double> loaded, idle;
    for (int round = 0; round < Rounds; ++round) {
        if (round % 2)
            idle.push_back(probe({}));
        {
            LoadedRound checks(authority, settingsFile);
            if (KSTBenchDryRun::requested(argc, argv))
                return 0;
            loaded.push_back(checks.probeWhileChecking());
        }
        if (round % 2 == 0)
            idle.push_back(probe({}));
    }
    const double ratio = median(idle) > 0 ? median(loaded) / median(idle) : 0;
    std::printf("main-thread lateness p99 over 5 s: launch checks %.3f ms, idle %.3f ms, ratio %.2f (target <= 2)\n",
                median(loaded), median(idle), ratio);
    return 0;
}
