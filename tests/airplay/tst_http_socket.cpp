// KSTHTTPSocket against the scripted receiver on loopback: wire form, parsing, one-at-a-time and pipelined
// queues, 401 retries, reversed and encrypted modes, and bad input that must close the connection.
#include "airplay/KSTHTTPSocket.h"
#include "airplay/vividovuvovu/SecureSession.h"

#include "support/scripted_http_peer.h"

#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {

// A fixed shared key, so that the test receiver and the client cipher set up matching sessions.
const QByteArray kSharedSecret =
    QByteArray::fromHex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");

// A delegate that stores every callback as an Event, in order of delivery. onEvent lets a test act
// on the socket from inside a delivery.
class Recorder final : public QObject, public KSTHTTPSocketDelegate
{
public:
    struct Event
    {
        explicit Event(QString kind, int status = 0, QString url = {}, QByteArray statusLine = {},
                       KSTHTTPHeaders headers = {}, QByteArray body = {})
            : kind(kind)
            , status(status)
            , url(url)
            , statusLine(statusLine)
            , headers(headers)
            , body(body)
        {
        }
        QString kind;                 // "response", "request", "sent", "connect", "disconnect"
        KSTHTTPRequestId request = 0; // responses only
        int status = 0;
        QString url;
        // For "request" events this holds the method, not a status line.
        QByteArray statusLine;
        KSTHTTPHeaders headers;
        QByteArray body;
        // Set only for "disconnect" events, from the error the socket reports.
        std::optional<KSTError> error;
    };
    QList<Event> events;
    std::function<void(KSTHTTPSocket *, const Event &)> onEvent;

    QList<Event> of(const QString &kind) const
    {
        QList<Event> result;
        for (const Event &event : events)
            if (event.kind == kind)
                result << event;
        return result;
    }
    // The event is stored before onEvent runs. Even when the handler deletes the socket, the
    // delivery that caused it is still counted.
    void add(KSTHTTPSocket *socket, Event event)
    {
        events << event;
        if (onEvent)
            onEvent(socket, event);
    }
    // The cast assumes this recorder is only ever the delegate of a KSTHTTPSocket, as everywhere
    // in this file.
    void socketDidConnect(KSTSocket *socket) override { add(static_cast<KSTHTTPSocket *>(socket), Event("connect")); }
    void socketDidDisconnect(KSTSocket *socket, const std::optional<KSTError> &error) override
    {
        Event event("disconnect");
        event.error = error;
        add(static_cast<KSTHTTPSocket *>(socket), event);
    }
    void socketDidReceiveResponse(KSTHTTPSocket *socket, KSTHTTPRequestId request, int status, const QString &url,
                                  const QByteArray &line, const KSTHTTPHeaders &headers,
                                  const QByteArray &body) override
    {
        Event event("response", status, url, line, headers, body);
        event.request = request;
        add(socket, event);
    }
    void socketDidReceiveRequest(KSTHTTPSocket *socket, const QByteArray &method, const QString &url,
                                 const KSTHTTPHeaders &headers, const QByteArray &body) override
    {
        add(socket, Event("request", 0, url, method, headers, body));
    }
    void socketDidSendRequest(KSTHTTPSocket *socket) override { add(socket, Event("sent")); }
};

// Members are built in declaration order. The peer already listens when the constructor reads its
// host and port, and the recorder exists before the socket is given it.
struct Connection
{
    ScriptedHttpPeer peer;
    Recorder recorder;
    KSTHTTPSocket::Ptr socket;

    Connection()
    {
        socket.reset(new KSTHTTPSocket(*KSTSocketAddress::fromHostAddress(peer.host(), peer.port())));
        socket->setDelegate(&recorder);
        socket->connect();
    }
    // Waits until both sides agree: the peer has accepted a client and the delegate has heard
    // socketDidConnect.
    bool open()
    {
        return QTest::qWaitFor([this] { return peer.hasClient() && !recorder.of("connect").isEmpty(); });
    }
};

// Builds a 200 answer whose Content-Length is the body's size. Any extra headers are placed before
// it and must end with CRLF themselves.
QByteArray ok(const QByteArray &body = {}, const QByteArray &extra = {})
{
    return "HTTP/1.1 200 OK\r\n" + extra + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

class TestHTTPSocket : public QObject
{
    Q_OBJECT

private slots:
    void wireForm_data()
    {
        QTest::addColumn<KSTHTTPHeaders>("headers");
        QTest::addColumn<std::optional<QByteArray>>("body");
        QTest::addColumn<QByteArray>("wire");
        // A present but empty body gets "Content-Length: 0", while std::nullopt gets no
        // Content-Length at all.
        QTest::newRow("empty body") << KSTHTTPHeaders{} << std::optional<QByteArray>(QByteArray(""))
                                    << QByteArray("POST /x HTTP/1.1\r\nUser-Agent: UA\r\nX-Apple-Session-ID: 42\r\n"
                                                  "Content-Length: 0\r\n\r\n");
        QTest::newRow("no body") << KSTHTTPHeaders{} << std::optional<QByteArray>()
                                 << QByteArray("POST /x HTTP/1.1\r\nUser-Agent: UA\r\nX-Apple-Session-ID: 42\r\n\r\n");
        // A caller's header replaces a default header of any case in place: "user-agent: Mine"
        // keeps the first slot and its own spelling. New headers follow the defaults, and
        // Content-Length comes last.
        QTest::newRow("caller's header replaces, any case")
            << KSTHTTPHeaders{{"user-agent", "Mine"}, {"Upgrade", "PTTH/1.0"}}
            << std::optional<QByteArray>(QByteArray("ab"))
            << QByteArray("POST /x HTTP/1.1\r\nuser-agent: Mine\r\nX-Apple-Session-ID: 42\r\nUpgrade: PTTH/1.0\r\n"
                          "Content-Length: 2\r\n\r\nab");
    }
    void wireForm()
    {
        QFETCH(KSTHTTPHeaders, headers);
        QFETCH(std::optional<QByteArray>, body);
        QFETCH(QByteArray, wire);
        Connection c;
        QVERIFY(c.open());
        c.socket->setUserAgent(QStringLiteral("UA"));
        c.socket->setSessionId(QStringLiteral("42"));
        c.socket->sendRequest("POST", "/x", headers, body);
        // The request is only queued during the call. The child QTcpSocket has nothing waiting to
        // be written yet, so the write happens later in the event loop.
        QCOMPARE(c.socket->findChild<QTcpSocket *>()->bytesToWrite(), 0); // nothing during the call
        QTRY_COMPARE(c.peer.received(), wire);
        QVERIFY(!c.peer.requests().first().hasHeader("Host"));
    }

    void parsingThroughTheSocket()
    {
        Connection c;
        QVERIFY(c.open());
        // With pipelining all four requests go out before any answer arrives, which the peer
        // confirms by counting four.
        c.socket->setSupportsHTTPPipelining(true);
        c.socket->sendRequest("GET", "/first");
        c.socket->sendRequest("GET", "/second");
        c.socket->sendRequest("GET", "/third");
        c.socket->sendRequest("GET", "/fourth");
        QTRY_COMPARE(c.peer.requests().size(), 4);
        // Two answers in one chunk; then one without Content-Length and lower-case names; then a 5-byte body
        // in two pieces.
        c.peer.send(ok("A") + "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n");
        QTRY_COMPARE(c.recorder.of("response").size(), 2);
        c.peer.send("HTTP/1.1 200 OK\r\nx-thing: y\r\n\r\n");
        QTRY_COMPARE(c.recorder.of("response").size(), 3);
        const QByteArray fifth = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde";
        // The fifth answer is split three bytes before its end, with a pause between the pieces.
        // While its body is incomplete the count must stay at three.
        c.peer.send(fifth, {int(fifth.size()) - 3}, 200);
        QTest::qWait(100);
        QCOMPARE(c.recorder.of("response").size(), 3);
        QTRY_COMPARE(c.recorder.of("response").size(), 4);
        const auto responses = c.recorder.of("response");
        QCOMPARE(responses[0].url, QString("/first"));
        QCOMPARE(responses[0].body, QByteArray("A"));
        QCOMPARE(responses[1].url, QString("/second"));
        QCOMPARE(responses[1].status, 404);
        QCOMPARE(responses[1].statusLine, QByteArray("HTTP/1.1 404 Not Found"));
        QCOMPARE(responses[2].headers.value("X-Thing"), QByteArray("y"));
        QCOMPARE(responses[2].body, QByteArray());
        QCOMPARE(responses[3].body, QByteArray("abcde"));
        // No "sent" events are expected here, with pipelining on.
        QCOMPARE(c.recorder.of("sent").size(), 0);
    }

    // Without pipelining the next request is written only after the previous answer has been
    // delivered. Every write is reported as a "sent" event.
    void oneAtATimeWritesInTurn()
    {
        Connection c;
        QVERIFY(c.open());
        c.peer.setHandler(
            [&c](const ScriptedHttpPeer::Request &) { QTimer::singleShot(50, [&c] { c.peer.send(ok()); }); });
        c.socket->sendRequest("POST", "/1");
        c.socket->sendRequest("POST", "/2");
        c.socket->sendRequest("POST", "/3");
        QTRY_COMPARE(c.peer.requests().size(), 1);
        QCOMPARE(c.recorder.of("sent").size(), 1);
        QTRY_COMPARE(c.recorder.of("response").size(), 3);
        QCOMPARE(c.recorder.of("sent").size(), 3);
        QStringList order;
        for (const auto &event : c.recorder.events)
            if (event.kind != "connect")
                order << event.kind;
        QCOMPARE(order, (QStringList{"sent", "response", "sent", "response", "sent", "response"}));
    }

    void unauthorizedIsRetriedOnce_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<std::optional<QString>>("password");
        QTest::addColumn<QList<int>>("deliveredStatus");
        QTest::addColumn<int>("requestsSeen");
        QTest::newRow("Digest, right password")
            << "Digest" << std::optional<QString>("secret") << QList<int>{200, 200} << 3;
        QTest::newRow("Basic, right password")
            << "Basic" << std::optional<QString>("secret") << QList<int>{200, 200} << 3;
        // With a wrong password each request is retried once, giving four requests in all, and the
        // second 401 of each is delivered.
        QTest::newRow("Digest, wrong password")
            << "Digest" << std::optional<QString>("wrong") << QList<int>{401, 401} << 4;
        // Without a password no retry is made: both 401 answers are delivered and only two
        // requests reach the peer.
        QTest::newRow("no password") << "Digest" << std::optional<QString>() << QList<int>{401, 401} << 2;
    }
    void unauthorizedIsRetriedOnce()
    {
        QFETCH(QString, scheme);
        QFETCH(std::optional<QString>, password);
        QFETCH(QList<int>, deliveredStatus);
        QFETCH(int, requestsSeen);
        Connection c;
        if (scheme == "Digest")
            c.peer.requireDigest("AirPlay", "0123abcd", "secret");
        else
            c.peer.requireBasic("", "secret");
        c.peer.setHandler([&c](const ScriptedHttpPeer::Request &) { c.peer.send(ok()); });
        QVERIFY(c.open());
        c.socket->setUsername(QString());
        c.socket->setPassword(password);
        c.socket->sendRequest("POST", "/play", {}, QByteArray("x"));
        QTRY_COMPARE(c.recorder.of("response").size(), 1);
        c.socket->sendRequest("POST", "/rate?value=1.000000");
        QTRY_COMPARE(c.recorder.of("response").size(), 2);
        // A short wait so that any further, unexpected retry would be caught in the counts below.
        QTest::qWait(50);
        QList<int> statuses;
        for (const auto &event : c.recorder.of("response"))
            statuses << event.status;
        QCOMPARE(statuses, deliveredStatus);
        QCOMPARE(c.peer.requests().size(), requestsSeen);
        // After success, the first request went without Authorization and its retry repeated the
        // body "x". The next request carried credentials from the start, and the peer issued a
        // single challenge.
        if (deliveredStatus.first() == 200) {
            // The retry carried Authorization, and so did the later request without a new 401.
            QVERIFY(!c.peer.requests()[0].hasHeader("Authorization"));
            QVERIFY(c.peer.requests()[1].hasHeader("Authorization"));
            QVERIFY(c.peer.requests()[2].hasHeader("Authorization"));
            QCOMPARE(c.peer.requests()[1].body, QByteArray("x"));
            QCOMPARE(c.peer.challengesSent(), 1);
        }
    }

    void requestsAheadOfTheFirst401AreRetriedToo_data()
    {
        QTest::addColumn<bool>("pipelining");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("deliveredStatus");
        QTest::newRow("one at a time, right password") << false << "secret" << 200;
        QTest::newRow("pipelined, right password") << true << "secret" << 200;
        QTest::newRow("one at a time, wrong password") << false << "wrong" << 401;
        QTest::newRow("pipelined, wrong password") << true << "wrong" << 401;
    }
    void requestsAheadOfTheFirst401AreRetriedToo()
    {
        // Three requests leave without credentials before the receiver's first 401 is read: each is written once
        // more with them, and only that answer is delivered; a refused password ends every request's retries.
        QFETCH(bool, pipelining);
        QFETCH(QString, password);
        QFETCH(int, deliveredStatus);
        Connection c;
        c.peer.requireDigest("AirPlay", "0123abcd", "secret");
        c.peer.setHandler([&c](const ScriptedHttpPeer::Request &) { c.peer.send(ok()); });
        QVERIFY(c.open());
        c.socket->setSupportsHTTPPipelining(pipelining);
        c.socket->setUsername(QString());
        c.socket->setPassword(password);
        const QList<KSTHTTPRequestId> sent{c.socket->sendRequest("POST", "/a"), c.socket->sendRequest("POST", "/b"),
                                           c.socket->sendRequest("GET", "/c")};
        QTRY_COMPARE(c.recorder.of("response").size(), 3);
        // Waits again and recounts, so that a late extra delivery would still fail the test.
        QTest::qWait(50);
        QCOMPARE(c.recorder.of("response").size(), 3);
        for (qsizetype i = 0; i < sent.size(); ++i) {
            const Recorder::Event answer = c.recorder.of("response")[i];
            QCOMPARE(answer.request, sent[i]);
            QCOMPARE(answer.status, deliveredStatus);
        }
        QStringList written;
        for (const auto &request : c.peer.requests())
            written << request.target + (request.hasHeader("Authorization") ? " with credentials" : "");
        // All three plain writes come first, then all three retries in their original order. This
        // holds whether pipelining is on or off.
        QCOMPARE(written,
                 (QStringList{"/a", "/b", "/c", "/a with credentials", "/b with credentials", "/c with credentials"}));
    }

    void answersCarryTheNumberOfTheirRequest()
    {
        // A retry after a 401 goes behind the requests already waiting, so answers can come in another order than
        // their requests were made: each carries the number its request was given. Here the receiver asks for
        // credentials for "/a" only.
        Connection c;
        // Only the first, credential-less "/a" is challenged. Every other request, including the
        // retry of "/a", is answered with 200.
        c.peer.setHandler([&c](const ScriptedHttpPeer::Request &request) {
            if (request.target == "/a" && !request.hasHeader("Authorization"))
                c.peer.send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"AirPlay\", "
                            "nonce=\"0123abcd\"\r\nContent-Length: 0\r\n\r\n");
            else
                c.peer.send(ok());
        });
        QVERIFY(c.open());
        c.socket->setUsername(QString());
        c.socket->setPassword(QStringLiteral("secret"));
        const KSTHTTPRequestId first = c.socket->sendRequest("POST", "/a");
        const KSTHTTPRequestId second = c.socket->sendRequest("POST", "/b");
        QVERIFY(first != second);
        QTRY_COMPARE(c.recorder.of("response").size(), 2);
        const QList<Recorder::Event> responses = c.recorder.of("response");
        // The "/b" answer is delivered first because the "/a" retry was queued behind it. Only the
        // request ids tie each answer to its request.
        QCOMPARE(responses[0].url, QStringLiteral("/b"));
        QCOMPARE(responses[0].request, second);
        QCOMPARE(responses[0].status, 200);
        QCOMPARE(responses[1].url, QStringLiteral("/a"));
        QCOMPARE(responses[1].request, first);
        QCOMPARE(responses[1].status, 200);
    }

    void reversedAfterAnAskedForUpgrade_data()
    {
        QTest::addColumn<bool>("eventInTheSameChunk");
        QTest::addColumn<bool>("sealed");
        QTest::newRow("plain") << false << false;
        QTest::newRow("event behind the 101") << true << false;
        QTest::newRow("sealed") << false << true;
        QTest::newRow("sealed, event behind the 101") << true << true;
    }
    void reversedAfterAnAskedForUpgrade()
    {
        QFETCH(bool, eventInTheSameChunk);
        QFETCH(bool, sealed);
        Connection c;
        PairingTestReceiver receiver(QStringLiteral("000-00-000"));
        QVERIFY(c.open());
        if (sealed) {
            receiver.startSession(kSharedSecret);
            c.peer.startSealed(&receiver);
            c.socket->setCipher(*vividovuvovu::newSecureClientSessionFromSharedKey(kSharedSecret));
        }
        c.socket->setUserAgent(QStringLiteral("UA"));
        // Sending Upgrade: PTTH/1.0 is what lets a later 101 turn the connection around. "101
        // without upgrade" below shows it is refused otherwise.
        c.socket->sendRequest("POST", "/reverse",
                              {{"Content-Length", "0"}, {"Upgrade", "PTTH/1.0"}, {"Connection", "Upgrade"}});
        QTRY_COMPARE(c.peer.requests().size(), 1);
        const QByteArray switching =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: PTTH/1.0\r\nConnection: Upgrade\r\n\r\n";
        const QByteArray event = "POST /event HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody";
        // Putting the event in the same chunk as the 101 checks that bytes after the 101 are
        // parsed as a request, not as another answer.
        if (eventInTheSameChunk) {
            c.peer.send(switching + event);
        } else {
            c.peer.send(switching);
            QTRY_VERIFY(c.socket->isReversed());
            c.peer.send(event);
        }
        QTRY_COMPARE(c.recorder.of("request").size(), 1);
        QVERIFY(c.socket->isReversed());
        QVERIFY(c.recorder.of("response").isEmpty());
        const auto request = c.recorder.of("request").first();
        QCOMPARE(request.statusLine, QByteArray("POST")); // the method
        QCOMPARE(request.url, QString("/event"));
        QCOMPARE(request.body, QByteArray("body"));
        const qsizetype before = c.peer.received().size();
        c.socket->sendResponse(200, "OK");
        if (!sealed) {
            // The plain reply carries only the User-Agent set earlier and no Content-Length, since
            // it has no body.
            QTRY_COMPARE(c.peer.received().mid(before), QByteArray("HTTP/1.1 200 OK\r\nUser-Agent: UA\r\n\r\n"));
        } else {
            QTRY_VERIFY(c.peer.received().size() > before);
            // In the sealed case no part of the reply may appear in plain text.
            QVERIFY(!c.peer.received().mid(before).contains("HTTP/1.1"));
        }
        // Once the connection is reversed, sending a request is a programming error and throws.
        QVERIFY_THROWS_EXCEPTION(KSTInternalInconsistencyException, c.socket->sendRequest("GET", "/x"));
    }

    void sendResponseOnANormalConnectionIsAProgrammingError()
    {
        Connection c;
        // On a connection that was never reversed, sendResponse throws as well.
        QVERIFY_THROWS_EXCEPTION(KSTInternalInconsistencyException, c.socket->sendResponse(200, "OK"));
    }

    void encryptedTraffic()
    {
        Connection c;
        PairingTestReceiver receiver(QStringLiteral("000-00-000"));
        QVERIFY(c.open());
        receiver.startSession(kSharedSecret);
        c.peer.startSealed(&receiver);
        c.socket->setCipher(*vividovuvovu::newSecureClientSessionFromSharedKey(kSharedSecret));
        c.socket->setSupportsHTTPPipelining(true);
        const QByteArray bigBody(3000, 'p');
        c.socket->sendRequest("POST", "/play", {}, bigBody);
        c.socket->sendRequest("GET", "/playback-info");
        QTRY_COMPARE(c.peer.requests().size(), 2); // ours open at the receiver
        QCOMPARE(c.peer.requests()[0].body, bigBody);
        // Two sealed answers, the first over several frames, cut into small pieces.
        const QByteArray answers = ok(QByteArray(2500, 'q')) + ok("second");
        const QByteArray sealedAnswers = receiver.sealMessage(answers);
        QList<int> cuts;
        // Cuts at 7, 308, 609 and so on, every 301 bytes. They land in varying places inside frame
        // headers and payloads.
        for (int at = 7; at < sealedAnswers.size(); at += 301)
            cuts << at;
        c.peer.sendRaw(sealedAnswers, cuts, 5);
        QTRY_COMPARE(c.recorder.of("response").size(), 2);
        QCOMPARE(c.recorder.of("response")[0].body.size(), 2500);
        QCOMPARE(c.recorder.of("response")[1].body, QByteArray("second"));
    }

    // Every split of a sealed answer, and several answers per chunk, open identically in the input core;
    // nothing is parsed while a frame is partial.
    void sealedInputSplitAtEveryOffset()
    {
        PairingTestReceiver receiver(QStringLiteral("000-00-000"));
        receiver.startSession(kSharedSecret);
        const QByteArray message = ok(QByteArray(1500, 'z'));
        QByteArray sealed = receiver.sealMessage(message);
        const QByteArray sealedTail = receiver.sealMessage(ok("tail"));
        sealed += sealedTail;
        // The cut runs from 0 to the full size inclusive, so the empty first piece and the empty
        // second piece are both covered.
        for (int cut = 0; cut <= sealed.size(); ++cut) {
            KSTHTTPInput input;
            input.setSecureSession(*vividovuvovu::newSecureClientSessionFromSharedKey(kSharedSecret));
            QList<QByteArray> bodies;
            for (const QByteArray &piece : {sealed.left(cut), sealed.mid(cut)}) {
                input.append(piece);
                while (auto next = input.next())
                    bodies << next->body;
            }
            QVERIFY2(!input.failure(),
                     qPrintable(QString::number(cut) + input.failure().value_or(KSTError()).localizedDescription()));
            QCOMPARE(bodies, (QList<QByteArray>{QByteArray(1500, 'z'), "tail"}));
        }
        KSTHTTPInput partial;
        partial.setSecureSession(*vividovuvovu::newSecureClientSessionFromSharedKey(kSharedSecret));
        // This is the first sealed answer minus its last byte, so its final frame is incomplete.
        // Nothing may be delivered, and it is not yet a failure.
        partial.append(sealed.left(sealed.size() - sealedTail.size() - 1));
        QVERIFY(!partial.next());
        QVERIFY(!partial.failure());
    }

    void badInputClosesTheConnection_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("sealed");
        QTest::addColumn<int>("errorCode");
        const int protocol = KSTHTTPProtocolError;
        QTest::newRow("head over 64 KiB") << "HTTP/1.1 200 OK\r\nX: " + QByteArray(70000, 'h') << false << protocol;
        QTest::newRow("Content-Length not decimal")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1e3\r\n\r\n") << false << protocol;
        QTest::newRow("Content-Length negative")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n") << false << protocol;
        QTest::newRow("Content-Length over 1 MiB")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n") << false << protocol;
        QTest::newRow("Content-Length repeated unequal")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 3\r\n\r\nabc") << false << protocol;
        QTest::newRow("Transfer-Encoding")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n") << false << protocol;
        QTest::newRow("line without colon") << QByteArray("HTTP/1.1 200 OK\r\nbroken\r\n\r\n") << false << protocol;
        // Two answers to a single request: the second has no request waiting for it.
        QTest::newRow("answer with nothing outstanding") << ok() + ok() << false << protocol;
        QTest::newRow("101 without upgrade")
            << QByteArray("HTTP/1.1 101 Switching Protocols\r\n\r\n") << false << protocol;
        // Sealed rows carry no plain answer. The bytes are built below from the row's tag.
        QTest::newRow("bad tag") << QByteArray() << true << int(KSTHTTPFrameError);
        QTest::newRow("length over 1024") << QByteArray() << true << int(KSTHTTPFrameError);
    }
    void badInputClosesTheConnection()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, sealed);
        QFETCH(int, errorCode);
        Connection c;
        PairingTestReceiver receiver(QStringLiteral("000-00-000"));
        QVERIFY(c.open());
        if (sealed) {
            receiver.startSession(kSharedSecret);
            c.peer.startSealed(&receiver);
            c.socket->setCipher(*vividovuvovu::newSecureClientSessionFromSharedKey(kSharedSecret));
        }
        c.socket->sendRequest("GET", "/playback-info");
        QTRY_COMPARE(c.peer.requests().size(), 1);
        if (!sealed)
            c.peer.sendRaw(answer);
        else if (QByteArray(QTest::currentDataTag()) == "bad tag")
            c.peer.sendRaw(receiver.sealDamagedFrame(ok()));
        else
            c.peer.sendRaw(PairingTestReceiver::oversizeFrameHeader().left(2)); // judged on its two bytes
        // Each kind of bad input must end the connection with exactly one disconnect, carrying an
        // HTTP-domain error with the row's code.
        QTRY_COMPARE(c.recorder.of("disconnect").size(), 1);
        const auto error = c.recorder.of("disconnect").first().error;
        QVERIFY(error);
        QCOMPARE(error->domain(), QString(KSTHTTPErrorDomain));
        QCOMPARE(error->code(), errorCode);
        QVERIFY(c.socket->isDisconnected());
        QTest::qWait(50);
        // At most one answer may be delivered before closing. In "answer with nothing outstanding"
        // the first ok() is a valid reply.
        QVERIFY(c.recorder.of("response").size() <= 1);
    }

    void releasingInADeliveryIsSafe()
    {
        // The peer lives on the heap so that it can be deleted only after the socket is gone.
        auto *peer = new ScriptedHttpPeer;
        Recorder recorder;
        // QPointer becomes null when deleteLater finally destroys the socket, which is the
        // condition the test waits for.
        QPointer<KSTHTTPSocket> socket =
            new KSTHTTPSocket(*KSTSocketAddress::fromHostAddress(peer->host(), peer->port()));
        socket->setDelegate(&recorder);
        // Disconnects and schedules deletion from inside the first response delivery, while the
        // second answer is already buffered.
        recorder.onEvent = [](KSTHTTPSocket *s, const Recorder::Event &event) {
            if (event.kind == "response") {
                s->disconnect();
                s->deleteLater();
            }
        };
        socket->setSupportsHTTPPipelining(true);
        socket->connect();
        socket->sendRequest("GET", "/a");
        socket->sendRequest("GET", "/b");
        QTRY_COMPARE(peer->requests().size(), 2);
        peer->send(ok() + ok());
        QTRY_VERIFY(socket.isNull());
        QCOMPARE(recorder.of("response").size(), 1); // the second delivery dropped with the delegate
        delete peer;
    }
};

QTEST_GUILESS_MAIN(TestHTTPSocket)
#include "tst_http_socket.moc"
