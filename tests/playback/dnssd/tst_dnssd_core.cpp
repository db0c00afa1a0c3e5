// The discovery core on a fake daemon: one service object per announced service, resolutions with the caller's
// time-out and their reports, TXT records once per change, and the loss and return of the daemon.

#include "FakeDNSSDBackend.h"
#include "playback/dnssd/KSTDNSSDCore.h"
#include "playback/dnssd/KSTServiceBrowser.h"
#include "util/KSTNetService.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

using namespace std::chrono_literals;
using Instance = KSTDNSSDBackend::Instance;

namespace {

// What a browser reported, in order.
class RecordingBrowserDelegate final : public QObject, public KSTServiceBrowserDelegate
{
public:
    struct Event
    {
        QString kind;
        QString name = {};
        bool moreComing = false;
        KSTError error = {};
    };
    QList<Event> events;
    std::vector<std::unique_ptr<KSTNetService>> found;

    void serviceBrowserWillSearch(KSTServiceBrowser &) override { events.append({QStringLiteral("will")}); }
    void serviceBrowserDidFindService(KSTServiceBrowser &, std::unique_ptr<KSTNetService> service,
                                      bool moreComing) override
    {
        events.append({QStringLiteral("found"), service->name(), moreComing});
        found.push_back(std::move(service));
    }
    void serviceBrowserDidRemoveService(KSTServiceBrowser &, const KSTNetService &service, bool moreComing) override
    {
        events.append({QStringLiteral("removed"), service.name(), moreComing});
    }
    void serviceBrowserDidStopSearch(KSTServiceBrowser &) override { events.append({QStringLiteral("stopped")}); }
    void serviceBrowserDidNotSearch(KSTServiceBrowser &, const KSTError &error) override
    {
        events.append({QStringLiteral("failed"), {}, false, error});
    }

    QStringList kinds() const
    {
        QStringList result;
        for (const Event &event : events)
            result << (event.name.isEmpty() ? event.kind : event.kind + u' ' + event.name);
        return result;
    }
};

// Everything one service reported.
struct ServiceSpies
{
    explicit ServiceSpies(KSTNetService &service)
        : addresses(&service, &KSTNetService::didResolveAddress)
        , failures(&service, &KSTNetService::didNotResolve)
        , stops(&service, &KSTNetService::didStop)
        , txtRecords(&service, &KSTNetService::didUpdateTXTRecordData)
    {
    }
    QSignalSpy addresses, failures, stops, txtRecords;
};

// Lets every report posted so far arrive.
void turn()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

} // namespace

class TestDNSSDCore : public QObject
{
    Q_OBJECT

    FakeDNSSDBackend *backend = nullptr;
    std::unique_ptr<KSTDNSSDCore> core;

    quint64 browse(std::unique_ptr<KSTServiceBrowser> &browser, RecordingBrowserDelegate &delegate,
                   const QString &type = QStringLiteral("_googlecast._tcp."))
    {
        browser = core->createBrowser();
        browser->setDelegate(&delegate);
        browser->searchForServicesOfType(type);
        return backend->browses.last().id;
    }
    void announce(quint64 browseID, const QString &name, const Instance &instance, const QString &domain = "local")
    {
        core->browseDidFindInstance(browseID, KSTDNSSDServiceKey(name, "_googlecast._tcp", domain), instance);
    }
    void withdraw(quint64 browseID, const QString &name, const Instance &instance, const QString &domain = "local")
    {
        core->browseDidRemoveInstance(browseID, KSTDNSSDServiceKey(name, "_googlecast._tcp", domain), instance);
    }

private slots:
    void init()
    {
        auto fake = std::make_unique<FakeDNSSDBackend>();
        backend = fake.get();
        core = std::make_unique<KSTDNSSDCore>(std::move(fake));
    }
    void cleanup() { core.reset(); }

    void oneServiceOverInterfacesAndProtocols()
    {
        RecordingBrowserDelegate delegate;
        std::unique_ptr<KSTServiceBrowser> browser;
        const quint64 id = browse(browser, delegate);
        QCOMPARE(backend->browses.last().type, QStringLiteral("_googlecast._tcp."));
        const QList<Instance> instances{{2, 0}, {2, 1}, {3, 0}, {3, 1}};
        for (const Instance &instance : instances)
            announce(id, QStringLiteral("Test-Cast-1234"), instance);
        announce(id, QStringLiteral("Test-Cast-1234"), instances[0]);
        QVERIFY(delegate.events.isEmpty()); // never from inside the request or the backend's report
        turn();
        QCOMPARE(delegate.kinds(), QStringList({"will", "found Test-Cast-1234"}));
        QCOMPARE(delegate.found.size(), size_t(1));
        QCOMPARE(delegate.found[0]->domain(), QStringLiteral("local."));
        QCOMPARE(delegate.found[0]->type(), QStringLiteral("_googlecast._tcp."));

        for (int i = 0; i < 3; ++i)
            withdraw(id, QStringLiteral("Test-Cast-1234"), instances[i]);
        turn();
        QCOMPARE(delegate.events.size(), 2);
        withdraw(id, QStringLiteral("Test-Cast-1234"), instances[3]);
        withdraw(id, QStringLiteral("Test-Cast-1234"), instances[3]);
        turn();
        QCOMPARE(delegate.kinds().mid(2), QStringList({"removed Test-Cast-1234"}));
    }

    void localAndLocalDotAreOneDomain()
    {
        RecordingBrowserDelegate delegate;
        std::unique_ptr<KSTServiceBrowser> browser;
        const quint64 id = browse(browser, delegate);
        announce(id, QStringLiteral("A"), {2, 0}, QStringLiteral("local"));
        announce(id, QStringLiteral("A"), {3, 0}, QStringLiteral("local."));
        turn();
        QCOMPARE(delegate.kinds(), QStringList({"will", "found A"}));
        for (const QString &domain : {QString(), QStringLiteral("local"), QStringLiteral("local.")}) {
            const auto byName = core->serviceWithName(QStringLiteral("A"), QStringLiteral("_googlecast._tcp"), domain);
            QVERIFY2(byName->isEqual(*delegate.found[0]), qPrintable(domain));
            QCOMPARE(byName->hash(), delegate.found[0]->hash());
        }
        QVERIFY(!core->serviceWithName(QStringLiteral("a"), QStringLiteral("_googlecast._tcp"), {})
                     ->isEqual(*delegate.found[0]));
        withdraw(id, QStringLiteral("A"), {2, 0}, QStringLiteral("local."));
        withdraw(id, QStringLiteral("A"), {3, 0}, QStringLiteral("local"));
        turn();
        QCOMPARE(delegate.kinds().mid(2), QStringList({"removed A"}));
    }

    void reportsOfOneTurnComeTogether()
    {
        RecordingBrowserDelegate delegate;
        std::unique_ptr<KSTServiceBrowser> browser;
        const quint64 id = browse(browser, delegate);
        turn();
        announce(id, QStringLiteral("A"), {2, 0});
        announce(id, QStringLiteral("B"), {2, 0});
        announce(id, QStringLiteral("C"), {2, 0});
        turn();
        QCOMPARE(delegate.kinds().mid(1), QStringList({"found A", "found B", "found C"}));
        QCOMPARE(delegate.events[1].moreComing, true);
        QCOMPARE(delegate.events[2].moreComing, true);
        QCOMPARE(delegate.events[3].moreComing, false);
    }

    void stoppedSearchReportsNothingMore()
    {
        RecordingBrowserDelegate delegate;
        std::unique_ptr<KSTServiceBrowser> browser;
        const quint64 id = browse(browser, delegate);
        announce(id, QStringLiteral("A"), {2, 0});
        browser->stop();
        QVERIFY(!backend->browses.last().running);
        announce(id, QStringLiteral("B"), {2, 0});
        turn();
        QCOMPARE(delegate.kinds(), QStringList({"will", "stopped"}));
        browser->stop();
        turn();
        QCOMPARE(delegate.events.size(), 2);

        // A failing search ends with the failure alone.
        const quint64 again = browse(browser, delegate);
        core->browseDidFail(again, -7);
        turn();
        QCOMPARE(delegate.kinds().mid(2), QStringList({"will", "failed"}));
        QCOMPARE(delegate.events.last().error.domain(), QStringLiteral("Fake"));
        QCOMPARE(delegate.events.last().error.code(), -7);
        QVERIFY(!backend->browses.last().running);
    }

    void serviceMadeByNameResolvesLikeABrowsedOne_data()
    {
        QTest::addColumn<bool>("browsed");
        QTest::newRow("browsed") << true;
        QTest::newRow("by name") << false;
    }
    void serviceMadeByNameResolvesLikeABrowsedOne()
    {
        QFETCH(bool, browsed);
        RecordingBrowserDelegate delegate;
        std::unique_ptr<KSTServiceBrowser> browser;
        const quint64 id = browse(browser, delegate);
        announce(id, QStringLiteral("Living Room"), {2, 0});
        announce(id, QStringLiteral("Living Room"), {3, 0});
        turn();
        std::unique_ptr<KSTNetService> byName =
            core->serviceWithName(QStringLiteral("Living Room"), QStringLiteral("_googlecast._tcp."), {});
        KSTNetService &service = browsed ? *delegate.found[0] : *byName;
        ServiceSpies spies(service);
        service.resolveWithTimeout(10s);
        // One resolver per known instance.
        QCOMPARE(backend->resolutions.size(), 2);
        QCOMPARE(QSet<Instance>({backend->resolutions[0].instance, backend->resolutions[1].instance}),
                 QSet<Instance>({{2, 0}, {3, 0}}));
        QCOMPARE(backend->resolutions[0].key->name(), QStringLiteral("Living Room"));
        QCOMPARE(service.port(), -1);
        core->resolveDidFindAddress(backend->resolutions[0].id, "receiver.local", 8009, QHostAddress("10.77.0.1"));
        core->resolveDidFindAddress(backend->resolutions[1].id, "receiver.local", 8009, QHostAddress("10.77.0.1"));
        QCOMPARE(spies.addresses.size(), 0);
        turn();
        QCOMPARE(spies.addresses.size(), 1); // the same address once
        QCOMPARE(service.hostName(), QStringLiteral("receiver.local"));
        QCOMPARE(service.port(), 8009);
        QCOMPARE(service.addresses(), QList<QHostAddress>({QHostAddress("10.77.0.1")}));
        service.stop();
        QCOMPARE(FakeDNSSDBackend::running(backend->resolutions).size(), 0);
        turn();
        QCOMPARE(spies.stops.size(), 1);
        QCOMPARE(spies.failures.size(), 0);
    }

    void unknownServiceLetsTheDaemonChoose()
    {
        const auto service = core->serviceWithName(QStringLiteral("Kitchen"), QStringLiteral("_airplay._tcp"), {});
        service->resolveWithTimeout(10s);
        QCOMPARE(backend->resolutions.size(), 1);
        QCOMPARE(backend->resolutions[0].instance, Instance());
        QCOMPARE(backend->resolutions[0].key->type(), QStringLiteral("_airplay._tcp."));
    }

    // How each resolution ends: which report comes, and that "stopped" follows only stop() or the daemon's loss.
    void resolutionEnds_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("errorDomain");
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<int>("stops");
        QTest::newRow("stop()") << "stop" << QString() << 0 << 1;
        QTest::newRow("caller's time-out") << "deadline"
                                           << "KSTNetServicesErrorDomain" << -72007 << 0;
        QTest::newRow("daemon's error") << "error"
                                        << "Fake" << -12 << 0;
        QTest::newRow("no daemon") << "unstartable"
                                   << "Fake" << -26 << 0;
        QTest::newRow("daemon lost") << "lost" << QString() << 0 << 1;
    }
    void resolutionEnds()
    {
        QFETCH(QString, ending);
        QFETCH(QString, errorDomain);
        QFETCH(int, errorCode);
        QFETCH(int, stops);
        const auto service = core->serviceWithName(QStringLiteral("A"), QStringLiteral("_airplay._tcp"), {});
        ServiceSpies spies(*service);
        if (ending == "unstartable")
            backend->resolveStartError = -26;
        service->resolveWithTimeout(ending == "deadline" ? 50ms : 10s);
        if (ending == "stop")
            service->stop();
        else if (ending == "error")
            core->resolveDidFail(backend->resolutions[0].id, -12, false);
        else if (ending == "lost")
            core->daemonDidDisconnect();
        QCOMPARE(spies.failures.size() + spies.stops.size(), 0); // always on a later turn
        QTRY_COMPARE(spies.failures.size() + spies.stops.size(), 1);
        if (errorCode != 0) {
            QCOMPARE(spies.failures[0][0].toString(), errorDomain);
            QCOMPARE(spies.failures[0][1].toInt(), errorCode);
        }
        QCOMPARE(FakeDNSSDBackend::running(backend->resolutions).size(), 0);
        // A stop after the end reports nothing, and nothing else comes.
        service->stop();
        QTest::qWait(100);
        QCOMPARE(spies.stops.size(), stops);
        QCOMPARE(spies.failures.size() + spies.stops.size(), 1);
    }

    // A receiver announced over IPv4 and IPv6 is known by its IPv4 address first, whichever family the daemon
    // answers first; one with IPv6 alone is reported once every resolver answered. Steps: the announcement's
    // protocol ("4", "6") and what its resolver answers (an address, or "gave up": the daemon's own time-out), or
    // "+4": the IPv4 announcement comes while the resolution runs.
    void IPv4AddressIsReportedFirst_data()
    {
        QTest::addColumn<QStringList>("announcements");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("firstReported"); // the addresses when the first report arrives
        const QStringList both{"4", "6"};
        QTest::newRow("IPv6 first") << both << QStringList{"6 fe80::1%2", "4 10.0.0.2"}
                                    << QStringList{"10.0.0.2", "fe80::1%2"};
        QTest::newRow("IPv4 first") << both << QStringList{"4 10.0.0.2", "6 fe80::1%2"} << QStringList{"10.0.0.2"};
        QTest::newRow("IPv4 resolver gave up")
            << both << QStringList{"6 fe80::1%2", "4 gave up"} << QStringList{"fe80::1%2"};
        QTest::newRow("IPv4 announced during the resolution")
            << QStringList{"6"} << QStringList{"+4", "6 fe80::1%2", "4 10.0.0.2"}
            << QStringList{"10.0.0.2", "fe80::1%2"};
        QTest::newRow("IPv6 only") << QStringList{"6"} << QStringList{"6 fe80::1%2"} << QStringList{"fe80::1%2"};
    }
    void IPv4AddressIsReportedFirst()
    {
        QFETCH(QStringList, announcements);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, firstReported);
        RecordingBrowserDelegate delegate;
        std::unique_ptr<KSTServiceBrowser> browser;
        const quint64 id = browse(browser, delegate);
        for (const QString &protocol : announcements)
            announce(id, QStringLiteral("Living Room"), {2, protocol.toInt() == 4 ? 0 : 1});
        turn();
        KSTNetService &service = *delegate.found[0];
        ServiceSpies spies(service);
        service.resolveWithTimeout(10s);
        QCOMPARE(backend->resolutions.size(), announcements.size());
        const auto resolverOf = [&](const QString &protocol) {
            const Instance instance{2, protocol.toInt() == 4 ? 0 : 1};
            for (const FakeDNSSDBackend::Request &request : backend->resolutions) {
                if (request.instance == instance && request.running)
                    return request.id;
            }
            return quint64(0);
        };
        QList<QHostAddress> expected;
        for (const QString &address : firstReported)
            expected << QHostAddress(address);
        std::optional<QList<QHostAddress>> atFirstReport;
        for (const QString &step : steps) {
            if (step == "+4") {
                announce(id, QStringLiteral("Living Room"), {2, 0});
                continue;
            }
            const QStringList parts = step.split(u' ');
            const quint64 resolver = resolverOf(parts[0]);
            QVERIFY(resolver != 0);
            if (parts[1] == "gave")
                core->resolveDidFail(resolver, -45, true);
            else
                core->resolveDidFindAddress(resolver, "receiver.local", 8009, QHostAddress(parts[1]));
            turn();
            if (!atFirstReport && !spies.addresses.isEmpty())
                atFirstReport = service.addresses();
        }
        QVERIFY(atFirstReport);
        QCOMPARE(*atFirstReport, expected);
        QCOMPARE(spies.failures.size(), 0);
    }

    void callersTimeOutBinds()
    {
        const auto service = core->serviceWithName(QStringLiteral("A"), QStringLiteral("_airplay._tcp"), {});
        ServiceSpies spies(*service);
        service->resolveWithTimeout(10s);
        // The daemon's own resolver gives up first: it is started again.
        core->resolveDidFail(backend->resolutions[0].id, -45, true);
        QCOMPARE(backend->resolutions.size(), 2);
        QCOMPARE(FakeDNSSDBackend::running(backend->resolutions).size(), 1);
        turn();
        QCOMPARE(spies.failures.size(), 0);
        core->resolveDidFindAddress(backend->resolutions[1].id, "a.local", 7000, QHostAddress("10.0.0.2"));
        turn();
        QCOMPARE(spies.addresses.size(), 1);
        // Reports of a resolver no longer running are ignored.
        core->resolveDidFindAddress(backend->resolutions[0].id, "b.local", 1, QHostAddress("10.0.0.3"));
        QCOMPARE(service->port(), 7000);
    }

    void newResolutionDropsTheLateReportsOfTheLast()
    {
        const auto service = core->serviceWithName(QStringLiteral("A"), QStringLiteral("_airplay._tcp"), {});
        ServiceSpies spies(*service);
        service->resolveWithTimeout(10s);
        core->resolveDidFindAddress(backend->resolutions[0].id, "a.local", 7000, QHostAddress("10.0.0.2"));
        service->stop();
        service->resolveWithTimeout(10s);
        turn();
        QCOMPARE(spies.addresses.size(), 0);
        QCOMPARE(spies.stops.size(), 0);
        QCOMPARE(FakeDNSSDBackend::running(backend->resolutions).size(), 1);
        QVERIFY(service->addresses().isEmpty());
    }

    void identicalTXTRecordsOnce()
    {
        const auto first = core->serviceWithName(QStringLiteral("A"), QStringLiteral("_googlecast._tcp"), {});
        ServiceSpies spies(*first);
        first->setMonitoringTXTRecord(true);
        QCOMPARE(backend->txtQueries.size(), 1);
        const quint64 query = backend->txtQueries[0].id;
        core->txtQueryDidFindRecord(query,
                                    "\x05"
                                    "fn=ab");
        core->txtQueryDidFindRecord(query,
                                    "\x05"
                                    "fn=ab"); // the same record on another interface
        QCOMPARE(spies.txtRecords.size(), 0);
        turn();
        core->txtQueryDidFindRecord(query,
                                    "\x05"
                                    "fn=ab");
        turn();
        QCOMPARE(spies.txtRecords.size(), 1);
        core->txtQueryDidFindRecord(query,
                                    "\x05"
                                    "fn=cd");
        turn();
        QCOMPARE(spies.txtRecords.size(), 2);
        QCOMPARE(spies.txtRecords[1][0].toByteArray(),
                 QByteArray("\x05"
                            "fn=cd"));

        // Another object of the same service shares the query and hears the current record.
        const auto second = core->serviceWithName(QStringLiteral("A"), QStringLiteral("_googlecast._tcp."), "local");
        ServiceSpies secondSpies(*second);
        second->setMonitoringTXTRecord(true);
        QCOMPARE(backend->txtQueries.size(), 1);
        turn();
        QCOMPARE(secondSpies.txtRecords.size(), 1);
        QCOMPARE(secondSpies.txtRecords[0][0].toByteArray(),
                 QByteArray("\x05"
                            "fn=cd"));

        first->setMonitoringTXTRecord(false);
        core->txtQueryDidFindRecord(query,
                                    "\x05"
                                    "fn=ef");
        turn();
        QCOMPARE(spies.txtRecords.size(), 2);
        QCOMPARE(secondSpies.txtRecords.size(), 2);
        second.get()->setMonitoringTXTRecord(false);
        QVERIFY(!backend->txtQueries[0].running);
    }

    void namesPassUnchanged_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("dot") << QStringLiteral("Mr. Smith's TV");
        QTest::newRow("backslash") << QStringLiteral("back\\slash");
        QTest::newRow("escaped dot") << QStringLiteral("a\\.b");
        QTest::newRow("UTF-8") << QStringLiteral("Wohnzimmer – Küche 📺");
    }
    void namesPassUnchanged()
    {
        QFETCH(QString, name);
        RecordingBrowserDelegate delegate;
        std::unique_ptr<KSTServiceBrowser> browser;
        const quint64 id = browse(browser, delegate);
        announce(id, name, {2, 0});
        turn();
        QCOMPARE(delegate.found.size(), size_t(1));
        QCOMPARE(delegate.found[0]->name(), name);
        delegate.found[0]->resolveWithTimeout(10s);
        QCOMPARE(backend->resolutions.last().key->name(), name);
        QCOMPARE(backend->resolutions.last().instance, Instance({2, 0}));
        delegate.found[0]->setMonitoringTXTRecord(true);
        QCOMPARE(backend->txtQueries.last().key->name(), name);
        QVERIFY(core->serviceWithName(name, "_googlecast._tcp", "local")->isEqual(*delegate.found[0]));
        withdraw(id, name, {2, 0});
        turn();
        QCOMPARE(delegate.kinds().last(), QStringLiteral("removed ") + name);
    }

    void daemonLossAndReturn()
    {
        RecordingBrowserDelegate delegate;
        std::unique_ptr<KSTServiceBrowser> browser;
        const quint64 id = browse(browser, delegate);
        announce(id, QStringLiteral("A"), {2, 0});
        turn();
        ServiceSpies spies(*delegate.found[0]);
        delegate.found[0]->resolveWithTimeout(10s);
        QSignalSpy returned(core.get(), &KSTServiceDiscovery::daemonDidReturn);
        core->daemonDidDisconnect();
        turn();
        QCOMPARE(delegate.kinds(), QStringList({"will", "found A", "removed A"}));
        QCOMPARE(spies.stops.size(), 1);
        // The search goes on: the daemon back, the service is found again under the same browse.
        QVERIFY(backend->browses.last().running);
        core->daemonDidConnect();
        QCOMPARE(returned.size(), 0);
        turn();
        QCOMPARE(returned.size(), 1);
        announce(id, QStringLiteral("A"), {2, 0});
        turn();
        QCOMPARE(delegate.kinds().last(), QStringLiteral("found A"));
    }

    void objectsOutliveTheirRequests()
    {
        RecordingBrowserDelegate delegate;
        std::unique_ptr<KSTServiceBrowser> browser;
        const quint64 id = browse(browser, delegate);
        announce(id, QStringLiteral("A"), {2, 0});
        browser.reset();
        QVERIFY(!backend->browses.last().running);
        auto service = core->serviceWithName(QStringLiteral("A"), QStringLiteral("_airplay._tcp"), {});
        service->resolveWithTimeout(10s);
        service->setMonitoringTXTRecord(true);
        core->resolveDidFindAddress(backend->resolutions[0].id, "a.local", 7000, QHostAddress("10.0.0.2"));
        core->txtQueryDidFindRecord(backend->txtQueries[0].id,
                                    "\x03"
                                    "a=b");
        service.reset();
        QCOMPARE(FakeDNSSDBackend::running(backend->resolutions).size(), 0);
        QCOMPARE(FakeDNSSDBackend::running(backend->txtQueries).size(), 0);
        turn();
        QVERIFY(delegate.found.empty());
        // Reports for requests that ended are ignored.
        core->resolveDidFindAddress(backend->resolutions[0].id, "a.local", 7000, QHostAddress("10.0.0.2"));
        core->browseDidFindInstance(id, KSTDNSSDServiceKey("B", "_googlecast._tcp", "local"), {2, 0});
        turn();
    }
};

QTEST_GUILESS_MAIN(TestDNSSDCore)
#include "tst_dnssd_core.moc"
