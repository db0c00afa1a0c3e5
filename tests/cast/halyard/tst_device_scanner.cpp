// The receiver scanner: DNS-SD finds and removals through a scripted browser, the SSDP search datagram and
// replies on loopback, and the description rules against a real HTTP server on 127.0.0.1.

#include "cast/halyard/HYDeviceScanner.h"

#include "../support/fake_net_service.h"

#include <QNetworkDatagram>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

using namespace std::chrono_literals;

namespace {

// The SCPDURL that loopbackOptions puts in options.description.castServiceSCPDURL: descriptions
// whose service list holds it give a device, and the /absent variant, which lacks it, gives none.
const QString kMarker = QStringLiteral("urn:test:cast-receiver-scpd");
// Passed as ssdp.userAgent; searchDatagramIsByteExact expects it in the USER-AGENT line with "/1"
// appended.
const QString kUserAgent = QStringLiteral("KestroTest/2.0 (Linux 6.1.0) Halyard");

// A browser whose reports the test makes; services made by name are fake ones.
class ScriptedBrowser final : public HYServiceBrowser
{
public:
    // Counts searchForServicesOfType calls, so tests can check that startScan while already
    // scanning does not browse again and that a restart after failed() does.
    int searches = 0;
    int stops = 0;
    QString searchedType;
    // Starts as "unset" rather than empty, so a test can tell an empty domain passed by the
    // scanner apart from no search at all.
    QString searchedDomain = QStringLiteral("unset");

    void searchForServicesOfType(const QString &type, const QString &domain) override
    {
        ++searches;
        searchedType = type;
        searchedDomain = domain;
    }
    void stop() override { ++stops; }
    // The type argument is ignored; the returned fake carries only the given name and domain.
    std::unique_ptr<HYNetService> serviceWithName(const QString &name, const QString &, const QString &domain) override
    {
        auto service = std::make_unique<FakeNetService>();
        service->serviceName = name;
        service->serviceDomain = domain;
        return service;
    }

    // Hands a new FakeNetService to the delegate as a find, moving ownership; the domain defaults
    // to "local" without a trailing dot.
    void found(const QString &name, bool moreComing = false, const QString &domain = QStringLiteral("local"))
    {
        auto service = std::make_unique<FakeNetService>();
        service->serviceName = name;
        service->serviceDomain = domain;
        delegate()->serviceBrowserDidFindService(*this, std::move(service), moreComing);
    }
    // The service lives on the stack and is a different object from the one found, so a matching
    // removal shows that the scanner matches by the service's fields, not by identity.
    void removed(const QString &name)
    {
        FakeNetService service;
        service.serviceName = name;
        service.serviceDomain = QStringLiteral("local");
        delegate()->serviceBrowserDidRemoveService(*this, service, false);
    }
    // Reports a failed search with domain "Avahi" and code -1; tests expect this to stop the scan
    // and reach the delegate's error callback once.
    void failed() { delegate()->serviceBrowserDidNotSearch(*this, HYError{QStringLiteral("Avahi"), -1, {}, {}}); }
};

// A snapshot of the device's service name, type and domain at the time it was reported, plus the
// moreComing flag given with it.
struct Discovery
{
    QString name;
    QString type;
    QString domain;
    bool moreComing = false;
};

// Records every delegate callback in arrival order; discovered and disappeared keep the shared
// pointers, so tests can compare device identity.
class ScannerRecorder final : public QObject, public HYDeviceScannerDelegate
{
public:
    QList<Discovery> discoveries;
    QList<std::shared_ptr<HYDevice>> discovered;
    QList<std::shared_ptr<HYDevice>> disappeared;
    int failures = 0;

    void deviceScannerDidDiscoverDevice(HYDeviceScanner *, const std::shared_ptr<HYDevice> &device,
                                        bool moreComing) override
    {
        // Assumes every reported device has a non-null net service, whether it came from DNS-SD or
        // from SSDP.
        const HYNetService *service = device->netService();
        discoveries.append({service->name(), service->type(), service->domain(), moreComing});
        discovered.append(device);
    }
    void deviceScannerDeviceDidDisappear(HYDeviceScanner *, const std::shared_ptr<HYDevice> &device) override
    {
        // Receives nullptr as well when a never-seen name is removed, as dnssdFindsAndRemovals
        // shows.
        disappeared.append(device);
    }
    void deviceScannerDidStopScanningWithError(HYDeviceScanner *, const HYError &) override { ++failures; }
};

// Answers every search on 127.0.0.1 with the replies set.
struct Responder
{
    // Bound to an ephemeral loopback port that loopbackOptions uses as the scanner's SSDP target,
    // in place of the multicast group.
    QUdpSocket socket;
    QList<QByteArray> searches;
    QList<QByteArray> replies;
    // The source port of the latest search; repliesAfterTheWindowAreIgnored sends a late reply
    // straight to it.
    quint16 lastSearchPort = 0;

    Responder()
    {
        // Port 0 lets the system pick a free port, which localPort() then reports.
        socket.bind(QHostAddress::LocalHost, 0);
        // Drains every pending datagram on each readyRead, and answers each search with all of the
        // set replies, in list order, sent back to the search's source address and port.
        QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [this] {
            while (socket.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = socket.receiveDatagram();
                searches.append(datagram.data());
                lastSearchPort = quint16(datagram.senderPort());
                for (const QByteArray &reply : std::as_const(replies))
                    socket.writeDatagram(reply, datagram.senderAddress(), quint16(datagram.senderPort()));
            }
        });
    }

    // A minimal SSDP search reply carrying the given LOCATION; the final empty line ends the
    // header block.
    static QByteArray reply(const QString &location)
    {
        return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: " + location.toUtf8()
            + "\r\nST: urn:dial-multiscreen-org:service:dial:1\r\n\r\n";
    }
};

// Builds a device description whose service list has one service per URL, in order; nullopt leaves
// out friendlyName, and defaultNamespace adds the device namespace to root. Text is inserted
// without escaping, so rows can place raw bytes or an entity reference such as "&name;".
QByteArray description(const QStringList &scpdURLs, const std::optional<QByteArray> &friendlyName,
                       bool defaultNamespace = false)
{
    // This declaration plus its newline is 22 bytes, which is what the /entity variant strips with
    // mid(22).
    QByteArray xml = "<?xml version=\"1.0\"?>\n<root";
    if (defaultNamespace)
        xml += " xmlns=\"urn:schemas-upnp-org:device-1-0\"";
    xml += "><specVersion><major>1</major><minor>0</minor></specVersion><device>"
           "<deviceType>urn:dial-multiscreen-org:device:dial:1</deviceType>";
    if (friendlyName)
        xml += "<friendlyName>" + *friendlyName + "</friendlyName>";
    xml += "<serviceList>";
    for (const QString &url : scpdURLs)
        xml += "<service><serviceType>urn:x</serviceType><SCPDURL>" + url.toUtf8() + "</SCPDURL></service>";
    return xml + "</serviceList></device></root>\n";
}

// A small HTTP/1.1 server for device descriptions: each path a variant; every connection closes after its
// answer. Paths starting "/hold" are answered only on release().
struct DescriptionServer
{
    // Listens on the given address and a port picked by the system; url() reports both.
    QTcpServer server;
    // The path of each complete request, in arrival order; tests compare it to check which
    // locations were fetched and how often.
    QStringList requests;
    // open counts connections still connected and closed counts disconnects; fetchesAreBounded
    // reads open to measure concurrency, and the other tests wait on closed for a finished fetch.
    int open = 0;
    int closed = 0;
    // Sockets whose "/hold" requests wait for release(); QPointer turns to null once a socket is
    // deleted after its disconnect, so release() skips it.
    QList<QPointer<QTcpSocket>> held;

    explicit DescriptionServer(const QHostAddress &address = QHostAddress::LocalHost)
    {
        server.listen(address);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            // Drains all pending connections, since one newConnection signal may stand for
            // several.
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                ++open;
                // Using the socket as the context ties the lambda's life to the socket;
                // deleteLater defers the deletion until control returns to the event loop.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                    --open;
                    ++closed;
                    socket->deleteLater();
                });
                // One buffer per connection, shared by value with the lambda, gathers chunks of a
                // request that arrives over several reads.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    // Acts only once the blank line after the headers has arrived; any request
                    // body is ignored.
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    // The path is the second space-separated token of the request line, e.g. "GET
                    // /first HTTP/1.1" gives "/first"; a malformed line gives an empty path, which
                    // falls to the final 404 branch.
                    const QByteArray path = buffer->split(' ').value(1);
                    // Clearing lets a later request on the same connection be parsed from scratch.
                    buffer->clear();
                    requests.append(QString::fromLatin1(path));
                    answer(socket, path);
                });
            }
        });
    }

    QString url(const QString &path) const
    {
        return QStringLiteral("http://%1:%2%3")
            .arg(server.serverAddress().toString())
            .arg(server.serverPort())
            .arg(path);
    }

    // Writes the status line with the placeholder reason "X", a Content-Length from the body,
    // Connection: close, any extra headers (each ending in CRLF), the blank line and the body.
    // disconnectFromHost then closes once the pending data is written, which is what bumps closed.
    static void send(QTcpSocket *socket, int status, const QByteArray &body, const QByteArray &extra = {})
    {
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: text/xml\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n" + body);
        socket->disconnectFromHost();
    }

    // Each path is one variant; descriptions_data lists the name that each is expected to yield,
    // or none.
    void answer(QTcpSocket *socket, const QByteArray &path)
    {
        const QByteArray living = description({kMarker}, QByteArray("Living Room"));
        // A prefix test, so that paths with a query such as "/hold?5" match too; these get no
        // answer until release().
        if (path.startsWith("/hold")) {
            held.append(socket);
        } else if (path == "/first") {
            send(socket, 200, living);
        } else if (path == "/second") {
            // The marker as the second SCPDURL, so the scanner must look past the first service.
            send(socket, 200, description({"/dial.xml", kMarker}, QByteArray("Kitchen")));
        } else if (path == "/twice") {
            send(socket, 200, description({kMarker, kMarker}, QByteArray("Twice")));
        } else if (path == "/absent") {
            // Two services, neither with the marker; the fetch happens but no device is expected.
            send(socket, 200, description({"/dial.xml", "/other.xml"}, QByteArray("Television")));
        } else if (path == "/noname") {
            send(socket, 200, description({kMarker}, std::nullopt));
        } else if (path == "/namespace") {
            send(socket, 200, description({kMarker}, QByteArray("Bedroom"), true));
        } else if (path == "/padded") {
            // Leading and trailing blanks and a newline; the expected name is "Study" after
            // trimming.
            send(socket, 200, description({kMarker}, QByteArray("  Study \n")));
        } else if (path == "/emptyname") {
            // Only blanks, which are empty once trimmed; no device is expected.
            send(socket, 200, description({kMarker}, QByteArray("   ")));
        } else if (path == "/name63") {
            // 63 bytes is accepted, while the 64-byte variant below is rejected: that boundary is
            // the length limit the tests pin down.
            send(socket, 200, description({kMarker}, QByteArray(63, 'n')));
        } else if (path == "/name64") {
            send(socket, 200, description({kMarker}, QByteArray(64, 'n')));
        } else if (path == "/latin1") {
            // The single byte 0xE9 is not valid UTF-8 on its own, so this name is expected to be
            // rejected.
            send(socket, 200, description({kMarker}, QByteArray("Caf\xe9")));
        } else if (path == "/entity") {
            // Puts a DOCTYPE with an external entity ahead of the description, and drops the
            // description's own 22-byte XML declaration so the document still has exactly one; the
            // expected name is the literal "&name;".
            send(socket, 200,
                 "<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY name SYSTEM \"file:///etc/hostname\">]>"
                     + description({kMarker}, QByteArray("&name;")).mid(22));
        } else if (path == "/status404") {
            // A valid body behind a 404 status must still give no device.
            send(socket, 404, living);
        } else if (path == "/redirect") {
            // A redirect with an empty body; the test expects one request only, so the Location is
            // not followed.
            send(socket, 302, {}, "Location: /first\r\n");
        } else if (path == "/big") {
            // The description followed by a comment of 1,048,576 'x' bytes, so the body is over 1
            // MiB; no device is expected.
            send(socket, 200, living + "<!--" + QByteArray(1024 * 1024, 'x') + "-->");
        } else if (path == "/slow") {
            // Headers and half of the body now, the rest never.
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(living.size()) + "\r\n\r\n"
                          + living.left(living.size() / 2));
        } else {
            // Any other path gets an empty 404.
            send(socket, 404, {});
        }
    }

    // Answers every held socket with a valid "Held" description; std::exchange empties held before
    // the loop, and null pointers (sockets already gone) are skipped.
    void release()
    {
        for (const QPointer<QTcpSocket> &socket : std::exchange(held, {})) {
            if (socket)
                send(socket, 200, description({kMarker}, QByteArray("Held")));
        }
    }
};

HYDeviceScannerOptions loopbackOptions(const Responder &responder)
{
    HYDeviceScannerOptions options;
    options.ssdp.target = QHostAddress::LocalHost;
    options.ssdp.targetPort = responder.socket.localPort();
    options.ssdp.sourceAddresses = QList<QHostAddress>{QHostAddress::LocalHost};
    options.ssdp.userAgent = kUserAgent;
    options.description.castServiceSCPDURL = kMarker;
    return options;
}

// The scanner owns the browser; browser is a raw view of it, valid only while scanner lives.
// recorder is declared first, so it is destroyed last and the delegate outlives the scanner.
struct Scanner
{
    ScannerRecorder recorder;
    ScriptedBrowser *browser;
    std::unique_ptr<HYDeviceScanner> scanner;

    explicit Scanner(HYDeviceScannerOptions options)
    {
        auto owned = std::make_unique<ScriptedBrowser>();
        browser = owned.get();
        scanner = std::make_unique<HYDeviceScanner>(std::move(owned), std::move(options));
        // Nothing is browsed or sent until startScan().
        scanner->setDelegate(&recorder);
    }
};

} // namespace

class TestDeviceScanner : public QObject
{
    Q_OBJECT

private slots:
    void searchDatagramIsByteExact();
    void defaultUserAgentNamesLinux();
    void noSearchWithoutTheMarker();
    void dnssdFindsAndRemovals();
    void browseFailureStopsScanningUntilStartedAgain();

    void replies_data();
    void replies();
    void otherDatagramsAreIgnored();
    void repliesAfterTheWindowAreIgnored();

    void locations_data();
    void locations();
    void descriptions_data();
    void descriptions();
    void ssdpFindEqualToDnssdFindIsOneDevice();
    void repeatedLocationIsFetchedOnce();
    void fetchesAreBounded();
};

// Expects the HOST line to keep the multicast group and port even though the datagram goes to
// loopback, the user agent to gain "/1", and the header block to end with one more CRLF after the
// blank line.
void TestDeviceScanner::searchDatagramIsByteExact()
{
    const QByteArray expected = "M-SEARCH * HTTP/1.1\r\n"
                                "HOST: 239.255.255.250:1900\r\n"
                                "MAN: \"ssdp:discover\"\r\n"
                                "ST: urn:dial-multiscreen-org:service:dial:1\r\n"
                                "MX: 3\r\n"
                                "USER-AGENT: KestroTest/2.0 (Linux 6.1.0) Halyard/1\r\n"
                                "\r\n"
                                "\r\n";
    Responder responder;
    Scanner fixture(loopbackOptions(responder));
    fixture.scanner->startScan();
    QVERIFY(fixture.scanner->isScanning());
    QCOMPARE(fixture.browser->searchedType, "_googlecast._tcp.");
    QCOMPARE(fixture.browser->searchedDomain, QString());
    // The datagram arrives through the event loop, so this waits rather than checking at once.
    QTRY_COMPARE(responder.searches.size(), 1);
    QCOMPARE(responder.searches.first(), expected);

    // Already scanning: no second search.
    fixture.scanner->startScan();
    QCOMPARE(fixture.browser->searches, 1);
    // Leaves 100 ms for a stray second datagram to show up before asserting that there is still
    // only one.
    QTest::qWait(100);
    QCOMPARE(responder.searches.size(), 1);
}

void TestDeviceScanner::defaultUserAgentNamesLinux()
{
    // Checks the format: application name, "/", then " (Linux <kernel version>) " and a trailing
    // ") Halyard".
    const QString agent = HYSSDPSearchClient::defaultUserAgent();
    QVERIFY2(agent.startsWith(QCoreApplication::applicationName() + "/"), qPrintable(agent));
    QVERIFY2(agent.contains(QStringLiteral(" (Linux ") + QSysInfo::kernelVersion() + ") "), qPrintable(agent));
    QVERIFY(agent.endsWith(QStringLiteral(") Halyard")));
}

// With the marker cleared, the DNS-SD browse still starts, but no SSDP search is seen within 200
// ms.
void TestDeviceScanner::noSearchWithoutTheMarker()
{
    Responder responder;
    HYDeviceScannerOptions options = loopbackOptions(responder);
    options.description.castServiceSCPDURL.clear();
    Scanner fixture(options);
    fixture.scanner->startScan();
    QCOMPARE(fixture.browser->searches, 1);
    QTest::qWait(200);
    QCOMPARE(responder.searches.size(), 0);
}

void TestDeviceScanner::dnssdFindsAndRemovals()
{
    Responder responder;
    Scanner fixture(loopbackOptions(responder));
    fixture.scanner->startScan();
    ScriptedBrowser &browser = *fixture.browser;
    ScannerRecorder &recorder = fixture.recorder;

    // The same name found twice gives one discovery, which keeps the first report's moreComing of
    // true; Chromecast-2 then gives the second discovery, with false.
    browser.found(QStringLiteral("Chromecast-1"), true);
    browser.found(QStringLiteral("Chromecast-1"), false);
    browser.found(QStringLiteral("Chromecast-2"), false);
    QCOMPARE(recorder.discoveries.size(), 2);
    QCOMPARE(recorder.discoveries[0].name, "Chromecast-1");
    QVERIFY(recorder.discoveries[0].moreComing);
    QVERIFY(!recorder.discoveries[1].moreComing);
    QCOMPARE(fixture.scanner->devices().size(), 2);

    // Removal matched by name reports the very shared pointer first discovered.
    browser.removed(QStringLiteral("Chromecast-1"));
    QCOMPARE(recorder.disappeared.size(), 1);
    QCOMPARE(recorder.disappeared[0], recorder.discovered[0]);
    // A name never found still triggers the disappear callback, with a null device, and leaves the
    // device count alone.
    browser.removed(QStringLiteral("Never-seen"));
    QCOMPARE(recorder.disappeared.size(), 2);
    QCOMPARE(recorder.disappeared[1], nullptr);
    QCOMPARE(fixture.scanner->devices().size(), 1);

    // Gone and back: a new device.
    browser.found(QStringLiteral("Chromecast-1"));
    // A name found again after its removal gives a fresh device object, not the old one.
    QCOMPARE(recorder.discoveries.size(), 3);
    QVERIFY(recorder.discovered[2] != recorder.discovered[0]);
}

// One failure gives one error callback and ends scanning; startScan then browses again and sends a
// second SSDP search.
void TestDeviceScanner::browseFailureStopsScanningUntilStartedAgain()
{
    Responder responder;
    Scanner fixture(loopbackOptions(responder));
    fixture.scanner->startScan();
    QTRY_COMPARE(responder.searches.size(), 1);
    fixture.browser->failed();
    QCOMPARE(fixture.recorder.failures, 1);
    QVERIFY(!fixture.scanner->isScanning());
    fixture.scanner->startScan();
    QCOMPARE(fixture.browser->searches, 2);
    QTRY_COMPARE(responder.searches.size(), 2);
}

// Rows for locationOfReply: a null location means the datagram is not taken as a reply. Header
// names match case-insensitively, blanks around the value are trimmed and bare LF line ends are
// accepted; the status must be exactly "HTTP/1.1 200".
void TestDeviceScanner::replies_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("location"); // null: not a reply we use
    QTest::newRow("reply") << QByteArray("HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.5:8008/dd.xml\r\n\r\n")
                           << "http://10.0.0.5:8008/dd.xml";
    QTest::newRow("header case and blanks")
        << QByteArray("HTTP/1.1 200 OK\r\nSt: x\r\nlocation:   http://a/b  \r\n\r\n") << "http://a/b";
    QTest::newRow("bare LF") << QByteArray("HTTP/1.1 200 OK\nLocation: http://a/c\n\n") << "http://a/c";
    QTest::newRow("status only") << QByteArray("HTTP/1.1 200\r\nLOCATION: http://a/d\r\n\r\n") << "http://a/d";
    QTest::newRow("not found") << QByteArray("HTTP/1.1 404 Not Found\r\nLOCATION: http://a/b\r\n\r\n") << QString();
    QTest::newRow("2000") << QByteArray("HTTP/1.1 2000 OK\r\nLOCATION: http://a/b\r\n\r\n") << QString();
    QTest::newRow("HTTP/1.0") << QByteArray("HTTP/1.0 200 OK\r\nLOCATION: http://a/b\r\n\r\n") << QString();
    QTest::newRow("notify") << QByteArray("NOTIFY * HTTP/1.1\r\nLOCATION: http://a/b\r\nNTS: ssdp:alive\r\n\r\n")
                            << QString();
    // The search request itself, as another host would send it, must not be taken as a reply.
    QTest::newRow("search of another host") << HYSSDPSearchClient::searchRequest("ssdp:all", "x") << QString();
    QTest::newRow("no location") << QByteArray("HTTP/1.1 200 OK\r\nST: x\r\n\r\n") << QString();
    QTest::newRow("empty location") << QByteArray("HTTP/1.1 200 OK\r\nLOCATION:\r\n\r\n") << QString();
    QTest::newRow("location-ish header") << QByteArray("HTTP/1.1 200 OK\r\nLOCATIONS: http://a/b\r\n\r\n") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestDeviceScanner::replies()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, location);
    const std::optional<QString> parsed = HYSSDPSearchClient::locationOfReply(datagram);
    // has_value must agree with the row's nullness, and the value must match exactly.
    QCOMPARE(parsed.has_value(), !location.isNull());
    QCOMPARE(parsed.value_or(QString()), location);
}

void TestDeviceScanner::otherDatagramsAreIgnored()
{
    DescriptionServer server;
    Responder responder;
    QByteArray oversized = Responder::reply(server.url("/second"));
    // Inserting before the last two bytes (the final CRLF) adds an X-PAD header of
    // kMaximumReplySize bytes ahead of the blank line, so this reply exceeds the limit while
    // staying well formed.
    oversized.insert(oversized.size() - 2, "X-PAD: " + QByteArray(HYSSDPSearchClient::kMaximumReplySize, 'p') + "\r\n");
    // An oversized reply, a NOTIFY and a valid reply in that order: only /first may be fetched and
    // reported.
    responder.replies = {oversized, "NOTIFY * HTTP/1.1\r\nLOCATION: " + server.url("/twice").toUtf8() + "\r\n\r\n",
                         Responder::reply(server.url("/first"))};
    Scanner fixture(loopbackOptions(responder));
    fixture.scanner->startScan();
    QTRY_COMPARE(fixture.recorder.discoveries.size(), 1);
    QCOMPARE(fixture.recorder.discoveries[0].name, "Living Room");
    QCOMPARE(server.requests, QStringList{"/first"});
}

void TestDeviceScanner::repliesAfterTheWindowAreIgnored()
{
    DescriptionServer server;
    Responder responder;
    HYDeviceScannerOptions options = loopbackOptions(responder);
    // A 200 ms reply window; the wait of 400 ms below makes sure it has passed.
    options.ssdp.replyWindow = 200ms;
    Scanner fixture(options);
    fixture.scanner->startScan();
    QTRY_COMPARE(responder.searches.size(), 1);
    QTest::qWait(400);
    // Past the window the search's socket is closed: a late reply reaches nobody.
    responder.socket.writeDatagram(Responder::reply(server.url("/first")), QHostAddress::LocalHost,
                                   responder.lastSearchPort);
    QTest::qWait(200);
    QCOMPARE(fixture.recorder.discoveries.size(), 0);
    QCOMPARE(server.requests.size(), 0);
    // A new scan searches again and reads replies again.
    responder.replies = {Responder::reply(server.url("/first"))};
    // Stops the scan through a browse failure, since startScan during a scan does nothing; the
    // restart then opens a new window.
    fixture.browser->failed();
    fixture.scanner->startScan();
    QTRY_COMPARE(fixture.recorder.discoveries.size(), 1);
}

// Rows for descriptionURL: only a plain http URL whose numeric IPv4 host equals the reply's source
// is accepted, an IPv4-mapped source included, with the default or any nonzero port. Other hosts,
// names, https, file, IPv6, user info, port 0 and malformed URLs are rejected.
void TestDeviceScanner::locations_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("fetched");
    QTest::newRow("plain http on the source") << "http://192.168.1.20:8008/ssdp/device-desc.xml"
                                              << "192.168.1.20" << true;
    QTest::newRow("default port") << "http://192.168.1.20/dd.xml"
                                  << "192.168.1.20" << true;
    QTest::newRow("IPv4-mapped source") << "http://192.168.1.20:8008/dd.xml"
                                        << "::ffff:192.168.1.20" << true;
    QTest::newRow("another host") << "http://192.168.1.21:8008/dd.xml"
                                  << "192.168.1.20" << false;
    QTest::newRow("this machine") << "http://127.0.0.1:631/"
                                  << "192.168.1.20" << false;
    QTest::newRow("https") << "https://192.168.1.20:8443/dd.xml"
                           << "192.168.1.20" << false;
    QTest::newRow("file") << "file:///etc/passwd"
                          << "192.168.1.20" << false;
    QTest::newRow("host name") << "http://tv.local:8008/dd.xml"
                               << "192.168.1.20" << false;
    // The cast receiver's marker is an address on the internet: it is only ever compared, never fetched.
    QTest::newRow("the cast receiver marker") << "http://www.google.com/cast"
                                              << "192.168.1.20" << false;
    QTest::newRow("IPv6 literal") << "http://[fe80::1]:8008/dd.xml"
                                  << "fe80::1" << false;
    QTest::newRow("user info") << "http://user:pw@192.168.1.20:8008/dd.xml"
                               << "192.168.1.20" << false;
    QTest::newRow("port 0") << "http://192.168.1.20:0/dd.xml"
                            << "192.168.1.20" << false;
    QTest::newRow("not a URL") << "http://192.168.1.20:8008/dd xml"
                               << "192.168.1.20" << false;
}

void TestDeviceScanner::locations()
{
    QFETCH(QString, location);
    QFETCH(QString, source);
    QFETCH(bool, fetched);
    // Only whether a URL is produced is checked, not its value.
    QCOMPARE(HYDeviceDescriptionFetcher::descriptionURL(location, QHostAddress(source)).has_value(), fetched);
}

void TestDeviceScanner::descriptions_data()
{
    // Ports are known only once the servers listen, so rows use placeholders that descriptions
    // substitutes.
    QTest::addColumn<QString>("location"); // %1: the server's port, %2: the port of the one on 127.0.0.2
    QTest::addColumn<QString>("name");     // null: nothing found
    QTest::addColumn<bool>("requested");   // whether the description server sees the request

    QTest::newRow("marker first") << "http://127.0.0.1:%1/first"
                                  << "Living Room" << true;
    QTest::newRow("marker second") << "http://127.0.0.1:%1/second"
                                   << "Kitchen" << true;
    QTest::newRow("marker twice") << "http://127.0.0.1:%1/twice"
                                  << "Twice" << true;
    QTest::newRow("default namespace") << "http://127.0.0.1:%1/namespace"
                                       << "Bedroom" << true;
    QTest::newRow("name trimmed") << "http://127.0.0.1:%1/padded"
                                  << "Study" << true;
    QTest::newRow("name of 63 bytes") << "http://127.0.0.1:%1/name63" << QString(63, 'n') << true;
    QTest::newRow("marker absent") << "http://127.0.0.1:%1/absent" << QString() << true;
    QTest::newRow("no friendlyName") << "http://127.0.0.1:%1/noname" << QString() << true;
    QTest::newRow("name empty") << "http://127.0.0.1:%1/emptyname" << QString() << true;
    QTest::newRow("name of 64 bytes") << "http://127.0.0.1:%1/name64" << QString() << true;
    QTest::newRow("name not UTF-8") << "http://127.0.0.1:%1/latin1" << QString() << true;
    // Left as it stands, never expanded.
    QTest::newRow("external entity") << "http://127.0.0.1:%1/entity"
                                     << "&name;" << true;
    QTest::newRow("status 404") << "http://127.0.0.1:%1/status404" << QString() << true;
    QTest::newRow("redirect") << "http://127.0.0.1:%1/redirect" << QString() << true;
    QTest::newRow("body of 1 MB") << "http://127.0.0.1:%1/big" << QString() << true;
    QTest::newRow("body too slow") << "http://127.0.0.1:%1/slow" << QString() << true;
    QTest::newRow("LOCATION on 127.0.0.2") << "http://127.0.0.2:%2/first" << QString() << false;
    QTest::newRow("host name") << "http://localhost:%1/first" << QString() << false;
    QTest::newRow("https") << "https://127.0.0.1:%1/first" << QString() << false;
}

// Each row gets fresh servers and a Responder whose single reply carries the row's location with
// both ports substituted.
void TestDeviceScanner::descriptions()
{
    QFETCH(QString, location);
    QFETCH(QString, name);
    QFETCH(bool, requested);
    DescriptionServer server;
    DescriptionServer elsewhere(QHostAddress(QStringLiteral("127.0.0.2")));
    QVERIFY(elsewhere.server.isListening());
    Responder responder;
    responder.replies = {
        Responder::reply(QString(location)
                             .replace(QLatin1String("%1"), QString::number(server.server.serverPort()))
                             .replace(QLatin1String("%2"), QString::number(elsewhere.server.serverPort())))};
    HYDeviceScannerOptions options = loopbackOptions(responder);
    // The one row that waits for the fetch's time-out.
    if (location.endsWith(QLatin1String("/slow")))
        options.description.timeout = 300ms;
    Scanner fixture(options);
    fixture.scanner->startScan();
    QTRY_COMPARE(responder.searches.size(), 1);

    // A requested row waits for the connection to close, which proves the fetch ended, and then
    // checks there was exactly one request.
    if (requested) {
        QTRY_COMPARE(server.closed, 1);
        QCOMPARE(server.requests.size(), 1);
    }
    if (!name.isNull())
        QTRY_COMPARE(fixture.recorder.discoveries.size(), 1);
    // Let anything still on its way arrive.
    QTest::qWait(200);
    // Checked after the wait, so a late duplicate fetch or a fetch of a rejected location would be
    // caught.
    QCOMPARE(server.requests.size(), requested ? 1 : 0);
    QCOMPARE(elsewhere.requests.size(), 0);
    if (name.isNull()) {
        QCOMPARE(fixture.recorder.discoveries.size(), 0);
        return;
    }
    QCOMPARE(fixture.recorder.discoveries.size(), 1);
    const Discovery &found = fixture.recorder.discoveries.first();
    QCOMPARE(found.name, name);
    // SSDP-found devices are reported under the same service type the browse uses, and under
    // domain "local." with its trailing dot.
    QCOMPARE(found.type, "_googlecast._tcp.");
    QCOMPARE(found.domain, "local.");
    QVERIFY(!found.moreComing);
}

// A DNS-SD find named "Living Room" in "local" and an SSDP description with the same name in
// "local." must count as one device and one discovery.
void TestDeviceScanner::ssdpFindEqualToDnssdFindIsOneDevice()
{
    DescriptionServer server;
    Responder responder;
    responder.replies = {Responder::reply(server.url("/first"))};
    Scanner fixture(loopbackOptions(responder));
    fixture.scanner->startScan();
    // Avahi says "local", the SSDP path makes "local.".
    fixture.browser->found(QStringLiteral("Living Room"), false, QStringLiteral("local"));
    QTRY_COMPARE(server.closed, 1);
    QTest::qWait(200);
    QCOMPARE(fixture.recorder.discoveries.size(), 1);
    QCOMPARE(fixture.scanner->devices().size(), 1);
}

void TestDeviceScanner::repeatedLocationIsFetchedOnce()
{
    DescriptionServer server;
    Responder responder;
    const QByteArray reply = Responder::reply(server.url("/absent"));
    // Three identical replies to one search; the first fetch is waited out, and the 200 ms pause
    // shows that no further fetch follows.
    responder.replies = {reply, reply, reply};
    Scanner fixture(loopbackOptions(responder));
    fixture.scanner->startScan();
    QTRY_COMPARE(server.closed, 1);
    QTest::qWait(200);
    QCOMPARE(server.requests, QStringList{"/absent"});

    // A new scan may fetch it again.
    fixture.browser->failed();
    fixture.scanner->startScan();
    QTRY_COMPARE(server.closed, 2);
    QCOMPARE(server.requests.size(), 2);
}

void TestDeviceScanner::fetchesAreBounded()
{
    // Two servers, so that the HTTP client's own per-host limit does not hide ours.
    DescriptionServer first;
    DescriptionServer second;
    Responder responder;
    // 70 held locations; odd indexes go to the second server, so each server gets 35.
    for (int index = 0; index < 70; ++index) {
        const DescriptionServer &server = index % 2 ? second : first;
        responder.replies.append(Responder::reply(server.url(QStringLiteral("/hold?%1").arg(index))));
    }
    HYDeviceScannerOptions options = loopbackOptions(responder);
    // Held requests wait through several rounds, so the fetch time-out must outlast the test.
    options.description.timeout = 60s; // held answers must not run out
    Scanner fixture(options);
    fixture.scanner->startScan();
    // Nothing is answered yet, so nothing closes: exactly the limit is open.
    QTRY_COMPARE(first.open + second.open, 8);
    QTest::qWait(200);
    QCOMPARE(first.open + second.open, 8);
    // Each round answers all held requests, then waits until at least one new request arrives,
    // until 64 have been seen.
    while (first.requests.size() + second.requests.size() < 64) {
        const int served = int(first.requests.size() + second.requests.size());
        first.release();
        second.release();
        QTRY_VERIFY(first.requests.size() + second.requests.size() > served);
    }
    // The last release answers the final batch; the total staying at 64 after 200 ms shows that 6
    // of the 70 locations are never fetched.
    first.release();
    second.release();
    QTest::qWait(200);
    QCOMPARE(first.requests.size() + second.requests.size(), 64);
    // One device for the one name, however many descriptions gave it.
    QTRY_COMPARE(fixture.recorder.discoveries.size(), 1);
}

QTEST_MAIN(TestDeviceScanner)
#include "tst_device_scanner.moc"
