#pragma once

#include "test_certificate.h"

#include "cast/halyard/HYCastMessage.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslServer>
#include <QSslSocket>

#include <optional>

// One message as the receiver got it.
struct ReceivedCastMessage
{
    QString protocolNamespace;
    QString sourceID;
    QString destinationID;
    std::optional<QJsonObject> json;
    QString type() const { return json ? json->value("type").toString() : QString(); }
};

// A cast receiver in the test process: TLS on 127.0.0.1 with a certificate made at test time, real
// framing and CastMessages, and the JSON conversations of the four namespaces. Media requests count only
// on an open virtual connection, as real receivers do. Every received message is recorded. Switches and
// raw writes inject the faults a receiver or the network can produce.
class TestCastReceiver final : public QObject
{
    Q_OBJECT

public:
    explicit TestCastReceiver(TestCertificate::Kind certificate = TestCertificate::Kind::SelfSigned,
                              const QHostAddress &address = QHostAddress::LocalHost, QObject *parent = nullptr);

    quint16 port() const { return m_server.serverPort(); }
    const TestCertificate &certificate() const { return m_certificate; }

    // The current (last accepted) connection.
    bool isConnected() const { return m_connection && m_connection->state() == QAbstractSocket::ConnectedState; }
    int acceptedConnections() const { return m_acceptedConnections; }
    bool peerClosed() const { return m_peerClosed; }

    const QList<ReceivedCastMessage> &messages() const { return m_messages; }
    QList<ReceivedCastMessage> messages(const QString &protocolNamespace, const QString &type = {}) const;
    QList<QByteArray> rawFrames() const { return m_rawFrames; }
    void clearRecords();

    // Writes to the current connection.
    void sendJson(const QString &protocolNamespace, const QString &sourceID, const QString &destinationID,
                  const QJsonObject &json);
    void sendMessage(const HYCastMessageProto &message);
    void sendRaw(const QByteArray &bytes);
    // Each piece flushed on its own, with a pause between pieces.
    void sendInPieces(const QList<QByteArray> &pieces, int pauseMilliseconds = 50);
    void sendPing();
    void sendClose(const QString &sourceID);
    void closeAbruptly();
    // Leaves everything we send unread from now on, so that the sender's writes back up.
    void stopReading();

    // Receiver platform state, sent in every RECEIVER_STATUS.
    QJsonArray applications;
    std::optional<QJsonObject> volume = QJsonObject{{"level", 0.0}, {"muted", false}};
    // How long each PONG waits before it goes out (a slow but steady receiver).
    int pongDelayMilliseconds = 0;
    // Request types ("LAUNCH", "GET_STATUS", "LOAD", …) left without a reply.
    QSet<QString> unansweredTypes;
    // Replies of this type replace the normal reply to LAUNCH ("LAUNCH_ERROR") or LOAD ("LOAD_FAILED").
    QString launchReplyType;
    QString loadReplyType;
    // Extra members merged into every media status object (for malformed-member tables).
    QJsonObject mediaStatusOverride;

    // Media player state.
    QJsonValue mediaSessionID = QJsonValue::Undefined;
    // The session id the next LOAD creates; a new number when undefined.
    QJsonValue nextMediaSessionID = QJsonValue::Undefined;
    QString playerState = QStringLiteral("IDLE");
    QString idleReason;
    double currentTime = 0;
    std::optional<double> duration;

    QJsonObject mediaStatusObject() const;
    // An unsolicited MEDIA_STATUS to "*" from the media application, requestId 0.
    void broadcastMediaStatus();
    // An unsolicited RECEIVER_STATUS to "*", requestId 0.
    void broadcastReceiverStatus();
    // Adds a running application and returns its transport id.
    QString addApplication(const QString &applicationID, bool first = true);

signals:
    void messageReceived(const ReceivedCastMessage &message);

private:
    void accept();
    void readFrames();
    void handle(const HYCastMessageProto &message, const ReceivedCastMessage &received);
    void handleReceiver(const ReceivedCastMessage &received, qint64 requestID);
    void handleMedia(const ReceivedCastMessage &received, qint64 requestID);
    void replyReceiverStatus(const QString &destination, qint64 requestID);
    void replyMedia(const ReceivedCastMessage &request, const QJsonObject &json);

    TestCertificate m_certificate;
    QSslServer m_server;
    QPointer<QSslSocket> m_connection;
    QByteArray m_buffer;
    int m_acceptedConnections = 0;
    bool m_peerClosed = false;
    bool m_reading = true;
    int m_nextSession = 1;
    QSet<QPair<QString, QString>> m_virtualConnections;
    QList<ReceivedCastMessage> m_messages;
    QList<QByteArray> m_rawFrames;
};
