#include "scripted_http_peer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <openssl/evp.h>

namespace {

QByteArray md5Hex(const QByteArray &data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.constData(), size_t(data.size()), digest, &length, EVP_md5(), nullptr);
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

QByteArray digestParameter(const QByteArray &authorization, const QByteArray &name)
{
    const qsizetype start = authorization.indexOf(name + '=');
    if (start < 0)
        return {};
    qsizetype i = start + name.size() + 1;
    if (authorization.at(i) == '"') {
        const qsizetype end = authorization.indexOf('"', i + 1);
        return authorization.mid(i + 1, end - i - 1);
    }
    const qsizetype end = authorization.indexOf(',', i);
    return authorization.mid(i, end < 0 ? -1 : end - i).trimmed();
}

} // namespace

QByteArray ScriptedHttpPeer::Request::header(const QByteArray &name) const
{
    for (const auto &field : headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return {};
}

bool ScriptedHttpPeer::Request::hasHeader(const QByteArray &name) const
{
    for (const auto &field : headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

ScriptedHttpPeer::ScriptedHttpPeer(const QHostAddress &host)
    : m_host(host)
    , m_server(new QTcpServer(this))
{
    m_server->listen(host);
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        QTcpSocket *client = m_server->nextPendingConnection();
        if (m_client) {
            client->close();
            return;
        }
        m_client = client;
        connect(client, &QTcpSocket::readyRead, this, &ScriptedHttpPeer::readClient);
    });
}

ScriptedHttpPeer::~ScriptedHttpPeer() = default;

quint16 ScriptedHttpPeer::port() const
{
    return m_server->serverPort();
}

void ScriptedHttpPeer::requireDigest(QByteArray realm, QByteArray nonce, QByteArray password)
{
    m_wantDigest = true;
    m_digestRealm = std::move(realm);
    m_digestNonce = std::move(nonce);
    m_password = std::move(password);
}

void ScriptedHttpPeer::requireBasic(QByteArray user, QByteArray password)
{
    m_wantBasic = true;
    m_basicUser = std::move(user);
    m_password = std::move(password);
}

void ScriptedHttpPeer::send(const QByteArray &bytes, const QList<int> &cuts, int pauseMs)
{
    sendRaw(m_sealed ? m_pairing->sealMessage(bytes) : bytes, cuts, pauseMs);
}

void ScriptedHttpPeer::sendRaw(const QByteArray &bytes, const QList<int> &cuts, int pauseMs)
{
    if (!m_client)
        return;
    QList<QByteArray> pieces;
    int from = 0;
    for (int cut : cuts) {
        pieces.append(bytes.mid(from, cut - from));
        from = cut;
    }
    pieces.append(bytes.mid(from));
    for (int i = 0; i < pieces.size(); ++i) {
        QPointer<QTcpSocket> client = m_client;
        QTimer::singleShot(pauseMs * i, this, [client, piece = pieces[i]] {
            if (client) {
                client->write(piece);
                client->flush();
            }
        });
    }
}

void ScriptedHttpPeer::closeClient()
{
    if (m_client)
        m_client->close();
}

void ScriptedHttpPeer::readClient()
{
    const QByteArray bytes = m_client->readAll();
    m_received += bytes;
    if (!m_sealed) {
        m_plain += bytes;
    } else {
        m_frameBuffer += bytes;
        if (!openFrames(*m_pairing, m_frameBuffer, m_plain)) {
            closeClient();
            return;
        }
    }
    parseRequests();
}

bool ScriptedHttpPeer::openFrames(PairingTestReceiver &receiver, QByteArray &frames, QByteArray &plain)
{
    while (frames.size() >= 2) {
        const int length = quint8(frames[0]) | (quint8(frames[1]) << 8);
        if (frames.size() < 2 + length + 16)
            break;
        const std::optional<QList<QByteArray>> opened = receiver.openFrames(frames.left(2 + length + 16));
        frames.remove(0, 2 + length + 16);
        if (!opened)
            return false;
        for (const QByteArray &block : *opened)
            plain += block;
    }
    return true;
}

std::optional<ScriptedHttpPeer::Request> ScriptedHttpPeer::takeMessage(QByteArray &plain)
{
    const qsizetype headEnd = plain.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    const QList<QByteArray> lines = plain.left(headEnd).split('\n');
    Request request;
    const QList<QByteArray> startLine = lines.first().trimmed().split(' ');
    request.method = startLine.value(0);
    request.target = startLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        request.headers.append({lines[i].left(colon), lines[i].mid(colon + 1).trimmed()});
    }
    const qsizetype length = request.header("Content-Length").toLongLong();
    if (plain.size() < headEnd + 4 + length)
        return std::nullopt;
    request.body = plain.mid(headEnd + 4, length);
    plain.remove(0, headEnd + 4 + length);
    return request;
}

void ScriptedHttpPeer::parseRequests()
{
    while (std::optional<Request> request = takeMessage(m_plain)) {
        m_requests.append(*request);
        handleRequest(*request);
    }
}

void ScriptedHttpPeer::handleRequest(const Request &request)
{
    if (m_pairing && (request.target == "/pair-setup" || request.target == "/pair-verify")) {
        const QByteArray body = request.target == "/pair-setup" ? m_pairing->handlePairSetup(request.body)
                                                                : m_pairing->handlePairVerify(request.body);
        send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
             + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        m_sealed = m_pairing->isVerified();
        return;
    }
    const QByteArray authorization = request.header("Authorization");
    if (m_wantDigest && !validDigest(request, m_digestRealm, m_digestNonce, m_password)) {
        ++m_challengesSent;
        send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"" + m_digestRealm + "\", nonce=\""
             + m_digestNonce + "\"\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    if (m_wantBasic && authorization != "Basic " + (m_basicUser + ':' + m_password).toBase64()) {
        ++m_challengesSent;
        send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"AirPlay\"\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    if (m_handler)
        m_handler(request);
}

bool ScriptedHttpPeer::validDigest(const Request &request, const QByteArray &realm, const QByteArray &nonce,
                                   const QByteArray &password)
{
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Digest "))
        return false;
    const QByteArray user = digestParameter(authorization, "username");
    const QByteArray uri = digestParameter(authorization, "uri");
    if (uri != request.target || digestParameter(authorization, "realm") != realm
        || digestParameter(authorization, "nonce") != nonce)
        return false;
    const QByteArray ha1 = md5Hex(user + ':' + realm + ':' + password);
    const QByteArray ha2 = md5Hex(request.method + ':' + uri);
    const QByteArray qop = digestParameter(authorization, "qop");
    const QByteArray expected = qop.isEmpty()
        ? md5Hex(ha1 + ':' + nonce + ':' + ha2)
        : md5Hex(ha1 + ':' + nonce + ':' + digestParameter(authorization, "nc") + ':'
                 + digestParameter(authorization, "cnonce") + ':' + qop + ':' + ha2);
    return digestParameter(authorization, "response") == expected;
}
