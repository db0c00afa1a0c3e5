#pragma once

#include <algorithm>

#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

// Serves one file at `path` over HTTP/1.1 on loopback, with byte ranges or, as some servers do, the whole file for
// every request; 404 for anything else. Lives on the main thread; answers while its event loop runs.
class LoopbackFileServer final : public QObject
{
public:
    explicit LoopbackFileServer(QByteArray body, bool honoursRanges = true, QByteArray path = "/movie.mkv")
        : m_body(std::move(body))
        , m_honoursRanges(honoursRanges)
        , m_path(std::move(path))
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    int requestCount() const { return m_requestCount; }

private:
    void answer(QTcpSocket *socket)
    {
        QByteArray &request = m_requests[socket];
        request += socket->readAll();
        const qsizetype headerEnd = request.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = request.left(headerEnd).split('\n');
        request.remove(0, headerEnd + 4);
        const QByteArray path = lines.value(0).split(' ').value(1);
        ++m_requestCount;
        if (path != m_path) {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        qsizetype first = 0, last = m_body.size() - 1;
        bool ranged = false;
        for (const QByteArray &line : lines) {
            if (m_honoursRanges && line.toLower().startsWith("range: bytes=")) {
                const QList<QByteArray> bounds = line.trimmed().mid(13).split('-');
                first = std::min<qsizetype>(bounds.value(0).toLongLong(), m_body.size());
                if (!bounds.value(1).isEmpty())
                    last = std::min<qsizetype>(bounds.value(1).toLongLong(), m_body.size() - 1);
                ranged = true;
            }
        }
        const QByteArray part = m_body.mid(first, last - first + 1);
        QByteArray head = ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
        if (m_honoursRanges)
            head += "Accept-Ranges: bytes\r\n";
        head += "Content-Type: application/octet-stream\r\nContent-Length: " + QByteArray::number(part.size()) + "\r\n";
        if (ranged)
            head += "Content-Range: bytes " + QByteArray::number(first) + "-" + QByteArray::number(last) + "/"
                + QByteArray::number(m_body.size()) + "\r\n";
        socket->write(head + "\r\n" + part);
        // ffmpeg asks for it, and waits on a connection left open for what follows the body.
        if (std::any_of(lines.begin(), lines.end(),
                        [](const QByteArray &line) { return line.trimmed().toLower() == "connection: close"; }))
            socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QByteArray m_body;
    const bool m_honoursRanges;
    const QByteArray m_path;
    int m_requestCount = 0;
    QHash<QTcpSocket *, QByteArray> m_requests;
};
