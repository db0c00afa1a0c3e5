/*
 * Simulates an AirPlay receiver on a set of hosts that all share one port, with a QTcpServer per
 * host kept in the same order as the hosts. Each accepted socket becomes a Connection owned by
 * m_connections, and connections are never removed, so the raw pointers captured by its slots stay
 * valid. Bytes flow from read(), through frame opening when sealed, to takeMessage() and then to
 * handle(), or to handleEventAnswer() on reversed connections. Every request is logged in
 * m_received before answer() or write() replies, sealing by the connection's pairing state. Raw
 * POSIX listeners stand in for a host's QTcpServer when connections are to be held or stalled.
 */
#include "test_airplay_receiver.h"

#include "util/KSTPropertyList.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Delay applied to every answer under Fault::DelayedAnswers.
constexpr int kAnswerDelayMs = 300;

// The value of the first State item of a TLV8 body, or 0.
int tlvState(const QByteArray &body)
{
    // Walks items of a two-byte header (type, length) plus value. Example:
    // {0x01,0x02,a,b,0x06,0x01,0x01} skips 2+2 bytes and then returns 1. A length that runs past
    // the end stops the loop, and 0 comes back.
    for (qsizetype i = 0; i + 2 <= body.size();) {
        const int type = quint8(body[i]);
        const int length = quint8(body[i + 1]);
        // Only a one-byte value counts, so a type-6 item of another length is skipped like any
        // other item.
        if (type == 6 && length == 1 && i + 3 <= body.size())
            return quint8(body[i + 2]);
        i += 2 + length;
    }
    return 0;
}

// Drops the query, so "/scrub?position=1.00000" gives "/scrub"; a target without '?' is returned
// whole.
QByteArray pathOf(const QByteArray &target)
{
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

} // namespace

QByteArray TestAirplayReceiver::Received::path() const
{
    return pathOf(request.target);
}

// Every attempt starts at port 0 so the first host's RefusingPort picks a port, and each later
// host must then get that same port. A partial set is deleted and its held ports are dropped with
// `held`. After 50 failed attempts m_servers stays empty and m_port stays 0.
TestAirplayReceiver::TestAirplayReceiver(QList<QHostAddress> hosts)
    : m_hosts(std::move(hosts))
    , m_identity(std::make_unique<PairingTestReceiver>(QStringLiteral("0000")))
    , m_network(new QNetworkAccessManager(this))
{
    // One port on all hosts, as one announced service has: retried until a port is free on all. Each listener
    // listens beside a socket that holds its port, so that closing the listener refuses connections without
    // freeing the port for anyone else.
    for (int attempt = 0; attempt < 50 && m_servers.isEmpty(); ++attempt) {
        std::vector<RefusingPort> held;
        QList<QTcpServer *> servers;
        quint16 port = 0;
        for (const QHostAddress &host : m_hosts) {
            RefusingPort &hold = held.emplace_back(host, port);
            auto *server = new QTcpServer(this);
            // A host that cannot be held or listened on ends this attempt early, which leaves
            // servers shorter than m_hosts.
            if (!hold.isHeld() || !server->listen(host, hold.port())) {
                delete server;
                break;
            }
            port = hold.port();
            servers.append(server);
        }
        // Only a full set is kept, which keeps m_servers index-aligned with m_hosts;
        // acceptConnections() relies on this.
        if (servers.size() == m_hosts.size()) {
            m_heldPorts = std::move(held);
            m_servers = servers;
            m_port = port;
        } else {
            qDeleteAll(servers);
        }
    }
    // Connected only after the loop, so servers deleted by failed attempts never get a slot.
    for (QTcpServer *server : std::as_const(m_servers))
        connect(server, &QTcpServer::newConnection, this, [this, server] { accept(server); });
}

// Only the raw descriptors need closing here; the servers and the network manager are QObject
// children of this object.
TestAirplayReceiver::~TestAirplayReceiver()
{
    for (int descriptor : std::as_const(m_stalledDescriptors))
        ::close(descriptor);
    if (m_holdingListener >= 0)
        ::close(m_holdingListener);
}

QList<QHostAddress> TestAirplayReceiver::loopbackHosts()
{
    return {QHostAddress(QStringLiteral("127.0.0.1")), QHostAddress(QStringLiteral("127.0.0.2")),
            QHostAddress(QStringLiteral("127.0.0.3"))};
}

// Matches by the address a server is bound to. The RefusingPort under it keeps the port reserved,
// per the constructor.
void TestAirplayReceiver::refuseConnections(const QHostAddress &host)
{
    for (QTcpServer *server : std::as_const(m_servers)) {
        if (server->serverAddress() == host)
            server->close();
    }
}

// The index found in m_hosts is used for m_servers as well, because the constructor keeps the two
// aligned. The call returns false for an unknown host, or when the constructor found no port.
bool TestAirplayReceiver::acceptConnections(const QHostAddress &host)
{
    const qsizetype index = m_hosts.indexOf(host);
    if (index < 0 || index >= m_servers.size())
        return false;
    QTcpServer *server = m_servers[index];
    return server->isListening() || server->listen(host, m_port);
}

// `closed` is set before abort(), so write() and the read loop stop at once for this connection.
void TestAirplayReceiver::closeConnections()
{
    for (const auto &connection : m_connections) {
        if (!connection->closed) {
            connection->closed = true;
            connection->socket->abort();
        }
    }
}

namespace {

// A plain listener in place of the Qt one, which accepts nothing by itself.
int rawListener(const QHostAddress &host, quint16 port, int backlog, sockaddr_in &address)
{
    // IPv4 only: toIPv4Address() fills sin_addr. The address is handed back so that
    // stallConnections() can connect to this same endpoint.
    address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(host.toIPv4Address());
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    // Set before bind, on the host and port the closed QTcpServer had used.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    // Any failure aborts the test run through qFatal, so callers always get a listening
    // descriptor.
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, backlog) != 0)
        qFatal("cannot listen on %s", qPrintable(host.toString()));
    return listener;
}

} // namespace

// The backlog of 8 lets the kernel finish several handshakes. Because nothing ever accepts them,
// they stay queued until resetPendingConnections(). A second call overwrites m_holdingListener.
void TestAirplayReceiver::holdConnections(const QHostAddress &host)
{
    refuseConnections(host);
    sockaddr_in address;
    m_holdingListener = rawListener(host, m_port, 8, address);
}

bool TestAirplayReceiver::resetPendingConnections()
{
    // Readability on a listening socket means a completed connection is queued. The wait is up to
    // 10 s, and it blocks the thread rather than running the event loop.
    pollfd descriptor{m_holdingListener, POLLIN, 0};
    const bool pending = ::poll(&descriptor, 1, 10000) == 1;
    ::close(std::exchange(m_holdingListener, -1));
    return pending;
}

void TestAirplayReceiver::stallConnections(const QHostAddress &host)
{
    refuseConnections(host);
    // A listener with a backlog of 0 holds one finished handshake; once a filler holds it, further SYNs are
    // dropped and connects wait.
    sockaddr_in address;
    // The backlog of 0 is discussed in the comment above.
    const int listener = rawListener(host, m_port, 0, address);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        qFatal("cannot fill the backlog of %s", qPrintable(host.toString()));
    // Both descriptors stay open until the destructor, so the stall lasts for the receiver's whole
    // life.
    m_stalledDescriptors << listener << filler;
}

// The three require* setters share m_password, so the last one called sets the password for every
// scheme turned on.
void TestAirplayReceiver::requireDigestForPlay(QByteArray password)
{
    m_playDigest = true;
    m_password = std::move(password);
}

void TestAirplayReceiver::requireBasicForPlay(QByteArray password)
{
    m_playBasic = true;
    m_password = std::move(password);
}

void TestAirplayReceiver::requireDigest(QByteArray password)
{
    m_digestForAll = true;
    m_password = std::move(password);
}

bool TestAirplayReceiver::lacksPassword(const ScriptedHttpPeer::Request &request, const QByteArray &path) const
{
    // Pairing paths are exempt from the receiver-wide digest, which lets a client pair before it
    // authenticates. For "/play" either flag is enough.
    const bool asked = (m_digestForAll && !path.startsWith("/pair-")) || (m_playDigest && path == "/play");
    // Realm and nonce must match what challengeDigest() sends, since the client builds its
    // response from that challenge.
    return asked && !ScriptedHttpPeer::validDigest(request, "AirPlay", "a1b2c3d4e5", m_password);
}

void TestAirplayReceiver::challengeDigest(Connection &connection)
{
    // Marks the entry handle() has just appended; challengeDigest() must therefore run only after
    // that append.
    m_received.last().challenged = true;
    answer(connection, 401, "Unauthorized",
           {{"WWW-Authenticate", "Digest realm=\"AirPlay\", nonce=\"a1b2c3d4e5\", qop=\"auth\""}});
}

QByteArray TestAirplayReceiver::plist(const QVariant &value)
{
    return KSTPropertyList::toXml(value);
}

// Compares without the query, so received("/scrub") also returns "/scrub?position=…" requests.
QList<TestAirplayReceiver::Received> TestAirplayReceiver::received(const QByteArray &path) const
{
    QList<Received> matching;
    for (const Received &entry : m_received) {
        if (entry.path() == path)
            matching.append(entry);
    }
    return matching;
}

int TestAirplayReceiver::liveConnections() const
{
    int live = 0;
    for (const auto &connection : m_connections)
        live += connection->closed ? 0 : 1;
    return live;
}

// Linear scan by address; returns -1 for a connection that is not in m_connections.
int TestAirplayReceiver::indexOf(const Connection &connection) const
{
    for (size_t i = 0; i < m_connections.size(); ++i) {
        if (m_connections[i].get() == &connection)
            return int(i);
    }
    return -1;
}

void TestAirplayReceiver::accept(QTcpServer *server)
{
    // Drains every pending socket, since one newConnection signal can stand for several
    // connections.
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        connection->localHost = socket->localAddress();
        Connection *raw = connection.get();
        // The unique_ptr keeps the Connection at a fixed address as the vector grows, so `raw`
        // stays valid for both lambdas.
        m_connections.push_back(std::move(connection));
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { read(*raw); });
        // A peer's close only sets the flag; the Connection and its records stay for later
        // inspection.
        connect(socket, &QTcpSocket::disconnected, this, [raw] { raw->closed = true; });
    }
}

void TestAirplayReceiver::closeConnection(Role role)
{
    // Walks from the back, so the newest matching open connection is the one closed. It does
    // nothing when none matches.
    for (auto it = m_connections.rbegin(); it != m_connections.rend(); ++it) {
        if ((*it)->role == role && !(*it)->closed) {
            (*it)->closed = true;
            (*it)->socket->abort();
            return;
        }
    }
}

void TestAirplayReceiver::read(Connection &connection)
{
    const QByteArray bytes = connection.socket->readAll();
    // Once a connection is sealed, the incoming bytes collect in `frames` and are opened into
    // `plain`. A frame that does not open ends the connection.
    if (connection.sealed) {
        connection.frames += bytes;
        if (!ScriptedHttpPeer::openFrames(*connection.pairing, connection.frames, connection.plain)) {
            qWarning("test receiver: a frame did not open; closing");
            connection.closed = true;
            connection.socket->abort();
            return;
        }
    } else {
        connection.plain += bytes;
    }
    // One read can carry several pipelined requests, so the loop repeats until no full message is
    // left. It also stops when handling a request closed the connection, for example on a close
    // fault.
    while (!connection.closed) {
        std::optional<ScriptedHttpPeer::Request> message = ScriptedHttpPeer::takeMessage(connection.plain);
        if (!message)
            return;
        if (connection.reversed)
            handleEventAnswer(connection, *message);
        else
            handle(connection, *message);
    }
}

void TestAirplayReceiver::handleEventAnswer(Connection &connection, const ScriptedHttpPeer::Request &answer)
{
    // An answer's start line read as a request: "HTTP/1.1" then the status code.
    m_eventAnswers.append({answer.target.toInt(), connection.sealed});
}

void TestAirplayReceiver::handle(Connection &connection, const ScriptedHttpPeer::Request &request)
{
    const QByteArray path = pathOf(request.target);
    const QByteArray sessionId = request.header("X-Apple-Session-ID");
    // Only the first session id a connection carries fixes its role. Example: A carries id X first
    // and becomes Session; B later carries X and becomes Control.
    if (connection.sessionId.isEmpty() && !sessionId.isEmpty()) {
        connection.sessionId = sessionId;
        // The first connection of a sender session to speak is its session connection.
        bool first = true;
        for (const auto &other : m_connections)
            first = first && (other.get() == &connection || other->sessionId != sessionId);
        connection.role = first ? Role::Session : Role::Control;
    }
    // Overrides the role above; "/play" later forces Session the same way.
    if (path == "/reverse")
        connection.role = Role::Event;
    // Logged before any answer, so challengeDigest() and the Basic branch can mark this entry
    // through last().
    m_received.append({indexOf(connection), request, connection.sealed});
    // outstanding goes down in answer(), at once or when the delay ends. maxOutstanding therefore
    // counts pipelined requests that were in flight together.
    connection.maxOutstanding = std::max(connection.maxOutstanding, ++connection.outstanding);

    const QList<QPair<QByteArray, QByteArray>> none;
    const bool controlRequest = path == "/rate" || path == "/stop" || path == "/playback-info"
        || (path == "/scrub" && request.method == "POST");
    // Checked before every fault, so under requireDigest() an unauthenticated request is only ever
    // challenged.
    if (m_digestForAll && lacksPassword(request, path)) {
        challengeDigest(connection);
    } else if (controlRequest && m_fault == Fault::CloseControlOnRequest) {
        connection.closed = true;
        connection.socket->abort();
    } else if (path == "/pair-pin-start") {
        // bounded(1000, 10000) draws from 1000 to 9999, which always gives a four-digit code.
        m_identity->setPin(QString::number(QRandomGenerator::global()->bounded(1000, 10000)));
        answer(connection, 200, "OK", none);
    } else if (path == "/pair-setup") {
        // A new exchange starts when the connection has none or the body carries State 1. Any
        // later state continues the current one.
        if (!connection.pairing || tlvState(request.body) == 1)
            connection.pairing = std::make_unique<PairingTestReceiver>(*m_identity);
        const QByteArray body = connection.pairing->handlePairSetup(request.body);
        // Controllers paired on this connection are copied into the shared identity, so
        // pair-verify on other connections knows them too.
        for (auto it = connection.pairing->controllers().cbegin(); it != connection.pairing->controllers().cend(); ++it)
            m_identity->controllers().insert(it.key(), it.value());
        answer(connection, 200, "OK", {{"Content-Type", "application/octet-stream"}}, body);
    } else if (path == "/pair-verify") {
        // Each exchange starts from the receiver's identity and the controllers it knows now.
        if (!connection.pairing || tlvState(request.body) == 1)
            connection.pairing = std::make_unique<PairingTestReceiver>(*m_identity);
        const QByteArray body = connection.pairing->handlePairVerify(request.body);
        answer(connection, 200, "OK", {{"Content-Type", "application/octet-stream"}}, body);
        // Set after answer(), so the pair-verify reply itself goes out unsealed and only later
        // traffic is sealed.
        connection.sealed = connection.pairing->isVerified();
    } else if (path == "/reverse") {
        if (m_fault == Fault::CloseEventOnReverse) {
            connection.closed = true;
            connection.socket->abort();
        } else {
            answer(connection, 101, "Switching Protocols", {{"Upgrade", "PTTH/1.0"}, {"Connection", "Upgrade"}});
            // From here on, what the client sends on this connection is read as answers to events.
            connection.reversed = true;
            if (m_fault == Fault::EventInUpgradeChunk)
                sendEvent(plist(QVariantMap{{"sessionID", 1}, {"state", "playing"}}));
        }
    } else if (path == "/play") {
        connection.role = Role::Session;
        if (m_fault == Fault::CloseOnPlay) {
            connection.closed = true;
            connection.socket->abort();
        } else if (m_fault == Fault::GarbageToPlay) {
            // The explicit length of 22 keeps the leading control bytes inside the QByteArray.
            write(connection, QByteArray("\x01\x02 not HTTP at all\r\n\r\n", 22));
        } else if (m_fault == Fault::Play101) {
            answer(connection, 101, "Switching Protocols", {{"Upgrade", "PTTH/1.0"}, {"Connection", "Upgrade"}});
        } else if (lacksPassword(request, path)) {
            challengeDigest(connection);
        } else if (m_playBasic && request.header("Authorization") != "Basic " + (":" + m_password).toBase64()) {
            m_received.last().challenged = true;
            answer(connection, 401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"AirPlay\""}});
        } else {
            // Any status other than 200 gets the reason "Refused", whatever its number.
            answer(connection, m_playStatus, m_playStatus == 200 ? "OK" : "Refused", none);
            if (m_fetchPlaylist) {
                QByteArray location;
                // Each body line is scanned and the last Content-Location wins. The value starts
                // after the 18 characters of "Content-Location: ". If no line matches, the URL is
                // empty.
                for (const QByteArray &line : request.body.split('\n')) {
                    if (line.startsWith("Content-Location: "))
                        location = line.mid(18);
                }
                QNetworkReply *reply = m_network->get(QNetworkRequest(QUrl(QString::fromUtf8(location))));
                connect(reply, &QNetworkReply::finished, this, [this, reply] {
                    // deleteLater() only schedules the deletion, so readAll() on the next line
                    // still runs on a live reply.
                    reply->deleteLater();
                    m_fetchedPlaylist = reply->readAll();
                });
            }
        }
    } else if (path == "/scrub" && request.method == "GET") {
        if (m_fault == Fault::KeepAlive101)
            answer(connection, 101, "Switching Protocols", {{"Upgrade", "PTTH/1.0"}, {"Connection", "Upgrade"}});
        else
            answer(connection, 200, "OK", {{"Content-Type", "text/parameters"}},
                   "duration: 10.000000\nposition: 1.000000\n");
    } else if (path == "/playback-info") {
        if (m_fault != Fault::SilentPlaybackInfo) {
            // The first scripted answer is used, and it is removed only while others follow, so
            // the last one repeats. An empty list answers with an empty map.
            const QVariant info = m_playbackInfos.isEmpty() ? QVariant(QVariantMap()) : m_playbackInfos.value(0);
            if (m_playbackInfos.size() > 1)
                m_playbackInfos.removeFirst();
            // An invalid QVariant in the list gives a 200 with no body.
            if (!info.isValid())
                answer(connection, 200, "OK", none);
            else
                answer(connection, 200, "OK", {{"Content-Type", "text/x-apple-plist+xml"}},
                       info.typeId() == QMetaType::QByteArray ? info.toByteArray() : plist(info));
        }
    } else if (controlRequest) {
        answer(connection, 200, "OK", none);
    } else {
        answer(connection, 404, "Not Found", none);
    }
    // Emitted for every request, including those that closed the connection or were challenged.
    emit requestReceived(path);
}

void TestAirplayReceiver::answer(Connection &connection, int status, const QByteArray &reason,
                                 QList<QPair<QByteArray, QByteArray>> headers, const QByteArray &body)
{
    // Content-Length is always added, after the caller's headers, so a message with no body still
    // states 0.
    headers.append({"Content-Length", QByteArray::number(body.size())});
    QByteArray message = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    for (const auto &[name, value] : headers)
        message += (m_lowerCaseHeaders ? name.toLower() : name) + ": " + value + "\r\n";
    message += "\r\n" + body;
    // The immediate path goes through write(), which skips closed connections and seals when
    // sealed.
    if (m_fault != Fault::DelayedAnswers) {
        --connection.outstanding;
        write(connection, message);
        return;
    }
    // Sealed or not as the connection is now: a pair-verify answer leaves before sealing starts.
    const bool sealed = connection.sealed;
    // The QPointer is null if the socket has been destroyed by the time the timer fires, and the
    // check below then skips the write.
    QPointer<QTcpSocket> socket = connection.socket;
    // Capturing `connection` by reference is valid because Connections are never removed from
    // m_connections.
    QTimer::singleShot(kAnswerDelayMs, this, [this, &connection, socket, message, sealed] {
        --connection.outstanding;
        if (socket && !connection.closed)
            socket->write(sealed ? connection.pairing->sealMessage(message) : message);
    });
}

void TestAirplayReceiver::write(Connection &connection, const QByteArray &message)
{
    // After a fault or a peer close, nothing more is written.
    if (connection.closed)
        return;
    connection.socket->write(connection.sealed ? connection.pairing->sealMessage(message) : message);
}

bool TestAirplayReceiver::sendEvent(const QByteArray &body, const QByteArray &contentType)
{
    // Searched from the back, so the newest open reversed connection carries the event. Returns
    // false if no connection qualifies.
    for (auto it = m_connections.rbegin(); it != m_connections.rend(); ++it) {
        Connection &connection = **it;
        if (!connection.reversed || connection.closed)
            continue;
        const QByteArray contentTypeName = m_lowerCaseHeaders ? "content-type" : "Content-Type";
        const QByteArray lengthName = m_lowerCaseHeaders ? "content-length" : "Content-Length";
        // The session id is the first one the connection carried, and it stays empty if the
        // connection carried none.
        write(connection,
              "POST /event HTTP/1.1\r\n" + contentTypeName + ": " + contentType + "\r\n" + lengthName + ": "
                  + QByteArray::number(body.size()) + "\r\nX-Apple-Session-ID: " + connection.sessionId + "\r\n\r\n"
                  + body);
        return true;
    }
    return false;
}
