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
    socket->setProperty("answered", false);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        if (!socket->property("answered").toBool())
            ++m_abandoned;
        socket->deleteLater();
    });
    read(socket);
}

void LoopbackHttpServer::read(QTcpSocket *socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0 || socket->property("received").toBool())
        return;
    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() - headerEnd - 4 < length)
        return;
    request.body = buffer.mid(headerEnd + 4, length);
    socket->setProperty("received", true);
    const Response response = m_responses.value(std::min<qsizetype>(m_requests.size(), m_responses.size() - 1));
    m_requests.append(request);
    emit requestReceived();
    if (response.hold)
        return;
    QTimer::singleShot(response.delayMs, socket, [socket, response] {
        QByteArray answer = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
        if (!response.location.isEmpty())
            answer += "Location: " + response.location + "\r\n";
        answer += "Content-Length: 0\r\nConnection: close\r\n\r\n";
        socket->setProperty("answered", true);
        socket->write(answer);
        socket->disconnectFromHost();
    });
}
