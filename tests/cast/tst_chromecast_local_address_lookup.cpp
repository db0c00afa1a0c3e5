// This computer's address on the route to a receiver, learnt from a short TCP connection to the receiver's service,
// and the presentation URL built from it.

#include "FakeNetService.h"
#include "RefusingPort.h"
#include "cast/KSTChromecastLocalAddressLookup.h"
#include "cast/KSTChromecastURL.h"
#include "util/KSTDeleteLater.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A listener on 127.0.0.1 whose accept queue is full: the kernel drops every further SYN, so a connection
// attempt neither opens nor fails until its own deadline.
class StalledListener
{
public:
    // Port 0 lets the kernel choose the port, and `getsockname` reads the chosen one back. A
    // backlog of 0 leaves room for only the filler connection below.
    StalledListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // `length` is both an input and an output of `getsockname`, so it must start at the size
        // of the buffer.
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_fd, 0) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            qFatal("cannot listen");
        m_port = ntohs(address.sin_port);
        // The filler completes its handshake and is never accepted. It keeps the accept queue full
        // for as long as this object lives.
        m_filler.connectToHost(QHostAddress::LocalHost, m_port);
        if (!m_filler.waitForConnected(5000))
            qFatal("cannot fill the accept queue");
    }
    ~StalledListener()
    {
        // The filler is aborted before the listening socket is closed, so it does not linger as a
        // pending connection.
        m_filler.abort();
        ::close(m_fd);
    }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    QTcpSocket m_filler;
};

// Counts completion calls as well as recording the last address, so a second or missing call shows
// up in the test.
struct Outcome
{
    int calls = 0;
    std::optional<QHostAddress> address;
};

// The lambda captures `outcome` by reference, so `outcome` must outlive every call the lookup
// makes.
KSTChromecastLocalAddressLookup::Completion recordInto(Outcome &outcome)
{
    return [&outcome](const std::optional<QHostAddress> &address) {
        ++outcome.calls;
        outcome.address = address;
    };
}

} // namespace

class TestChromecastLocalAddressLookup : public QObject
{
    Q_OBJECT

private slots:
    void lookUp_data();
    void lookUp();
    void replacedLookupGetsNone();
    void releasedInsideItsCompletion();
    void presentationURL_data();
    void presentationURL();
};

void TestChromecastLocalAddressLookup::lookUp_data()
{
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QString>("expected"); // empty: none
    QTest::newRow("IPv4 first") << "ipv6 then ipv4"
                                << "127.0.0.1";
    QTest::newRow("IPv6 only") << "ipv6"
                               << "::1";
    QTest::newRow("refused") << "closed port"
                             << "";
    QTest::newRow("never answers") << "stalled"
                                   << "";
    QTest::newRow("no address") << "none"
                                << "";
}

void TestChromecastLocalAddressLookup::lookUp()
{
    QFETCH(QString, receiver);
    QFETCH(QString, expected);
    // Both address families get a listener. The "ipv6 then ipv4" row points at server4's port, so
    // only the IPv4 address can connect.
    QTcpServer server4;
    QTcpServer server6;
    QVERIFY(server4.listen(QHostAddress::LocalHost));
    QVERIFY(server6.listen(QHostAddress::LocalHostIPv6));
    std::optional<StalledListener> stalled;
    const RefusingPort closed;
    FakeNetService service(QStringLiteral("Test-Cast-1234"), QStringLiteral("_googlecast._tcp."));
    if (receiver == u"ipv6 then ipv4") {
        // The IPv4 address is listed second, and still taken.
        service.resolvedAddresses = {QHostAddress::LocalHostIPv6, QHostAddress::LocalHost};
        service.resolvedPort = server4.serverPort();
    } else if (receiver == u"ipv6") {
        service.resolvedAddresses = {QHostAddress::LocalHostIPv6};
        service.resolvedPort = server6.serverPort();
    } else if (receiver == u"closed port") {
        service.resolvedAddresses = {QHostAddress::LocalHost};
        service.resolvedPort = closed.port();
    } else if (receiver == u"stalled") {
        stalled.emplace();
        service.resolvedAddresses = {QHostAddress::LocalHost};
        service.resolvedPort = stalled->port();
    }

    // With a 300 ms deadline, the stalled row ends by timeout well inside the 10 s wait below.
    KSTChromecastLocalAddressLookup lookup(300ms);
    Outcome outcome;
    lookup.lookUp(service, recordInto(outcome));
    QCOMPARE(outcome.calls, 0); // never before lookUp returns
    QTRY_COMPARE_WITH_TIMEOUT(outcome.calls, 1, 10000);
    // An empty `expected` stands for no address at all, which is std::nullopt.
    QCOMPARE(outcome.address, expected.isEmpty() ? std::nullopt : std::optional<QHostAddress>(QHostAddress(expected)));
    if (receiver == u"ipv6 then ipv4")
        QTRY_VERIFY(server4.hasPendingConnections());
    QTest::qWait(400); // past the deadline: no second call
    QCOMPARE(outcome.calls, 1);
}

void TestChromecastLocalAddressLookup::replacedLookupGetsNone()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    StalledListener stalled;
    FakeNetService hanging(QStringLiteral("Hanging"), QStringLiteral("_googlecast._tcp."));
    hanging.resolvedAddresses = {QHostAddress::LocalHost};
    hanging.resolvedPort = stalled.port();
    FakeNetService open(QStringLiteral("Open"), QStringLiteral("_googlecast._tcp."));
    open.resolvedAddresses = {QHostAddress::LocalHost};
    open.resolvedPort = server.serverPort();

    // The 5 s deadline is longer than this test runs, so the hanging lookup cannot end on its own.
    // Its completion can only come from being replaced.
    KSTChromecastLocalAddressLookup lookup(5000ms);
    Outcome first;
    Outcome second;
    lookup.lookUp(hanging, recordInto(first));
    lookup.lookUp(open, recordInto(second));
    // Starting a second lookup completes the first at once, inside `lookUp`, with no address.
    QCOMPARE(first.calls, 1);
    QCOMPARE(first.address, std::nullopt);
    QTRY_COMPARE(second.calls, 1);
    QCOMPARE(second.address, std::optional<QHostAddress>(QHostAddress::LocalHost));
}

void TestChromecastLocalAddressLookup::releasedInsideItsCompletion()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    FakeNetService service(QStringLiteral("Open"), QStringLiteral("_googlecast._tcp."));
    service.resolvedAddresses = {QHostAddress::LocalHost};
    service.resolvedPort = server.serverPort();
    // The completion below resets this pointer, releasing the lookup from inside its own callback.
    // The deleter defers the actual deletion.
    std::unique_ptr<KSTChromecastLocalAddressLookup, KSTDeleteLater> lookup(new KSTChromecastLocalAddressLookup);
    int calls = 0;
    lookup->lookUp(service, [&](const std::optional<QHostAddress> &) {
        ++calls;
        lookup.reset();
    });
    QTRY_COMPARE(calls, 1);
    QVERIFY(!lookup);
    // Lets deferred deletions and pending socket events run, so any use of the released lookup
    // surfaces within the test.
    QTest::qWait(50);
}

void TestChromecastLocalAddressLookup::presentationURL_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("url");
    // An IPv4-mapped address is written as plain IPv4. IPv6 addresses go in brackets, the zone's
    // `%` is escaped as `%25`, and a null address gives an empty URL.
    QTest::newRow("IPv4") << "192.168.1.20"
                          << "http://192.168.1.20:50123/";
    QTest::newRow("IPv4-mapped") << "::ffff:10.0.0.5"
                                 << "http://10.0.0.5:50123/";
    QTest::newRow("IPv6 loopback") << "::1"
                                   << "http://[::1]:50123/";
    QTest::newRow("link-local with zone") << "fe80::1%eth0"
                                          << "http://[fe80::1%25eth0]:50123/";
    QTest::newRow("none") << ""
                          << "";
}

void TestChromecastLocalAddressLookup::presentationURL()
{
    QFETCH(QString, address);
    QFETCH(QString, url);
    QCOMPARE(KSTChromecastURL::presentationURL(QHostAddress(address), 50123).toString(), url);
}

QTEST_GUILESS_MAIN(TestChromecastLocalAddressLookup)
#include "tst_chromecast_local_address_lookup.moc"
