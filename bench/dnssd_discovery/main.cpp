// In a private Avahi world (a network namespace of its own), 64 services are published with avahi-publish; the
// benchmark times how long our layer takes from a new client to having browsed, resolved and read the TXT record
// of all 64, and, as the reference, `avahi-browse --resolve --parsable --terminate` of the same type, alternating
// rounds; prints the medians and their ratio.

#include "../BenchDryRun.h"
#include "AvahiTestNamespace.h"
#include "playback/dnssd/KSTAvahiServiceDiscovery.h"
#include "playback/dnssd/KSTServiceBrowser.h"
#include "util/KSTNetService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int Services = 64;
constexpr int Rounds = 5;
const QString Type = QStringLiteral("_googlecast._tcp");

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Browses with a fresh client until every service is resolved and its TXT record read.
class Discovery final : public QObject, public KSTServiceBrowserDelegate
{
public:
    QEventLoop loop;
    std::vector<std::unique_ptr<KSTNetService>> services;
    QSet<QString> resolved, described;

    void serviceBrowserDidFindService(KSTServiceBrowser &, std::unique_ptr<KSTNetService> service, bool) override
    {
        KSTNetService *raw = service.get();
        connect(raw, &KSTNetService::didResolveAddress, this, [this, raw] {
            raw->stop();
            resolved.insert(raw->name());
            check();
        });
        connect(raw, &KSTNetService::didUpdateTXTRecordData, this, [this, raw] {
            described.insert(raw->name());
            check();
        });
        raw->setMonitoringTXTRecord(true);
        raw->resolveWithTimeout(10s);
        services.push_back(std::move(service));
    }
    void serviceBrowserDidRemoveService(KSTServiceBrowser &, const KSTNetService &, bool) override {}
    void serviceBrowserDidNotSearch(KSTServiceBrowser &, const KSTError &) override { loop.exit(1); }

    void check()
    {
        if (resolved.size() == Services && described.size() == Services)
            loop.exit(0);
    }
};

// Milliseconds, or a negative value when the round did not complete.
double ourRound()
{
    QElapsedTimer timer;
    timer.start();
    KSTAvahiServiceDiscovery backend;
    Discovery discovery;
    const std::unique_ptr<KSTServiceBrowser> browser = backend.createBrowser();
    browser->setDelegate(&discovery);
    browser->searchForServicesOfType(Type);
    QTimer::singleShot(AvahiTestNamespace::WaitMilliseconds, &discovery.loop, [&] { discovery.loop.exit(1); });
    if (discovery.loop.exec() != 0)
        return -1;
    return timer.nsecsElapsed() / 1e6;
}

// avahi-browse until it exits (it waits for the daemon's "all for now", about a second after the last
// answer), and until it printed its last resolved line: {exit, last line} in milliseconds, negative when incomplete.
std::pair<double, double> referenceRound()
{
    QElapsedTimer timer;
    timer.start();
    QProcess browse;
    browse.start(QStringLiteral("avahi-browse"),
                 {QStringLiteral("--resolve"), QStringLiteral("--parsable"), QStringLiteral("--terminate"), Type});
    int resolvedLines = 0;
    double lastLine = -1;
    while (browse.waitForReadyRead(AvahiTestNamespace::WaitMilliseconds) || browse.canReadLine()) {
        while (browse.canReadLine()) {
            if (browse.readLine().startsWith('=') && ++resolvedLines == Services)
                lastLine = timer.nsecsElapsed() / 1e6;
        }
        if (browse.state() == QProcess::NotRunning && !browse.canReadLine())
            break;
    }
    browse.waitForFinished(AvahiTestNamespace::WaitMilliseconds);
    const double exited = timer.nsecsElapsed() / 1e6;
    if (browse.exitStatus() != QProcess::NormalExit || browse.exitCode() != 0 || lastLine < 0)
        return {-1, -1};
    return {exited, lastLine};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (const QString reason = AvahiTestNamespace::unavailableReason(); !reason.isEmpty()) {
        std::printf("dnssd_discovery: skipped (%s)\n", qPrintable(reason));
        return 0;
    }
    AvahiTestNamespace world;
    QString problem = world.setUp();
    if (problem.isEmpty())
        problem = world.startDaemon();
    for (int i = 0; i < Services && problem.isEmpty(); ++i) {
        if (!world.publish(QStringLiteral("Bench-Cast-%1").arg(i, 2, 10, QChar(u'0')), Type, 8009 + i,
                           {QStringLiteral("fn=Room %1").arg(i), QStringLiteral("md=Bench Model")}))
            problem = QStringLiteral("avahi-publish failed");
    }
    if (!problem.isEmpty()) {
        std::printf("dnssd_discovery: skipped (%s)\n", qPrintable(problem));
        return 0;
    }
    if (KSTBenchDryRun::requested(argc, argv))
        return 0;

    std::vector<double> ours, reference, referenceLastLine;
    for (int round = 0; round < Rounds; ++round) {
        const double mine = ourRound();
        const auto [theirs, theirLastLine] = referenceRound();
        if (mine < 0 || theirs < 0) {
            std::printf("dnssd_discovery: round %d did not find all %d services (ours %.1f, avahi-browse %.1f)\n",
                        round, Services, mine, theirs);
            return 1;
        }
        ours.push_back(mine);
        reference.push_back(theirs);
        referenceLastLine.push_back(theirLastLine);
    }
    const double mine = median(ours), theirs = median(reference), theirLastLine = median(referenceLastLine);
    std::printf("dnssd_discovery: %d services browsed, resolved and TXT read in %.1f ms (median of %d)\n", Services,
                mine, Rounds);
    std::printf("reference (avahi-browse --resolve --parsable --terminate): %.1f ms to exit, %.1f ms to its last "
                "resolved line\n",
                theirs, theirLastLine);
    std::printf("ratio dnssd_discovery/reference: %.2f (target <= 1.5); against its last resolved line: %.2f\n",
                mine / theirs, mine / theirLastLine);
    return 0;
}
