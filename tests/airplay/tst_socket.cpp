// KSTSocket against real loopback listeners: refused, silent and closing peers, delegate rules, release
// inside callbacks, and the address helpers.
#include "airplay/KSTResolvedService.h"
#include "airplay/KSTSocket.h"

#include "RefusingPort.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Delegate that logs each callback as a short string in call order and, when release names that
// callback, queues the socket's deletion from inside it, so tests can check both what is reported
// and that releasing mid-callback is survived.
class Recorder final : public QObject, public KSTSocketDelegate
{
public:
    // Which callback, if any, releases the socket; Nothing leaves it to its owner, as tests that
    // keep the socket on the stack need.
    enum class ReleaseIn { Nothing, Connect, Disconnect, Timeout };

    // A connect gives "connect", a timeout "timeout", and a disconnect "disconnect" or, with an
    // error, "disconnect:" plus its code, such as "disconnect:111" for a refused connection.
    QStringList events;
    // Overwritten on every disconnect, so a clean close leaves it empty; stays empty if no
    // disconnect arrives.
    std::optional<KSTError> lastError;
    ReleaseIn release = ReleaseIn::Nothing;
    // Read during socketDidConnect because the socket reports no local host before connecting or
    // after disconnecting.
    std::optional<QString> localHostAtConnect;

    void socketDidConnect(KSTSocket *socket) override
    {
        events << "connect";
        localHostAtConnect = socket->localNumericHostName();
        if (release == ReleaseIn::Connect) {
            // Disconnected before deletion is queued; the release test expects only "connect", so
            // this explicit disconnect is not reported back to the recorder.
            socket->disconnect();
            // deleteLater defers destruction to the event loop, so the socket still exists when
            // this callback returns into its code.
            socket->deleteLater();
        }
    }
    void socketDidDisconnect(KSTSocket *socket, const std::optional<KSTError> &error) override
    {
        events << (error ? QStringLiteral("disconnect:%1").arg(error->code()) : QStringLiteral("disconnect"));
        lastError = error;
        if (release == ReleaseIn::Disconnect)
            socket->deleteLater();
    }
    void socketConnectionDidTimeout(KSTSocket *socket) override
    {
        events << "timeout";
        // Reached only for a socket aimed at the silent listener, where no connect completes.
        if (release == ReleaseIn::Timeout)
            socket->deleteLater();
    }
};

// Builds an address from a numeric host literal and a port; the optional from fromHostAddress is
// dereferenced unchecked, so host must parse as an address. Port 0 lets bind pick any free port.
KSTSocketAddress loopback(quint16 port, const char *host = "127.0.0.1")
{
    return *KSTSocketAddress::fromHostAddress(QHostAddress(QString::fromLatin1(host)), port);
}

// A listener on 127.0.0.3 with backlog 0 that never accepts: once one connection fills its queue, later
// connects stay pending, as to a host that does not answer.
class SilentListener final
{
public:
    // Binds to port 0 so the kernel chooses a free port, reads that port back, then opens two
    // nonblocking connections that stay unaccepted in the backlog-0 queue, so a later connect gets
    // no reply.
    SilentListener()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const KSTSocketAddress address = loopback(0, "127.0.0.3");
        ::bind(m_listener, address.sockaddrPointer(), address.length());
        ::listen(m_listener, 0);
        // getsockname is how the port chosen for port 0 is learned; it comes back in network byte
        // order, hence ntohs.
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        getsockname(m_listener, reinterpret_cast<sockaddr *>(&bound), &length);
        m_port = ntohs(bound.sin_port);
        for (int i = 0; i < 2; ++i) {
            // Nonblocking, so connect returns at once instead of waiting on the very queue it is
            // meant to fill; the descriptor is kept so its pending connection stays alive.
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(filler, reinterpret_cast<sockaddr *>(&bound), sizeof bound);
            m_fillers.append(filler);
        }
    }
    // Closes every filler and then the listener; each descriptor belongs only to this object.
    ~SilentListener()
    {
        for (int filler : m_fillers)
            ::close(filler);
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    QList<int> m_fillers;
};

// Resolved service whose addresses are exactly what a test stores in list, so fromNetService can
// be driven with chosen mixes of addresses.
class FakeService final : public KSTResolvedService
{
public:
    QList<KSTSocketAddress> list;
    QString name() const override { return "Fake"; }
    QList<KSTSocketAddress> addresses() const override { return list; }
    // Mirrors the first address's port, or -1 when list is empty.
    int port() const override { return list.isEmpty() ? -1 : list.first().port(); }
};

} // namespace

class TestSocket : public QObject
{
    Q_OBJECT

private slots:
    // A refused connection is reported once, later, as a disconnect carrying a POSIX-domain error.
    void refusedConnectionReportsECONNREFUSED()
    {
        const RefusingPort closed;
        Recorder recorder;
        KSTSocket socket(loopback(closed.port()));
        socket.setDelegate(&recorder);
        socket.connect();
        // Checked straight after connect() returns: the outcome must come through the event loop,
        // never reentrantly from inside connect().
        QVERIFY(recorder.events.isEmpty()); // never during connect()
        QTRY_COMPARE(recorder.events, QStringList{QStringLiteral("disconnect:%1").arg(ECONNREFUSED)});
        QCOMPARE(recorder.lastError->domain(), QString(KSTPOSIXErrorDomain));
        // 111 is the Linux value of ECONNREFUSED, so this line also pins the platform's numbering.
        QCOMPARE(recorder.lastError->code(), 111);
        QVERIFY(socket.isDisconnected());
    }

    // With a 0.3 s timeout the socket reports the timeout once and nothing after it.
    void silentAddressTimesOutThenNothing()
    {
        SilentListener silent;
        Recorder recorder;
        // The second constructor argument is the connection timeout in seconds, here 0.3.
        KSTSocket socket(loopback(silent.port(), "127.0.0.3"), 0.3);
        socket.setDelegate(&recorder);
        socket.connect();
        QTRY_COMPARE(recorder.events, QStringList{"timeout"});
        // Waiting one more timeout length, 300 ms, shows that neither a second timeout nor a
        // disconnect follows.
        QTest::qWait(300);
        QCOMPARE(recorder.events, QStringList{"timeout"});
        // A timed-out socket counts as disconnected even though no disconnect callback ran.
        QVERIFY(socket.isDisconnected());
    }

    // The default, in real time.
    void defaultTimeoutIsTenSeconds()
    {
        SilentListener silent;
        Recorder recorder;
        KSTSocket socket(loopback(silent.port(), "127.0.0.3"));
        // Seconds, the same unit as the 0.3 passed in other tests.
        QCOMPARE(socket.connectionTimeout(), 10.0);
        socket.setDelegate(&recorder);
        socket.connect();
        // Nothing may fire in the first 9 s, and the timeout must then arrive within the next 5 s,
        // by 14 s in all, which brackets the 10 s default; the test therefore runs for about ten
        // seconds.
        QTest::qWait(9000);
        QVERIFY(recorder.events.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(recorder.events, QStringList{"timeout"}, 5000);
    }

    void remoteCloseReachesTheDelegateSetBefore()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        Recorder recorder;
        KSTSocket socket(loopback(server.serverPort()));
        socket.setDelegate(&recorder);
        // No local host is known before connect().
        QVERIFY(!socket.localNumericHostName());
        socket.connect();
        QTRY_COMPARE(recorder.events, QStringList{"connect"});
        // Captured inside socketDidConnect, so the local address must already be available when
        // the connect callback runs.
        QCOMPARE(recorder.localHostAtConnect, QString("127.0.0.1"));
        QTRY_VERIFY(server.hasPendingConnections());
        QTcpSocket *peer = server.nextPendingConnection();
        // Closing the accepted end makes the peer close the connection, which the socket must then
        // report.
        peer->close();
        QTRY_COMPARE(recorder.events, (QStringList{"connect", "disconnect"}));
        // A remote close maps to no error, matching the RemoteHostClosedError row of
        // socketErrorsMapToPOSIX.
        QVERIFY(!recorder.lastError);
        // The local host is cleared again once the socket is disconnected.
        QVERIFY(!socket.localNumericHostName());
    }

    // Received bytes reach the processInputData hook in pieces of at most 4096 bytes, with none
    // lost.
    void receivedBytesReachTheHook()
    {
        // Subclass that overrides the input hook to accumulate bytes; no delegate is set, so the
        // socket must run without one.
        class Collecting final : public KSTSocket
        {
        public:
            using KSTSocket::KSTSocket;
            QByteArray received;
            int chunks = 0;

        protected:
            void processInputData(const QByteArray &bytes) override
            {
                QVERIFY(bytes.size() <= 4096);
                received += bytes;
                ++chunks;
            }
        };
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        Collecting socket(loopback(server.serverPort()));
        socket.connect();
        QTRY_VERIFY(server.hasPendingConnections());
        QTcpSocket *peer = server.nextPendingConnection();
        const QByteArray payload(20000, 'x');
        peer->write(payload);
        QTRY_COMPARE(socket.received.size(), payload.size());
        // 20000 bytes in pieces of at most 4096 need at least ceil(20000 / 4096) = 5 calls.
        QVERIFY(socket.chunks >= 5);
    }

    // Once the delegate is cleared, neither local disconnects nor the peer's close reach the old
    // delegate.
    void clearedDelegateHearsNothing()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        Recorder recorder;
        KSTSocket socket(loopback(server.serverPort()));
        socket.setDelegate(&recorder);
        socket.connect();
        QTRY_COMPARE(recorder.events, QStringList{"connect"});
        socket.setDelegate(nullptr);
        // A second disconnect() right after the first must not crash or report anything.
        socket.disconnect();
        socket.disconnect();
        QTRY_VERIFY(server.hasPendingConnections());
        server.nextPendingConnection()->close();
        // Gives any late callback 100 ms to arrive before checking that none did.
        QTest::qWait(100);
        QCOMPARE(recorder.events, QStringList{"connect"});
    }

    // disconnect() on a socket that never connected is accepted twice in a row, and no callback is
    // expected within 100 ms of the connect() that follows.
    void disconnectBeforeConnectIsHarmless()
    {
        const RefusingPort closed;
        Recorder recorder;
        KSTSocket socket(loopback(closed.port()));
        socket.setDelegate(&recorder);
        socket.disconnect();
        socket.disconnect();
        socket.connect();
        QTest::qWait(100);
        QVERIFY(recorder.events.isEmpty());
    }

    // The enum is stored as an int column and cast back to Recorder::ReleaseIn in the test.
    void releasingTheSocketInACallbackIsSafe_data()
    {
        QTest::addColumn<int>("release");
        QTest::addColumn<QString>("expected");
        QTest::newRow("in socketDidConnect") << int(Recorder::ReleaseIn::Connect) << "connect";
        QTest::newRow("in socketDidDisconnect") << int(Recorder::ReleaseIn::Disconnect) << "disconnect:111";
        QTest::newRow("in socketConnectionDidTimeout") << int(Recorder::ReleaseIn::Timeout) << "timeout";
    }
    void releasingTheSocketInACallbackIsSafe()
    {
        QFETCH(int, release);
        QFETCH(QString, expected);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        SilentListener silent;
        const RefusingPort closed;
        const auto kind = Recorder::ReleaseIn(release);
        // Each row aims the socket where its callback will happen: a listening server for connect,
        // the silent listener for timeout, and the refusing port for a refused disconnect.
        KSTSocketAddress address = kind == Recorder::ReleaseIn::Connect ? loopback(server.serverPort())
            : kind == Recorder::ReleaseIn::Timeout                      ? loopback(silent.port(), "127.0.0.3")
                                                                        : loopback(closed.port());
        Recorder recorder;
        recorder.release = kind;
        // Heap allocated because the recorder deletes it; the QPointer becomes null once
        // deleteLater has run, which the wait below detects, and the 0.3 s timeout keeps the
        // timeout row short.
        QPointer<KSTSocket> socket = new KSTSocket(address, 0.3);
        socket->setDelegate(&recorder);
        socket->connect();
        QTRY_VERIFY(socket.isNull());
        // Exactly one event: nothing more is reported after the socket has been released from
        // inside its callback.
        QCOMPARE(recorder.events, QStringList{expected});
    }

    void videoServiceTypeSetsTheDSCPBits()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        Recorder recorder;
        KSTSocket socket(loopback(server.serverPort()));
        socket.setDelegate(&recorder);
        socket.connect();
        QTRY_COMPARE(recorder.events, QStringList{"connect"});
        // Applied to a connected socket, then read back from its descriptor with getsockopt.
        socket.setVideoServiceType();
        int tos = 0;
        socklen_t length = sizeof tos;
        QCOMPARE(getsockopt(socket.socketDescriptor(), IPPROTO_IP, IP_TOS, &tos, &length), 0);
        // The mask keeps the six DSCP bits and drops the two ECN bits; for example a TOS byte of
        // 0x16 gives 0x16 & 0xfc = 0x14.
        QCOMPARE(tos & 0xfc, 0x14); // DSCP of 0x16; the ECN bits are the kernel's
    }

    void ipv4AddressesKeepOrderAndDropIPv6()
    {
        const KSTSocketAddress v6 = *KSTSocketAddress::fromHostAddress(QHostAddress("fe80::1"), 7000);
        const KSTSocketAddress a = *KSTSocketAddress::fromHostAddress(QHostAddress("10.0.0.2"), 7000);
        const KSTSocketAddress b = *KSTSocketAddress::fromHostAddress(QHostAddress("10.0.0.1"), 7000);
        QCOMPARE(KSTSocketAddress::ipv4Addresses({v6, a, b}), (QList<KSTSocketAddress>{a, b}));
        QCOMPARE(KSTSocketAddress::ipv4Addresses({v6}), QList<KSTSocketAddress>{});
        QCOMPARE(a.numericHost(), QString("10.0.0.2"));
        QCOMPARE(a.port(), 7000);
        // bytes() and fromBytes round-trip to an equal address.
        QCOMPARE(*KSTSocketAddress::fromBytes(a.bytes()), a);
        QVERIFY(!(a == b));
        // A 3-byte buffer cannot be an address, so fromBytes gives an empty optional.
        QVERIFY(!KSTSocketAddress::fromBytes(QByteArray(3, 'x')));
    }

    // fromNetService takes an IPv4 address whenever one is offered, even if listed after IPv6, and
    // falls back to IPv6 otherwise.
    void netServicePrefersIPv4ThenIPv6()
    {
        FakeService service;
        // No addresses means no socket.
        QVERIFY(!KSTSocket::fromNetService(service));
        const KSTSocketAddress v6 = *KSTSocketAddress::fromHostAddress(QHostAddress("::1"), 7000);
        const KSTSocketAddress v4 = *KSTSocketAddress::fromHostAddress(QHostAddress("127.0.0.2"), 7000);
        service.list = {v6};
        QCOMPARE(KSTSocket::fromNetService(service)->address(), v6);
        service.list = {v6, v4};
        QCOMPARE(KSTSocket::fromNetService(service)->address(), v4);
    }

    void socketErrorsMapToPOSIX_data()
    {
        // Each Qt socket error is paired with the POSIX code it must become.
        QTest::addColumn<int>("socketError");
        QTest::addColumn<int>("errorNumber"); // 0: no error
        QTest::newRow("remote closed") << int(QAbstractSocket::RemoteHostClosedError) << 0;
        QTest::newRow("refused") << int(QAbstractSocket::ConnectionRefusedError) << ECONNREFUSED;
        QTest::newRow("timed out") << int(QAbstractSocket::SocketTimeoutError) << ETIMEDOUT;
        QTest::newRow("network") << int(QAbstractSocket::NetworkError) << ENETDOWN;
        QTest::newRow("host not found") << int(QAbstractSocket::HostNotFoundError) << EHOSTUNREACH;
        QTest::newRow("other") << int(QAbstractSocket::UnknownSocketError) << EIO;
    }
    void socketErrorsMapToPOSIX()
    {
        QFETCH(int, socketError);
        QFETCH(int, errorNumber);
        // Takes the Qt error as a plain int.
        const std::optional<KSTError> error = KSTSocket::errorForSocketError(socketError);
        // Only the 0 row, RemoteHostClosedError, yields no error; every other row must carry a
        // code.
        QCOMPARE(error.has_value(), errorNumber != 0);
        if (error) {
            QCOMPARE(error->domain(), QString(KSTPOSIXErrorDomain));
            QCOMPARE(error->code(), errorNumber);
        }
    }
};

QTEST_GUILESS_MAIN(TestSocket)
#include "tst_socket.moc"
