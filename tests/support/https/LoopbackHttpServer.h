#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

// A small HTTP/1.1 responder on 127.0.0.1, over TLS (a QSslServer) or plain, scripted per test. It records every
// connection and every complete request and answers each request with the next scripted response (the last
// one repeats), then closes the connection.
class LoopbackHttpServer final : public QObject
{
    Q_OBJECT

public:
    struct Response
    {
        Response(int status = 200, QByteArray location = {}, int delayMs = 0, bool hold = false)
            : status(status)
            , location(std::move(location))
            , delayMs(delayMs)
            , hold(hold)
        {
        }

        int status;
        QByteArray location; // sent as "Location" when set
        int delayMs;         // before answering
        bool hold;           // never answer
        QByteArray body;     // sent after the headers
    };
    struct Request
    {
        QByteArray method;
        QByteArray target;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    // TLS with `tls` as the server configuration; none serves plain HTTP.
    explicit LoopbackHttpServer(std::optional<QSslConfiguration> tls);
    ~LoopbackHttpServer() override;

    quint16 port() const;
    QUrl url() const;
    void setResponses(QList<Response> responses) { m_responses = std::move(responses); }

    // TCP connections accepted, whether or not TLS was agreed on them.
    int connectionCount() const { return m_connections; }
    // Connections closed by the client before an answer was sent.
    int abandonedCount() const { return m_abandoned; }
    const QList<Request> &requests() const { return m_requests; }

signals:
    void requestReceived();

private:
    void accept(QTcpSocket *socket);
    void read(QTcpSocket *socket);

    // What one connection has received so far.
    struct Connection
    {
        QByteArray buffer;
        qsizetype headerEnd = -1;
        Request request;
        qsizetype contentLength = 0;
        bool received = false;
        bool answered = false;
    };

    const bool m_tls;
    QHash<QTcpSocket *, Connection> m_states;
    std::unique_ptr<QTcpServer> m_server;
    QList<Response> m_responses = {Response()};
    int m_connections = 0;
    int m_abandoned = 0;
    QList<Request> m_requests;
};
