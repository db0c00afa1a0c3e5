// Pair-setup, pair-verify and one sealed request/response against an independent pairing server
// (hap-nodejs's HAPServer, run by node on 127.0.0.1). Skipped when node or the package is absent.
#include "airplay/vividovuvovu/PairSetupClient.h"
#include "airplay/vividovuvovu/PairVerifyClient.h"
#include "airplay/vividovuvovu/SecureFrameReader.h"
#include "airplay/vividovuvovu/util/RandomHex.h"

#include "../support/hap_pairing_server.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTest>

#include <cstdio>

using namespace vividovuvovu;

namespace {

using HapPairingServer::kWaitMilliseconds;

// Status code and body of one HTTP reply; headers other than Content-Length are not kept.
struct HttpReply
{
    int status = 0;
    QByteArray body;
};

// A complete reply at the start of `buffer` (removed from it), or nothing yet. Content-Length only.
std::optional<HttpReply> takeReply(QByteArray &buffer)
{
    // Without the blank line that ends the headers nothing is taken and the buffer is left
    // unchanged.
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return std::nullopt;
    // Split on '\n' only, so each line keeps its '\r', which trimmed() removes below.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    qsizetype length = 0;
    // The first line is the status line, not a header.
    for (const QByteArray &line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        // Header names compare case-insensitively and colon > 0 skips lines with nothing before
        // the colon; a later Content-Length overrides an earlier one, and none means an empty
        // body.
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            length = line.mid(colon + 1).trimmed().toLongLong();
    }
    // Waits until the whole body is present: with headers ending at 40 and Content-Length 10, 40 +
    // 4 + 10 = 54 bytes are needed.
    if (buffer.size() < headerEnd + 4 + length)
        return std::nullopt;
    // The status is the second space-separated field, so "HTTP/1.1 200 OK" gives 200; a missing
    // field gives 0.
    HttpReply reply{lines.value(0).split(' ').value(1).toInt(), buffer.mid(headerEnd + 4, length)};
    // Removes only this reply, leaving any following bytes for the next call.
    buffer.remove(0, headerEnd + 4 + length);
    return reply;
}

// Minimal HTTP/1.1 over one connection, sending what the product's socket sends: no Host header.
class PeerConnection final
{
public:
    // Blocks up to kWaitMilliseconds; false if the connection was not made.
    bool open(quint16 port)
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        return m_socket.waitForConnected(kWaitMilliseconds);
    }

    // Sends one request and blocks until takeReply finds a whole reply; bytes after that reply are
    // lost with the local buffer, and a wait that times out gives no reply.
    std::optional<HttpReply> post(const QByteArray &path, const QByteArray &contentType, const QByteArray &body)
    {
        m_socket.write("POST " + path + " HTTP/1.1\r\nContent-Type: " + contentType
                       + "\r\nX-Apple-HKP: 3\r\nX-Apple-Client-Name: iPhone\r\nContent-Length: "
                       + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QByteArray buffer;
        for (;;) {
            if (auto reply = takeReply(buffer))
                return reply;
            if (!m_socket.waitForReadyRead(kWaitMilliseconds))
                return std::nullopt;
            buffer += m_socket.readAll();
        }
    }

    // One request sealed with the session, its reply opened frame by frame.
    std::optional<HttpReply> sealedRequest(SecureSession &session, SecureFrameReader &reader, const QByteArray &request)
    {
        // A failed or empty seal sends nothing.
        const auto sealed = session.Encrypt(request);
        if (!sealed.ok() || !sealed->has_value())
            return std::nullopt;
        m_socket.write(**sealed);
        QByteArray plaintext;
        for (;;) {
            // Drains every complete frame the reader now holds into plaintext, stopping at the
            // first incomplete frame or error.
            for (auto frame = reader.next(); frame.ok() && frame->has_value(); frame = reader.next())
                plaintext += **frame;
            // A failed reader yields no more frames, so the exchange gives up.
            if (reader.hasFailed())
                return std::nullopt;
            // Parsing the decrypted bytes joins a reply split across several frames.
            if (auto reply = takeReply(plaintext))
                return reply;
            if (!m_socket.waitForReadyRead(kWaitMilliseconds))
                return std::nullopt;
            // Raw bytes go to the reader, which decrypts them on the next pass of the loop.
            reader.append(m_socket.readAll());
        }
    }

private:
    QTcpSocket m_socket;
};

QString peerDirectory()
{
    return QStringLiteral(KST_PAIRING_PEER_DIR);
}

} // namespace

class TestHapPairing : public QObject
{
    Q_OBJECT

private slots:
    // Starts one server for all test functions and keeps its port, PIN and identifier; a zero port
    // or empty PIN aborts the whole case.
    void initTestCase()
    {
        const HapPairingServer::Info info = HapPairingServer::start(m_server, peerDirectory());
        m_port = info.port;
        m_pin = info.pin;
        m_identifier = info.identifier;
        QVERIFY2(m_port != 0 && !m_pin.isEmpty(), "the pairing server did not start");
    }

    void cleanupTestCase() { HapPairingServer::stop(m_server); }

    // Pair-setup learns the server's long-term key, pair-verify on a new connection yields a
    // session, and one sealed request then travels over that same connection.
    void pairVerifyAndExchangeSealedRequest()
    {
        // A random hex suffix gives the device a new name each run; both results are dereferenced
        // unchecked.
        const Device device = *NewDeviceWithRandomKeys(QStringLiteral("kestro-") + *util::RandomHexString());

        // The server pads S and B where the receivers (and we) do not, so about one pairing in 128
        // ends in M4 with Error 2: only that outcome is retried, with a new client.
        std::optional<QByteArray> serverKey;
        // At most three attempts, ending early once a server key arrives.
        for (int attempt = 1; attempt <= 3 && !serverKey; ++attempt) {
            PeerConnection connection;
            QVERIFY(connection.open(m_port));
            auto client = NewSetupClient(device, m_pin);
            QVERIFY(client.ok());
            QByteArray request = client->InitialPairingRequest();
            // message counts the client's odd-numbered messages, 1, 3, 5, so message 3 is the
            // request whose reply is M4.
            for (int message = 1;; message += 2) {
                const auto reply = connection.post("/pair-setup", "application/x-apple-binary-plist", request);
                QVERIFY(reply && reply->status == 200);
                const auto result = client->HandleResponse(reply->body);
                QVERIFY2(result.ok(), result.ok() ? "" : qPrintable(result.error().localizedDescription()));
                // On the third attempt Error 2 is not retried and fails the QCOMPARE below
                // instead.
                if (result->ErrCode() == 2 && message == 3 && attempt < 3) {
                    qInfo("pair-setup attempt %d ended in M4 with Error 2; retrying", attempt);
                    break;
                }
                QCOMPARE(result->ErrCode(), 0);
                // A server long-term key marks the last setup reply, and its username must match
                // the identifier reported at start.
                if (result->ServerLTPK()) {
                    QCOMPARE(result->ServerUsername(), m_identifier);
                    serverKey = result->ServerLTPK();
                    break;
                }
                request = *result->NextRequestBody();
            }
        }
        QVERIFY(serverKey);
        // 32 bytes, the size of an Ed25519 public key.
        QCOMPARE(serverKey->size(), 32);

        PeerConnection connection;
        QVERIFY(connection.open(m_port));
        auto verify = NewVerifyClient(device, *serverKey);
        QVERIFY(verify.ok());
        // First verify request; its reply is M2, HandleResponse turns that into M3, and M3's reply
        // is M4.
        const auto m2 = connection.post("/pair-verify", "application/octet-stream", verify->InitialKeyVerifyRequest());
        QVERIFY(m2 && m2->status == 200);
        const auto m3 = verify->HandleResponse(m2->body);
        QVERIFY2(m3.ok(), m3.ok() ? "" : qPrintable(m3.error().localizedDescription()));
        const auto m4 = connection.post("/pair-verify", "application/octet-stream", *m3->NextRequestBody());
        QVERIFY(m4 && m4->status == 200);
        const auto verified = verify->HandleResponse(m4->body);
        QVERIFY(verified.ok());
        QCOMPARE(verified->ErrCode(), 0);
        // The session exists only once the last verify reply is accepted; from here traffic on
        // this connection is sealed.
        const auto session = verified->SecureSession();
        QVERIFY(session);

        // Opens the server's frames with the same session that seals the request.
        SecureFrameReader reader(session);
        const auto reply = connection.sealedRequest(*session, reader, "GET /accessories HTTP/1.1\r\n\r\n");
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
        QVERIFY(!reply->body.isEmpty());
        // The decrypted body must parse as a JSON object holding an "accessories" key.
        QVERIFY(QJsonDocument::fromJson(reply->body).object().contains(QStringLiteral("accessories")));
    }

private:
    QProcess m_server;
    quint16 m_port = 0;
    QString m_pin;
    QString m_identifier;
};

// Hands the test class, peer directory and arguments to the shared acceptance runner.
int main(int argc, char **argv)
{
    return HapPairingServer::runAcceptanceTest<TestHapPairing>(peerDirectory(), argc, argv);
}

#include "acceptance_hap_pairing.moc"
