#pragma once

#include "pairing_test_receiver.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpSocket>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

// A scripted HTTP receiver on loopback for socket tests: it records everything it receives, reads requests
// with its own small HTTP code (nothing from src/airplay/http), and answers with exact bytes, cut at chosen
// offsets with pauses between the pieces. It can demand Basic or Digest credentials (checked as the RFCs
// compute them) and hand pairing requests to a PairingTestReceiver, after which its traffic is sealed.
class ScriptedHttpPeer final : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray target;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray header(const QByteArray &name) const; // empty when absent; names ignore case
        bool hasHeader(const QByteArray &name) const;
    };
    using Handler = std::function<void(const Request &)>;

    explicit ScriptedHttpPeer(const QHostAddress &host = QHostAddress::LocalHost);
    ~ScriptedHttpPeer() override;

    QHostAddress host() const { return m_host; }
    quint16 port() const;
    bool hasClient() const { return m_client != nullptr; }

    // Called for each complete request (after pairing and challenges have had their turn).
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Answers pair-setup and pair-verify with the receiver; once verified, output is sealed and input opened.
    void setPairingReceiver(PairingTestReceiver *receiver) { m_pairing = receiver; }
    // Seals and opens from now on with a receiver whose session was started directly.
    void startSealed(PairingTestReceiver *receiver)
    {
        m_pairing = receiver;
        m_sealed = true;
    }
    // Answers 401 with this challenge to every request without valid credentials for the password.
    void requireDigest(QByteArray realm, QByteArray nonce, QByteArray password);
    void requireBasic(QByteArray user, QByteArray password);

    // Sends bytes (sealed first when verified), cut before each offset of `cuts`, `pauseMs` apart.
    void send(const QByteArray &bytes, const QList<int> &cuts = {}, int pauseMs = 0);
    // Sends wire bytes as they are, also after pairing.
    void sendRaw(const QByteArray &bytes, const QList<int> &cuts = {}, int pauseMs = 0);
    void closeClient();

    QByteArray received() const { return m_received; } // raw bytes, as they came
    QList<Request> requests() const { return m_requests; }
    int challengesSent() const { return m_challengesSent; }

    // Takes the first complete message (request or, read the same way, answer) off the front of `plain`.
    static std::optional<Request> takeMessage(QByteArray &plain);
    // Opens the complete sealed frames at the front of `frames` into `plain`; false when one does not open.
    static bool openFrames(PairingTestReceiver &receiver, QByteArray &frames, QByteArray &plain);

    // RFC 2617 §3.2.2 computed here with OpenSSL, independently of the code under test.
    static bool validDigest(const Request &request, const QByteArray &realm, const QByteArray &nonce,
                            const QByteArray &password);

private:
    void readClient();
    void parseRequests();
    void handleRequest(const Request &request);

    QHostAddress m_host;
    QTcpServer *m_server = nullptr;
    QPointer<QTcpSocket> m_client;
    Handler m_handler;
    PairingTestReceiver *m_pairing = nullptr;
    bool m_sealed = false;
    QByteArray m_received;
    QByteArray m_frameBuffer;
    QByteArray m_plain;
    QList<Request> m_requests;
    QByteArray m_digestRealm, m_digestNonce, m_password, m_basicUser;
    bool m_wantDigest = false, m_wantBasic = false;
    int m_challengesSent = 0;
};
