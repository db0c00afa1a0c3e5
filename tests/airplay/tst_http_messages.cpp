// The receivers' HTTP/1.1 messages without sockets: wire form, incremental parsing and its limits, and the
// Basic and Digest answers against the RFCs' worked examples.
#include "airplay/http/KSTHTTPChallenge.h"
#include "airplay/http/KSTHTTPParser.h"
#include "airplay/http/KSTHTTPWriter.h"

#include <QTest>

class TestHTTPMessages : public QObject
{
    Q_OBJECT

private slots:
    // Only the "plain" row may serialize. Each other row puts a CR, LF, NUL, a colon in a header
    // name or a space in the target into one field of the start line or a header.
    void writerRefusesLineBreaksAndNul_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain") << QByteArray("GET") << QByteArray("/x") << QByteArray("A") << QByteArray("b c") << true;
        QTest::newRow("CR in value") << QByteArray("GET") << QByteArray("/x") << QByteArray("A")
                                     << QByteArray("b\rX: y") << false;
        QTest::newRow("LF in value") << QByteArray("GET") << QByteArray("/x") << QByteArray("A")
                                     << QByteArray("b\nX: y") << false;
        QTest::newRow("NUL in value") << QByteArray("GET") << QByteArray("/x") << QByteArray("A")
                                      << QByteArray("b\0", 2) << false;
        QTest::newRow("LF in name") << QByteArray("GET") << QByteArray("/x") << QByteArray("A\n") << QByteArray("b")
                                    << false;
        QTest::newRow("colon in name") << QByteArray("GET") << QByteArray("/x") << QByteArray("A:") << QByteArray("b")
                                       << false;
        QTest::newRow("CRLF in target") << QByteArray("GET") << QByteArray("/x\r\n") << QByteArray("A")
                                        << QByteArray("b") << false;
        QTest::newRow("space in target") << QByteArray("GET") << QByteArray("/x HTTP/1.0") << QByteArray("A")
                                         << QByteArray("b") << false;
        QTest::newRow("CR in method") << QByteArray("G\rET") << QByteArray("/x") << QByteArray("A") << QByteArray("b")
                                      << false;
    }
    void writerRefusesLineBreaksAndNul()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(bool, accepted);
        // The bad header is appended as given; refusing it is left to serialize, not to append.
        KSTHTTPMessage message = KSTHTTPMessage::request(method, target);
        message.headers.append(name, value);
        KSTError error;
        const std::optional<QByteArray> wire = KSTHTTPWriter::serialize(message, &error);
        QCOMPARE(wire.has_value(), accepted);
        if (!accepted)
            QCOMPARE(error.code(), KSTHTTPInvalidMessageError);
    }

    void responseWireForm()
    {
        KSTHTTPMessage response = KSTHTTPMessage::response(200, "OK");
        response.headers.append("X-Apple-Session-ID", "42");
        // Headers follow the status line in insertion order, and the head ends with an empty line.
        // No Content-Length is added for a response without a body.
        QCOMPARE(*KSTHTTPWriter::serialize(response), QByteArray("HTTP/1.1 200 OK\r\nX-Apple-Session-ID: 42\r\n\r\n"));
    }

    // Each input is fed in the chunks given ("|" marks a cut); the messages come out as listed.
    void parserCases_data()
    {
        // The parser mode is carried as an int and cast back to KSTHTTPParser::Mode in
        // parserCases.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QList<QByteArray>>("startLines");
        QTest::addColumn<QList<QByteArray>>("bodies");
        // For each expected message, this is the index of the chunk after whose append it must
        // come out. For example, "ab|cde" makes chunks 0 and 1, and the message appears after
        // chunk 1.
        QTest::addColumn<QList<int>>("deliveredAfterChunk");

        const int response = int(KSTHTTPParser::Mode::Response);
        const int request = int(KSTHTTPParser::Mode::Request);
        QTest::newRow("5-byte body in 2 + 3")
            << response << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab|cde")
            << QList<QByteArray>{"HTTP/1.1 200 OK"} << QList<QByteArray>{"abcde"} << QList<int>{1};
        // Without Content-Length a message ends at its blank line and has an empty body.
        QTest::newRow("no Content-Length ends with the head")
            << response << QByteArray("HTTP/1.1 200 OK\r\nX: y\r\n\r\n") << QList<QByteArray>{"HTTP/1.1 200 OK"}
            << QList<QByteArray>{""} << QList<int>{0};
        // One chunk holds two answers. The first body is "A", and the second message starts right
        // after it.
        QTest::newRow("two answers in one chunk")
            << response << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nAHTTP/1.1 404 Not Found\r\n\r\n")
            << QList<QByteArray>{"HTTP/1.1 200 OK", "HTTP/1.1 404 Not Found"} << QList<QByteArray>{"A", ""}
            << QList<int>{0, 0};
        // The cuts fall inside the start line and between CR and LF, giving five chunks, 0 to 4.
        // Only chunk 4, which completes the head and carries "hi", finishes the message.
        QTest::newRow("head split at every line")
            << response << QByteArray("HTTP/1.1 2|00 OK\r|\ncontent-length: 2\r\n|\r|\nhi")
            << QList<QByteArray>{"HTTP/1.1 200 OK"} << QList<QByteArray>{"hi"} << QList<int>{4};
        // With no reason phrase, startLine() rebuilds the line with a trailing space: "HTTP/1.0
        // 204 ".
        QTest::newRow("lower-case names, no reason")
            << response << QByteArray("HTTP/1.0 204\r\ncontent-length: 0\r\n\r\n") << QList<QByteArray>{"HTTP/1.0 204 "}
            << QList<QByteArray>{""} << QList<int>{0};
        QTest::newRow("request") << request << QByteArray("POST /event HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc")
                                 << QList<QByteArray>{"POST /event HTTP/1.1"} << QList<QByteArray>{"abc"}
                                 << QList<int>{0};
        // Repeated Content-Length fields are accepted when they agree. Unequal ones are refused in
        // badInputFailsForGood.
        QTest::newRow("equal repeated Content-Length")
            << response << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\nx")
            << QList<QByteArray>{"HTTP/1.1 200 OK"} << QList<QByteArray>{"x"} << QList<int>{0};
    }
    void parserCases()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, input);
        QFETCH(QList<QByteArray>, startLines);
        QFETCH(QList<QByteArray>, bodies);
        QFETCH(QList<int>, deliveredAfterChunk);
        KSTHTTPParser parser{KSTHTTPParser::Mode(mode)};
        QList<QByteArray> gotStartLines, gotBodies;
        QList<int> gotChunks;
        const QList<QByteArray> chunks = input.split('|');
        for (int i = 0; i < chunks.size(); ++i) {
            parser.append(chunks[i]);
            // Messages are drained after every append, since one chunk can complete several.
            while (std::optional<KSTHTTPMessage> message = parser.next()) {
                gotStartLines << message->startLine();
                gotBodies << message->body;
                gotChunks << i;
                // Header lookup ignores case: both spellings must give the same value.
                QCOMPARE(message->headers.value("CONTENT-LENGTH"), message->headers.value("content-length"));
            }
            QVERIFY(!parser.failure());
        }
        QCOMPARE(gotStartLines, startLines);
        QCOMPARE(gotBodies, bodies);
        QCOMPARE(gotChunks, deliveredAfterChunk);
        // After the last message no bytes may remain buffered.
        QCOMPARE(parser.heldBytes(), 0);
    }

    void badInputFailsForGood_data()
    {
        QTest::addColumn<QByteArray>("input");
        // A head over the limit must fail even before its blank line arrives, so the parser does
        // not keep buffering without end.
        QTest::newRow("head over 64 KiB, unterminated") << "HTTP/1.1 200 OK\r\nX: " + QByteArray(70000, 'a');
        QTest::newRow("head over 64 KiB, terminated") << "HTTP/1.1 200 OK\r\nX: " + QByteArray(70000, 'a') + "\r\n\r\n";
        QTest::newRow("Content-Length hex") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n");
        QTest::newRow("Content-Length negative") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n");
        QTest::newRow("Content-Length signed") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: +1\r\n\r\n");
        QTest::newRow("Content-Length empty") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n");
        // 1048577 is one byte over 1 MiB. limitsAreInclusive shows that exactly 1048576 is
        // accepted.
        QTest::newRow("Content-Length over 1 MiB") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n");
        // This value is too large for a 64-bit integer and must be refused, not wrapped.
        QTest::newRow("Content-Length huge")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n");
        QTest::newRow("Content-Length unequal")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab");
        QTest::newRow("Transfer-Encoding")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n");
        QTest::newRow("line without colon") << QByteArray("HTTP/1.1 200 OK\r\nNoColon\r\n\r\n");
        QTest::newRow("folded line") << QByteArray("HTTP/1.1 200 OK\r\nA: b\r\n c\r\n\r\n");
        QTest::newRow("bare LF") << QByteArray("HTTP/1.1 200 OK\nA: b\r\n\r\n");
        // The explicit length of 27 keeps the NUL byte and everything after it. Construction from
        // a bare C string would stop at the NUL.
        QTest::newRow("NUL") << QByteArray("HTTP/1.1 200 OK\r\nA: \0b\r\n\r\n", 27);
        QTest::newRow("status line") << QByteArray("HTTP/1.1 2000 OK\r\n\r\n");
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-x\r\n\r\n");
        QByteArray manyLines = "HTTP/1.1 200 OK\r\n";
        for (int i = 0; i < 101; ++i)
            manyLines += "A: b\r\n";
        // 101 header lines must be refused.
        QTest::newRow("101 header lines") << manyLines + "\r\n";
    }
    void badInputFailsForGood()
    {
        QFETCH(QByteArray, input);
        KSTHTTPParser parser;
        parser.append(input);
        // A failure is permanent: held bytes are dropped, and even a valid message appended later
        // yields nothing.
        QVERIFY(!parser.next());
        QVERIFY(parser.failure());
        QCOMPARE(parser.failure()->domain(), QString(KSTHTTPErrorDomain));
        QCOMPARE(parser.failure()->code(), KSTHTTPProtocolError);
        QCOMPARE(parser.heldBytes(), 0);
        parser.append("HTTP/1.1 200 OK\r\n\r\n");
        QVERIFY(!parser.next());
    }

    void limitsAreInclusive()
    {
        KSTHTTPParser parser;
        // The 1 MiB boundary is inclusive. A body of exactly 1048576 bytes is delivered whole in
        // one message.
        parser.append("HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + QByteArray(1048576, 'b'));
        const std::optional<KSTHTTPMessage> message = parser.next();
        QVERIFY(message);
        QCOMPARE(message->body.size(), 1048576);
    }

    // RFC 2617 §3.5, RFC 7616 §3.9.1 (MD5), and the variants this client also answers.
    void digestAnswers_data()
    {
        QTest::addColumn<QByteArray>("challenge");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("uri");
        QTest::addColumn<QByteArray>("cnonce");
        QTest::addColumn<QByteArray>("response");
        // The expected response hashes come from the RFC examples. They only match because the
        // client nonce is fixed through setCnonceSource.
        QTest::newRow("RFC 2617 3.5") << QByteArray(
            "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
            "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"")
                                      << "Mufasa"
                                      << "Circle Of Life" << QByteArray("/dir/index.html") << QByteArray("0a4f113b")
                                      << QByteArray("6629fae49393a05397450978507c4ef1");
        QTest::newRow("RFC 7616 3.9.1 MD5")
            << QByteArray("Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
                          "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
                          "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"")
            << "Mufasa"
            << "Circle of Life" << QByteArray("/dir/index.html")
            << QByteArray("f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ")
            << QByteArray("8ca523f5e9506fed4657c9700eebdbec");
    }
    void digestAnswers()
    {
        QFETCH(QByteArray, challenge);
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QByteArray, uri);
        QFETCH(QByteArray, cnonce);
        QFETCH(QByteArray, response);
        std::optional<KSTHTTPChallenge> parsed = KSTHTTPChallenge::fromHeaderValue(challenge);
        QVERIFY(parsed);
        // Replaces the random client nonce with the row's value so that the response hash can be
        // reproduced.
        parsed->setCnonceSource([cnonce] { return cnonce; });
        const std::optional<QByteArray> value = parsed->authorization("GET", uri, username, password);
        QVERIFY(value);
        QVERIFY2(value->contains("response=\"" + response + '"'), value->constData());
        QVERIFY(value->contains("nc=00000001"));
        QVERIFY(value->contains("opaque=\"" + *parsed->parameter("opaque") + '"'));
        QVERIFY(value->contains("uri=\"" + uri + '"'));
        // A second authorization from the same challenge must raise the nonce count to 00000002.
        // The challenge keeps its count between calls.
        QVERIFY(parsed->authorization("GET", uri, username, password)->contains("nc=00000002"));
    }

    void basicAnswer()
    {
        std::optional<KSTHTTPChallenge> challenge = KSTHTTPChallenge::fromHeaderValue("Basic realm=\"AirPlay\"");
        QVERIFY(challenge);
        // Basic gives "Basic " followed by base64 of "username:password".
        QCOMPARE(*challenge->authorization("GET", "/", "Aladdin", "open sesame"),
                 QByteArray("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="));
    }

    void challengesParsedOrRefused_data()
    {
        QTest::addColumn<QList<QByteArray>>("fields");
        // Each row that expects a challenge uses 1, the Digest scheme's value in this comparison.
        QTest::addColumn<int>("scheme"); // -1: no challenge
        QTest::addColumn<bool>("answered");
        // When both schemes are offered, Digest is chosen even though Basic comes first.
        QTest::newRow("Digest preferred to Basic")
            << QList<QByteArray>{"Basic realm=\"a\"", "Digest realm=\"a\", nonce=\"n\""} << 1 << true;
        // A comma inside quotes must not split the parameters.
        QTest::newRow("quoted comma") << QList<QByteArray>{"Digest realm=\"a, b\", nonce=\"n,1\""} << 1 << true;
        QTest::newRow("no qop (RFC 2069)") << QList<QByteArray>{"Digest realm=\"a\", nonce=\"n\""} << 1 << true;
        QTest::newRow("MD5-sess") << QList<QByteArray>{"Digest realm=\"a\", nonce=\"n\", algorithm=MD5-sess, qop=auth"}
                                  << 1 << true;
        // Some challenges are parsed but cannot be answered: SHA-256, and qop offering only
        // auth-int. authorization() then fails with KSTHTTPAuthenticationRefusedError.
        QTest::newRow("SHA-256 refused") << QList<QByteArray>{"Digest realm=\"a\", nonce=\"n\", algorithm=SHA-256"} << 1
                                         << false;
        QTest::newRow("auth-int only refused")
            << QList<QByteArray>{"Digest realm=\"a\", nonce=\"n\", qop=\"auth-int\""} << 1 << false;
        // A Digest challenge without a nonce, or with an unterminated quote, gives no challenge at
        // all.
        QTest::newRow("Digest without nonce") << QList<QByteArray>{"Digest realm=\"a\""} << -1 << false;
        QTest::newRow("unterminated quote") << QList<QByteArray>{"Digest realm=\"a, nonce=n"} << -1 << false;
        QTest::newRow("other scheme") << QList<QByteArray>{"Bearer realm=\"a\""} << -1 << false;
        QTest::newRow("none") << QList<QByteArray>{} << -1 << false;
    }
    void challengesParsedOrRefused()
    {
        QFETCH(QList<QByteArray>, fields);
        QFETCH(int, scheme);
        QFETCH(bool, answered);
        KSTHTTPHeaders headers;
        for (const QByteArray &field : fields)
            headers.append("WWW-Authenticate", field);
        std::optional<KSTHTTPChallenge> challenge = KSTHTTPChallenge::fromHeaders(headers);
        QCOMPARE(challenge ? int(challenge->scheme()) : -1, scheme);
        if (challenge) {
            KSTError error;
            // The username is empty, which these rows must still be able to answer.
            QCOMPARE(challenge->authorization("POST", "/play", "", "pw", &error).has_value(), answered);
            if (!answered)
                QCOMPARE(error.code(), KSTHTTPAuthenticationRefusedError);
        }
    }

    void formatFixed()
    {
        // formatFixed always writes exactly the given number of decimals. For example, 83.5 with 5
        // gives "83.50000", padding with zeros.
        QCOMPARE(KSTHTTPWriter::formatFixed(0.25, 6), QByteArray("0.250000"));
        QCOMPARE(KSTHTTPWriter::formatFixed(83.5, 5), QByteArray("83.50000"));
        QCOMPARE(KSTHTTPWriter::formatFixed(-1.0, 1), QByteArray("-1.0"));
    }
};

QTEST_GUILESS_MAIN(TestHTTPMessages)
#include "tst_http_messages.moc"
