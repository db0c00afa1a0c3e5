#pragma once

#include "RefusingPort.h"
#include "pairing_test_receiver.h"
#include "scripted_http_peer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QTcpServer;
class QTcpSocket;

// A simulated AirPlay receiver speaking the real bytes: listeners on the given hosts, by default 127.0.0.1, .2
// and .3 (one port for all), any number of connections, each recorded with every request it carried. It answers
// "/pair-pin-start" (with a new code, exposed), "/pair-setup" and "/pair-verify" through a PairingTestReceiver
// per connection (one identity, one table of known controllers), and seals the traffic of verified connections;
// "/reverse" with 101, after which the connection is its event channel and sendEvent() POSTs "/event" on it;
// "/play", "/rate", "/scrub", "/stop" and "/playback-info" (answers taken from a scripted list).
// Its HTTP reading is the scripted peer's, nothing from src/airplay. Fault switches make it misbehave. Its port
// stays its own on every host for its whole life, also while it refuses connections there.
class TestAirplayReceiver final : public QObject
{
    Q_OBJECT

public:
    enum class Role { Unknown, Session, Control, Event };

    enum class Fault {
        None,
        Play101,               // "/play" answered 101 Switching Protocols
        KeepAlive101,          // GET "/scrub" answered 101
        EventInUpgradeChunk,   // "/reverse"'s 101 and a "playing" event in one write
        SilentPlaybackInfo,    // "/playback-info" never answered
        GarbageToPlay,         // "/play" answered with bytes that are not HTTP
        CloseOnPlay,           // the session connection closed when "/play" arrives
        CloseControlOnRequest, // a control connection closed at its first control request
        CloseEventOnReverse,   // the event connection closed instead of answering "/reverse"
        DelayedAnswers,        // every answer 300 ms late
    };

    struct Received
    {
        int connection = 0; // index into connections()
        ScriptedHttpPeer::Request request;
        bool sealed = false;     // arrived on a verified connection
        bool challenged = false; // answered 401 for want of the password
        QByteArray path() const;
    };

    struct Connection
    {
        QTcpSocket *socket = nullptr;
        QHostAddress localHost;
        QByteArray sessionId; // the first X-Apple-Session-ID it carried
        Role role = Role::Unknown;
        bool reversed = false;
        bool closed = false;
        std::unique_ptr<PairingTestReceiver> pairing;
        bool sealed = false;
        QByteArray frames;
        QByteArray plain;
        int outstanding = 0;    // requests not yet answered
        int maxOutstanding = 0; // the most at once
    };

    struct EventAnswer
    {
        int statusCode = 0;
        bool sealed = false;
    };

    explicit TestAirplayReceiver(QList<QHostAddress> hosts = loopbackHosts());
    ~TestAirplayReceiver() override;

    // 127.0.0.1 to 127.0.0.3, in order.
    static QList<QHostAddress> loopbackHosts();

    quint16 port() const { return m_port; }
    // The listener hosts, in order.
    const QList<QHostAddress> &hosts() const { return m_hosts; }
    // Closes the listener on `host`: connections to it are refused from now on. The port stays held, so no other
    // program's server is given it meanwhile.
    void refuseConnections(const QHostAddress &host);
    // Listens on `host` again, on the same port: a receiver that was away is back.
    bool acceptConnections(const QHostAddress &host);
    // Closes every open connection, as a receiver that goes away does.
    void closeConnections();
    // Keeps connections to `host` waiting for ever: its backlog is filled and nothing is accepted.
    void stallConnections(const QHostAddress &host);
    // Connections to `host` complete their handshake but are never accepted; resetPendingConnections() then
    // closes the listener, which resets them (ECONNRESET) before the sender has seen them open.
    void holdConnections(const QHostAddress &host);
    // Waits (without running the event loop) for a held connection, then resets every held one; false when none
    // came.
    bool resetPendingConnections();

    PairingTestReceiver &identity() { return *m_identity; }
    // The code shown by the last "/pair-pin-start".
    QString shownPin() const { return m_identity->pin(); }
    void setPairingFault(PairingTestReceiver::Fault fault) { m_identity->setFault(fault); }
    // Forgets every paired controller: pair-verify then ends with Error 2 at M4.
    void forgetControllers() { m_identity->controllers().clear(); }

    void setFault(Fault fault) { m_fault = fault; }
    // "/play" answered with this status (200 by default).
    void setPlayStatus(int status) { m_playStatus = status; }
    // "/play" challenged with Digest (realm, nonce, qop "auth") or Basic until the password is given.
    void requireDigestForPlay(QByteArray password);
    void requireBasicForPlay(QByteArray password);
    // Every request but pairing challenged with Digest until the password is given, on every connection, as a
    // receiver with a password set does.
    void requireDigest(QByteArray password);
    // Header names written in lower case.
    void setLowerCaseHeaders(bool lower) { m_lowerCaseHeaders = lower; }
    // The answers to "/playback-info", in order; the last one repeats. An invalid QVariant answers with no body;
    // a QByteArray is sent as it is (content type text/x-apple-plist+xml).
    void setPlaybackInfos(QList<QVariant> answers) { m_playbackInfos = std::move(answers); }
    // GETs the "/play" URL when "/play" arrives, keeping the body.
    void setFetchPlaylist(bool fetch) { m_fetchPlaylist = fetch; }
    QByteArray fetchedPlaylist() const { return m_fetchedPlaylist; }

    // POSTs "/event" with this body on the newest event connection; false without one.
    bool sendEvent(const QByteArray &body, const QByteArray &contentType = "text/x-apple-plist+xml");
    // An XML property list of the value, as receivers send events.
    static QByteArray plist(const QVariant &value);
    // Closes the newest connection with this role.
    void closeConnection(Role role);

    const std::vector<std::unique_ptr<Connection>> &connections() const { return m_connections; }
    QList<Received> received() const { return m_received; }
    QList<Received> received(const QByteArray &path) const;
    QList<EventAnswer> eventAnswers() const { return m_eventAnswers; }
    int liveConnections() const;

signals:
    void requestReceived(const QByteArray &path);

private:
    void accept(QTcpServer *server);
    void read(Connection &connection);
    void handle(Connection &connection, const ScriptedHttpPeer::Request &request);
    void handleEventAnswer(Connection &connection, const ScriptedHttpPeer::Request &answer);
    bool lacksPassword(const ScriptedHttpPeer::Request &request, const QByteArray &path) const;
    void challengeDigest(Connection &connection);
    void answer(Connection &connection, int status, const QByteArray &reason,
                QList<QPair<QByteArray, QByteArray>> headers, const QByteArray &body = {});
    void write(Connection &connection, const QByteArray &message);
    QByteArray playbackInfoAnswer();
    int indexOf(const Connection &connection) const;

    const QList<QHostAddress> m_hosts;
    quint16 m_port = 0;
    std::vector<RefusingPort> m_heldPorts; // one per host, under the listener
    QList<QTcpServer *> m_servers;
    QList<int> m_stalledDescriptors;
    int m_holdingListener = -1;
    std::unique_ptr<PairingTestReceiver> m_identity;
    std::vector<std::unique_ptr<Connection>> m_connections;
    QList<Received> m_received;
    QList<EventAnswer> m_eventAnswers;
    Fault m_fault = Fault::None;
    int m_playStatus = 200;
    QByteArray m_password;
    bool m_playDigest = false;
    bool m_digestForAll = false;
    bool m_playBasic = false;
    bool m_lowerCaseHeaders = false;
    QList<QVariant> m_playbackInfos;
    bool m_fetchPlaylist = false;
    QByteArray m_fetchedPlaylist;
    QNetworkAccessManager *m_network = nullptr;
};
