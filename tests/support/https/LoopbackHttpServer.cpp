#include "LoopbackHttpServer.h"

#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

LoopbackHttpServer::LoopbackHttpServer(std::optional<QSslConfiguration> tls)
    : m_tls(tls.has_value())
{
    if (tls) {
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(*tls);
        // Qt's 5 s handshake limit, not the client, would otherwise decide on a machine with every core busy.
        server->setHandshakeTimeout(60000);
        connect(server.get(), &QSslServer::startedEncryptionHandshake, this, [this] { ++m_connections; });
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            accept(socket);
    });
    m_server->listen(QHostAddress::LocalHost);
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

quint16 LoopbackHttpServer::port() const
{
    return m_server->serverPort();
}

QUrl LoopbackHttpServer::url() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/").arg(m_tls ? "https" : "http").arg(port()));
}

void LoopbackHttpServer::accept(QTcpSocket *socket)
{
    if (!m_tls)
        ++m_connections;
    socket->setParent(this);
    m_states.insert(socket, Connection());
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        if (!m_states.value(socket).answered)
            ++m_abandoned;
        m_states.remove(socket);
        socket->deleteLater();
    });
    read(socket);
}

void LoopbackHttpServer::read(QTcpSocket *socket)
{
    Connection &connection = m_states[socket];
    if (connection.received) {
        socket->readAll();
        return;
    }
    connection.buffer += socket->readAll();
    if (connection.headerEnd < 0) {
        connection.headerEnd = connection.buffer.indexOf("\r\n\r\n");
        if (connection.headerEnd < 0)
            return;
        Request &request = connection.request;
        const QList<QByteArray> lines = connection.buffer.left(connection.headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        connection.contentLength = request.headers.value("content-length", "0").toLongLong();
    }
    if (connection.buffer.size() - connection.headerEnd - 4 < connection.contentLength)
        return;
    connection.received = true;
    Request request = connection.request;
    request.body = connection.buffer.mid(connection.headerEnd + 4, connection.contentLength);
    connection.buffer.clear();
    const Response response = m_responses.value(std::min<qsizetype>(m_requests.size(), m_responses.size() - 1));
    m_requests.append(request);
    emit requestReceived();
    if (response.hold)
        return;
    QTimer::singleShot(response.delayMs, socket, [this, socket, response] {
        QByteArray answer = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
        if (!response.location.isEmpty())
            answer += "Location: " + response.location + "\r\n";
        answer += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
        answer += response.body;
        m_states[socket].answered = true;
        socket->write(answer);
        socket->disconnectFromHost();
    });
}
