/*
 * Tests the socket's length-prefixed framing against a local TLS test receiver, checking what the
 * socket reports to its delegate. Each case builds a Connected fixture or a bare socket, has the
 * receiver send raw bytes, stall or close, then polls the SocketRecorder's counters, bodies and
 * last error with QTRY macros while the event loop runs. Frames are a four-byte big-endian length
 * followed by the body, built by frame(). Time-out cases use shortTimeouts() and isTimeout(),
 * which matches the error's domain, code and "operation" entry. Several cases delete or close the
 * socket mid-report and check that nothing more is delivered or written.
 */
#include "cast/halyard/HYSocket.h"

#include "../support/test_cast_receiver.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <QtEndian>

using namespace std::chrono_literals;

namespace {

// Prepends the body's length as a four-byte big-endian count. For example, "first" becomes the
// bytes 00 00 00 05 followed by "first", nine bytes in all, and an empty body yields just four
// zero bytes.
QByteArray frame(const QByteArray &body)
{
    // Leaving the prefix uninitialized is fine because qToBigEndian overwrites all four bytes on
    // the next line.
    QByteArray prefix(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(body.size()), prefix.data());
    return prefix + body;
}

// Records what a socket reports and, when asked, destroys the socket inside one of the calls.
class SocketRecorder final : public QObject, public HYSocketDelegate
{
public:
    // Names the delegate call, if any, that deletes the socket; Nothing leaves the socket alive
    // for the fixture's destructor to delete.
    enum class DestroyOn { Nothing, Connect, Message, Disconnect };

    int connects = 0;
    int disconnects = 0;
    HYOptionalError lastError;
    QList<QByteArray> bodies;
    // Set to null when destroyIf releases the socket, so tests read a non-null value as "still
    // alive" and the fixture's destructor then has nothing to delete.
    HYSocket *socket = nullptr;
    DestroyOn destroyOn = DestroyOn::Nothing;

    void socketDidConnect(HYSocket *) override
    {
        ++connects;
        destroyIf(DestroyOn::Connect);
    }
    void socketDidDisconnect(HYSocket *, const HYOptionalError &error) override
    {
        ++disconnects;
        lastError = error;
        destroyIf(DestroyOn::Disconnect);
    }
    void socketDidReceiveMessage(HYSocket *, const QByteArray &body) override
    {
        bodies.append(body);
        destroyIf(DestroyOn::Message);
    }

private:
    // The callers update their counters and stored data before calling this, so the test still
    // sees the event whose handling deleted the socket.
    void destroyIf(DestroyOn event)
    {
        if (destroyOn == event) {
            // Released as owners do: cut off, deleted once this call has returned.
            socket->setDelegate(nullptr);
            std::exchange(socket, nullptr)->deleteLater();
        }
    }
};

// The recorder is declared first, so it is built before the socket that is given its address as
// the delegate.
struct Connected
{
    SocketRecorder recorder;
    std::unique_ptr<TestCastReceiver> receiver;
    // Not cleared when the recorder deletes the socket, so tests that delete it inside a callback
    // read recorder.socket instead.
    HYSocket *socket;

    explicit Connected(HYSocket::Timeouts timeouts = {}, TestCertificate::Kind kind = TestCertificate::Kind::SelfSigned)
        : receiver(std::make_unique<TestCastReceiver>(kind))
        , socket(new HYSocket(&recorder, timeouts))
    {
        recorder.socket = socket;
    }
    // recorder.socket is null once destroyIf has handed the socket to deleteLater, and deleting a
    // null pointer does nothing, so this never deletes the socket a second time.
    ~Connected() { delete recorder.socket; }

    // Returns true only when the start call is accepted, then within 10 s a callback has fired and
    // the receiver reports the connection, and exactly one connect was reported; a refused start
    // or an early disconnect returns false.
    bool connect()
    {
        HYError error;
        if (!socket->connectToHost(QStringLiteral("127.0.0.1"), receiver->port(), &error))
            return false;
        // Waiting for the receiver's side as well means a test can send from the receiver as soon
        // as this returns.
        return QTest::qWaitFor([&] { return recorder.connects + recorder.disconnects > 0 && receiver->isConnected(); },
                               10000)
            && recorder.connects == 1;
    }
};

// Short body and write deadlines; the handshake keeps its default, as a loaded machine can take
// longer than any short deadline to finish TLS.
HYSocket::Timeouts shortTimeouts()
{
    return {300ms, 300ms, 10000ms};
}

// Returns true only for a time-out in the socket's own error domain whose userInfo names the given
// operation: "read" for a stalled body, "write" for a peer that stops reading, "connect" for a
// silent handshake. An absent error gives false.
bool isTimeout(const HYOptionalError &error, const char *operation)
{
    return error && error->domain == QLatin1String(HYErrorDomain) && error->code == HYErrorCodeTimedOut
        && error->userInfo.value("operation").toString() == QLatin1String(operation);
}

} // namespace

class TestSocket : public QObject
{
    Q_OBJECT

private slots:
    void connectsWhateverTheCertificate_data();
    void connectsWhateverTheCertificate();
    void mappedLocalAddressReadsAsIPv4();
    void framesAreCutAndJoined();
    void zeroLengthFrameDoesNotStall();
    void shortBodyTimesOut();
    void shortBodyTimesOutAtTheDefault();
    void idleLinkStaysUp();
    void oversizePrefixClosesWithProtocolError();
    void disconnectAfterWritingFlushesFirst();
    void writeTimesOutWhenThePeerStopsReading();
    void peerCloseIsReported();
    void silentTlsPeerTimesOut();
    void connectionsThatCannotStart_data();
    void connectionsThatCannotStart();
    void destroyedInsideCallbacks_data();
    void destroyedInsideCallbacks();
    void nothingWrittenAfterAClose_data();
    void nothingWrittenAfterAClose();
};

// Each row is a certificate that ordinary verification would reject, and the test expects every
// one of these connections to succeed.
void TestSocket::connectsWhateverTheCertificate_data()
{
    QTest::addColumn<TestCertificate::Kind>("kind");
    QTest::newRow("self-signed") << TestCertificate::Kind::SelfSigned;
    QTest::newRow("expired") << TestCertificate::Kind::Expired;
    QTest::newRow("other host") << TestCertificate::Kind::OtherHost;
}

void TestSocket::connectsWhateverTheCertificate()
{
    QFETCH(TestCertificate::Kind, kind);
    Connected link({}, kind);
    // Before any connection the socket has no local address.
    QVERIFY(!link.socket->localAddress());
    QVERIFY(link.connect());
    QCOMPARE(link.socket->localAddress(), std::optional<QHostAddress>(QHostAddress(QStringLiteral("127.0.0.1"))));
    // A clean disconnect is reported once with no error, and the local address is cleared again.
    link.socket->disconnect();
    QTRY_COMPARE(link.recorder.disconnects, 1);
    QVERIFY(!link.recorder.lastError);
    QVERIFY(!link.socket->localAddress());
}

void TestSocket::mappedLocalAddressReadsAsIPv4()
{
    // Listening on Any lets an IPv4-mapped IPv6 destination reach the receiver.
    TestCastReceiver receiver(TestCertificate::Kind::SelfSigned, QHostAddress::Any); // dual-stack
    SocketRecorder recorder;
    HYSocket socket(&recorder);
    QVERIFY(socket.connectToAddress(QHostAddress(QStringLiteral("::ffff:127.0.0.1")), receiver.port()));
    // The connect or disconnect count reaches one either way; a disconnect means this host could
    // not reach the mapped address, so the test skips instead of failing.
    QTRY_COMPARE(recorder.connects + recorder.disconnects, 1);
    if (recorder.disconnects)
        QSKIP("this host does not route IPv4-mapped IPv6 addresses");
    const std::optional<QHostAddress> local = socket.localAddress();
    QVERIFY(local);
    // The socket must report the local end as plain IPv4, not in the mapped ::ffff form.
    QCOMPARE(local->protocol(), QAbstractSocket::IPv4Protocol);
    QCOMPARE(*local, QHostAddress(QStringLiteral("127.0.0.1")));
}

void TestSocket::framesAreCutAndJoined()
{
    Connected link;
    QVERIFY(link.connect());
    // The 300-byte body makes a 304-byte frame. It is sent as 3 bytes (part of the prefix), then
    // 100 bytes (the last prefix byte and 99 body bytes), then the remaining 201, so both the
    // prefix and the body arrive split.
    const QByteArray big(300, 'b');
    const QByteArray whole = frame(big);
    link.receiver->sendInPieces({whole.left(3), whole.mid(3, 100), whole.mid(103)});
    QTRY_COMPARE(link.recorder.bodies.size(), 1);
    QCOMPARE(link.recorder.bodies.first(), big);
    // Two frames in one write check that the bytes left after the first frame are parsed as the
    // next frame, giving bodies 2 and 3.
    link.receiver->sendRaw(frame("first") + frame("second"));
    QTRY_COMPARE(link.recorder.bodies.size(), 3);
    QCOMPARE(link.recorder.bodies.mid(1), (QList<QByteArray>{"first", "second"}));
}

void TestSocket::zeroLengthFrameDoesNotStall()
{
    Connected link;
    QVERIFY(link.connect());
    // An empty frame is only its four-byte prefix. It must be delivered as an empty body, and the
    // socket must then go on to read the next prefix.
    link.receiver->sendRaw(frame({}));
    // The next frame arrives with only half its prefix at first, so after the empty body the
    // socket must wait for more bytes without stalling or misreading.
    link.receiver->sendInPieces({frame("after").left(2), frame("after").mid(2)});
    QTRY_COMPARE(link.recorder.bodies.size(), 2);
    QCOMPARE(link.recorder.bodies, (QList<QByteArray>{QByteArray(), "after"}));
    QCOMPARE(link.recorder.disconnects, 0);
}

void TestSocket::shortBodyTimesOut()
{
    Connected link(shortTimeouts());
    QVERIFY(link.connect());
    // The 104-byte frame is cut at 50 bytes, leaving the full prefix and 46 body bytes. The socket
    // waits for the other 54 bytes until the 300 ms body deadline closes the link.
    link.receiver->sendRaw(frame(QByteArray(100, 'x')).left(50));
    QTRY_COMPARE(link.recorder.disconnects, 1);
    QVERIFY(isTimeout(link.recorder.lastError, "read"));
    QVERIFY(link.recorder.bodies.isEmpty());
}

void TestSocket::shortBodyTimesOutAtTheDefault()
{
    Connected link;
    QVERIFY(link.connect());
    link.receiver->sendRaw(frame(QByteArray(100, 'x')).left(50));
    // With default timeouts the same stall must still end in a read time-out within the 15 s this
    // waits.
    QTRY_COMPARE_WITH_TIMEOUT(link.recorder.disconnects, 1, 15000);
    QVERIFY(isTimeout(link.recorder.lastError, "read"));
    QVERIFY(link.recorder.bodies.isEmpty());
}

void TestSocket::idleLinkStaysUp()
{
    Connected link(shortTimeouts());
    QVERIFY(link.connect());
    // Several body deadlines pass while nothing (not even a prefix) arrives.
    QTest::qWait(1200);
    QCOMPARE(link.recorder.disconnects, 0);
    // The test expects the body deadline not to run while no frame has started, and a frame sent
    // after the idle period must still arrive whole.
    link.receiver->sendRaw(frame("still here"));
    QTRY_COMPARE(link.recorder.bodies, QList<QByteArray>{"still here"});
}

void TestSocket::oversizePrefixClosesWithProtocolError()
{
    Connected link;
    QVERIFY(link.connect());
    // The prefix is read as the frame length. The test expects a length this large to be refused
    // with a protocol error before any body is delivered.
    link.receiver->sendRaw(QByteArray::fromHex("00010001") + QByteArray(1000, 'x'));
    QTRY_COMPARE(link.recorder.disconnects, 1);
    QVERIFY(link.recorder.lastError);
    QCOMPARE(link.recorder.lastError->code, int(HYErrorCodeProtocolError));
    QVERIFY(link.recorder.bodies.isEmpty());
}

void TestSocket::disconnectAfterWritingFlushesFirst()
{
    Connected link;
    QVERIFY(link.connect());
    QList<QByteArray> sent;
    // The 200 bodies all differ, so any loss or reordering shows in the comparison. For example, i
    // = 7 gives 200 bytes of '7' and i = 42 gives 400 bytes of "42".
    for (int i = 0; i < 200; ++i) {
        sent.append(QByteArray::number(i).repeated(200));
        link.socket->writeData(frame(sent.last()));
    }
    // The receiver must see every frame, in order, before the close, and the later disconnect
    // report must carry no error.
    link.socket->disconnectAfterWriting();
    QTRY_VERIFY(link.receiver->peerClosed());
    QCOMPARE(link.receiver->rawFrames(), sent);
    QTRY_COMPARE(link.recorder.disconnects, 1);
    QVERIFY(!link.recorder.lastError);
}

void TestSocket::writeTimesOutWhenThePeerStopsReading()
{
    Connected link(shortTimeouts());
    QVERIFY(link.connect());
    link.receiver->stopReading();
    // Each chunk is a 1 MiB body plus its prefix. The loop queues up to 64 chunks, 64 MiB in all,
    // and stops early once the write deadline has already closed the link.
    const QByteArray chunk = frame(QByteArray(1 << 20, 'w'));
    for (int i = 0; i < 64 && link.recorder.disconnects == 0; ++i) {
        link.socket->writeData(chunk);
        // The short wait lets the event loop run, so the socket can try its writes and the write
        // deadline can fire.
        QTest::qWait(10);
    }
    QTRY_COMPARE_WITH_TIMEOUT(link.recorder.disconnects, 1, 10000);
    QVERIFY(isTimeout(link.recorder.lastError, "write"));
}

void TestSocket::peerCloseIsReported()
{
    Connected link;
    QVERIFY(link.connect());
    // An abrupt close by the peer must be reported with an error, unlike a clean disconnect, and
    // must leave the socket not connected.
    link.receiver->closeAbruptly();
    QTRY_COMPARE(link.recorder.disconnects, 1);
    QVERIFY(link.recorder.lastError);
    QVERIFY(!link.socket->isConnected());
}

void TestSocket::silentTlsPeerTimesOut()
{
    // A plain TCP server accepts the connection but never answers the TLS handshake.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    SocketRecorder recorder;
    // All three deadlines are 300 ms here, so the handshake deadline is the one that fires.
    HYSocket socket(&recorder, {300ms, 300ms, 300ms});
    QVERIFY(socket.connectToAddress(QHostAddress::LocalHost, silent.serverPort()));
    QTRY_COMPARE(recorder.disconnects, 1);
    QCOMPARE(recorder.connects, 0);
    QVERIFY(isTimeout(recorder.lastError, "connect"));
    // The pending connection shows that the TCP connect reached the server, so the stall happened
    // in the handshake.
    QVERIFY(silent.hasPendingConnections());
}

void TestSocket::connectionsThatCannotStart_data()
{
    QTest::addColumn<QString>("host");
    // The column is quint64 so the table can carry 70000, which is beyond the 16-bit port range,
    // and check that it is refused.
    QTest::addColumn<quint64>("port");
    QTest::newRow("port 0") << "127.0.0.1" << quint64(0);
    QTest::newRow("port 70000") << "127.0.0.1" << quint64(70000);
    QTest::newRow("no host") << "" << quint64(8009);
}

void TestSocket::connectionsThatCannotStart()
{
    QFETCH(QString, host);
    QFETCH(quint64, port);
    SocketRecorder recorder;
    HYSocket socket(&recorder);
    HYError error;
    // Invalid arguments must fail at once, with HYErrorCodeInvalidArgument in the out error.
    QVERIFY(!socket.connectToHost(host, port, &error));
    QCOMPARE(error.code, int(HYErrorCodeInvalidArgument));
    // The 50 ms wait gives any queued delegate report a chance to arrive; none may come, since no
    // connection was started.
    QTest::qWait(50);
    QCOMPARE(recorder.connects + recorder.disconnects, 0);
}

void TestSocket::destroyedInsideCallbacks_data()
{
    QTest::addColumn<SocketRecorder::DestroyOn>("destroyOn");
    QTest::newRow("connect") << SocketRecorder::DestroyOn::Connect;
    QTest::newRow("message") << SocketRecorder::DestroyOn::Message;
    QTest::newRow("disconnect") << SocketRecorder::DestroyOn::Disconnect;
}

void TestSocket::destroyedInsideCallbacks()
{
    QFETCH(SocketRecorder::DestroyOn, destroyOn);
    Connected link;
    // The recorder deletes the socket inside the chosen callback. From then on recorder.socket is
    // null, and the test must not use link.socket.
    link.recorder.destroyOn = destroyOn;
    HYError error;
    // connectToHost is called directly because link.connect() waits for the receiver to see the
    // connection, which may never happen when the socket is deleted on connect.
    QVERIFY(link.socket->connectToHost(QStringLiteral("127.0.0.1"), link.receiver->port(), &error));
    QTRY_COMPARE(link.recorder.connects, 1);
    // Either the receiver has the connection or, in the Connect case, the socket is already gone.
    QTRY_VERIFY(link.receiver->isConnected() || !link.recorder.socket);
    if (link.recorder.socket) {
        // Both frames go in one write. In the Message case the socket is deleted while handling
        // the first frame, and the second must not be delivered afterwards.
        link.receiver->sendRaw(frame("one") + frame("two"));
        QTRY_VERIFY(!link.recorder.bodies.isEmpty());
    }
    if (link.recorder.socket)
        link.receiver->closeAbruptly();
    QTRY_VERIFY(!link.recorder.socket);
    QTest::qWait(100); // let the detached TLS socket wind down under the sanitizers
    // The body count is checked only for the Message case, where at most the one body whose report
    // deleted the socket may be recorded.
    QVERIFY(link.recorder.bodies.size() <= 1 || destroyOn != SocketRecorder::DestroyOn::Message);
}

void TestSocket::nothingWrittenAfterAClose_data()
{
    QTest::addColumn<bool>("withError");
    QTest::newRow("a time-out (liveness, read)") << true;
    QTest::newRow("closed by us") << false;
}

// A timer (heartbeat, status poll) may still write in the turn between a close and its report.
void TestSocket::nothingWrittenAfterAClose()
{
    QFETCH(bool, withError);
    // Any Qt warning matching "device not open" fails the test, which catches a write that reaches
    // the closed underlying device.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("device not open")));
    Connected link;
    QVERIFY(link.connect());
    if (withError)
        link.socket->closeWithError(HYError::withType(HYErrorCodeTimedOut, {{"operation", "liveness"}}));
    else
        link.socket->disconnect();
    // The socket reads as closed at once, before the disconnect is reported; the late write below
    // falls in that gap.
    QVERIFY(!link.socket->isConnected());
    link.socket->writeData(frame("late"));
    QTRY_COMPARE(link.recorder.disconnects, 1);
    // The report carries an error only for the closeWithError row.
    QCOMPARE(bool(link.recorder.lastError), withError);
    QTRY_VERIFY(link.receiver->peerClosed());
    // The receiver saw the close and no frames, so the late write was dropped rather than sent.
    QVERIFY(link.receiver->rawFrames().isEmpty());
}

QTEST_MAIN(TestSocket)
#include "tst_socket.moc"
