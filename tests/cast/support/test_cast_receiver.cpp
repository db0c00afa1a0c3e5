#include "test_cast_receiver.h"

#include "cast/halyard/HYCastNamespaces.h"

#include <QSslConfiguration>
#include <QTest>
#include <QTimer>
#include <QtEndian>

TestCastReceiver::TestCastReceiver(TestCertificate::Kind certificate, const QHostAddress &address, QObject *parent)
    : QObject(parent)
    , m_certificate(TestCertificate::make(certificate))
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(m_certificate.certificate);
    configuration.setPrivateKey(m_certificate.key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(configuration);
    // Qt drops a connection whose handshake it has not finished within 5 s, which on a machine with every core
    // busy cuts off a sender that has already finished its side and sent its first messages.
    m_server.setHandshakeTimeout(60000); // a guard against a stalled sender, not a measurement
    connect(&m_server, &QSslServer::pendingConnectionAvailable, this, &TestCastReceiver::accept);
    if (!m_server.listen(address, 0))
        qFatal("test receiver cannot listen: %s", qPrintable(m_server.errorString()));
}

void TestCastReceiver::accept()
{
    while (m_server.hasPendingConnections()) {
        auto *socket = qobject_cast<QSslSocket *>(m_server.nextPendingConnection());
        if (!socket)
            continue;
        socket->setParent(this);
        if (m_connection)
            m_connection->abort();
        m_connection = socket;
        m_buffer.clear();
        m_reading = true;
        m_peerClosed = false;
        m_virtualConnections.clear();
        ++m_acceptedConnections;
        connect(socket, &QSslSocket::readyRead, this, [this, socket] {
            if (socket == m_connection)
                readFrames();
        });
        connect(socket, &QSslSocket::disconnected, this, [this, socket] {
            if (socket == m_connection)
                m_peerClosed = true;
        });
        readFrames();
    }
}

void TestCastReceiver::readFrames()
{
    if (!m_connection || !m_reading)
        return;
    m_buffer.append(m_connection->readAll());
    while (m_buffer.size() >= 4) {
        const quint32 length = qFromBigEndian<quint32>(m_buffer.constData());
        if (m_buffer.size() < qsizetype(4 + length))
            return;
        const QByteArray body = m_buffer.mid(4, length);
        m_buffer.remove(0, 4 + length);
        m_rawFrames.append(body);
        HYCastMessageProto message;
        if (!message.ParsePartialFromArray(body.constData(), int(body.size())) || !message.IsInitialized())
            continue;
        ReceivedCastMessage received{
            QString::fromStdString(message.namespace_()), QString::fromStdString(message.source_id()),
            QString::fromStdString(message.destination_id()), HYCastMessage::JSONPayloadForMessage(message)};
        m_messages.append(received);
        const QPointer<TestCastReceiver> self(this);
        emit messageReceived(received);
        if (!self || !m_connection)
            return;
        handle(message, received);
    }
}

QList<ReceivedCastMessage> TestCastReceiver::messages(const QString &protocolNamespace, const QString &type) const
{
    QList<ReceivedCastMessage> matching;
    for (const ReceivedCastMessage &message : m_messages) {
        if (message.protocolNamespace == protocolNamespace && (type.isEmpty() || message.type() == type))
            matching.append(message);
    }
    return matching;
}

void TestCastReceiver::clearRecords()
{
    m_messages.clear();
    m_rawFrames.clear();
}

void TestCastReceiver::sendMessage(const HYCastMessageProto &message)
{
    sendRaw(HYCastMessage::dataForMessage(message));
}

void TestCastReceiver::sendJson(const QString &protocolNamespace, const QString &sourceID, const QString &destinationID,
                                const QJsonObject &json)
{
    sendMessage(HYCastMessage::messageWithPayload(protocolNamespace, sourceID, destinationID, json));
}

void TestCastReceiver::sendRaw(const QByteArray &bytes)
{
    if (!isConnected())
        return;
    m_connection->write(bytes);
    m_connection->flush();
}

void TestCastReceiver::sendInPieces(const QList<QByteArray> &pieces, int pauseMilliseconds)
{
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            QTest::qWait(pauseMilliseconds);
        sendRaw(pieces[i]);
    }
}

void TestCastReceiver::sendPing()
{
    sendJson(HYCastNamespace::heartbeat, HYCastEndpoint::defaultReceiver, HYCastEndpoint::defaultSender,
             {{"type", "PING"}});
}

void TestCastReceiver::sendClose(const QString &sourceID)
{
    sendJson(HYCastNamespace::connection, sourceID, HYCastEndpoint::defaultSender, {{"type", "CLOSE"}});
}

void TestCastReceiver::closeAbruptly()
{
    if (m_connection)
        m_connection->abort();
}

void TestCastReceiver::stopReading()
{
    m_reading = false;
    if (m_connection)
        m_connection->setReadBufferSize(1);
}

QString TestCastReceiver::addApplication(const QString &applicationID, bool first)
{
    const int session = m_nextSession++;
    const QString transportID = QStringLiteral("transport-%1").arg(session);
    const QJsonObject application{
        {"appId", applicationID},
        {"displayName", QStringLiteral("Application %1").arg(applicationID)},
        {"namespaces", QJsonArray{QJsonObject{{"name", HYCastNamespace::media}}}},
        {"sessionId", QStringLiteral("session-%1").arg(session)},
        {"statusText", "Ready"},
        {"transportId", transportID},
    };
    if (first)
        applications.prepend(application);
    else
        applications.append(application);
    return transportID;
}

void TestCastReceiver::handle(const HYCastMessageProto &, const ReceivedCastMessage &received)
{
    if (!received.json)
        return;
    const QString type = received.type();
    const qint64 requestID = qint64(received.json->value("requestId").toDouble());
    if (received.protocolNamespace == HYCastNamespace::connection) {
        const QPair<QString, QString> link(received.sourceID, received.destinationID);
        if (type == u"CONNECT")
            m_virtualConnections.insert(link);
        else if (type == u"CLOSE")
            m_virtualConnections.remove(link);
    } else if (received.protocolNamespace == HYCastNamespace::heartbeat) {
        if (type == u"PING" && pongDelayMilliseconds == 0) {
            sendJson(HYCastNamespace::heartbeat, received.destinationID, received.sourceID, {{"type", "PONG"}});
        } else if (type == u"PING") {
            const QPointer<QSslSocket> connection = m_connection;
            QTimer::singleShot(pongDelayMilliseconds, this, [this, connection, received] {
                if (connection == m_connection)
                    sendJson(HYCastNamespace::heartbeat, received.destinationID, received.sourceID, {{"type", "PONG"}});
            });
        }
    } else if (unansweredTypes.contains(type)) {
        return;
    } else if (received.protocolNamespace == HYCastNamespace::receiver) {
        handleReceiver(received, requestID);
    } else if (received.protocolNamespace == HYCastNamespace::media) {
        if (m_virtualConnections.contains({received.sourceID, received.destinationID}))
            handleMedia(received, requestID);
    }
}

void TestCastReceiver::replyReceiverStatus(const QString &destination, qint64 requestID)
{
    QJsonObject status{{"applications", applications}};
    if (volume)
        status.insert("volume", *volume);
    sendJson(HYCastNamespace::receiver, HYCastEndpoint::defaultReceiver, destination,
             {{"type", "RECEIVER_STATUS"}, {"requestId", requestID}, {"status", status}});
}

void TestCastReceiver::broadcastReceiverStatus()
{
    replyReceiverStatus(QStringLiteral("*"), 0);
}

void TestCastReceiver::handleReceiver(const ReceivedCastMessage &received, qint64 requestID)
{
    const QString type = received.type();
    const QJsonObject &json = *received.json;
    if (type == u"LAUNCH") {
        if (!launchReplyType.isEmpty()) {
            sendJson(HYCastNamespace::receiver, HYCastEndpoint::defaultReceiver, received.sourceID,
                     {{"type", launchReplyType}, {"requestId", requestID}, {"reason", "NOT_FOUND"}});
            return;
        }
        addApplication(json.value("appId").toString());
    } else if (type == u"STOP") {
        const QString sessionID = json.value("sessionId").toString();
        for (qsizetype i = applications.size() - 1; i >= 0; --i) {
            if (applications[i].toObject().value("sessionId").toString() == sessionID)
                applications.removeAt(i);
        }
    } else if (type == u"SET_VOLUME") {
        QJsonObject level = volume.value_or(QJsonObject());
        const QJsonObject asked = json.value("volume").toObject();
        for (auto it = asked.begin(); it != asked.end(); ++it)
            level.insert(it.key(), it.value());
        volume = level;
    } else if (type != u"GET_STATUS") {
        sendJson(HYCastNamespace::receiver, HYCastEndpoint::defaultReceiver, received.sourceID,
                 {{"type", "INVALID_REQUEST"}, {"requestId", requestID}, {"reason", "INVALID_COMMAND"}});
        return;
    }
    replyReceiverStatus(received.sourceID, requestID);
}

QJsonObject TestCastReceiver::mediaStatusObject() const
{
    QJsonObject status{
        {"playerState", playerState},
        {"currentTime", currentTime},
        {"playbackRate", 1},
        {"volume", QJsonObject{{"level", 1.0}, {"muted", false}}},
    };
    if (!mediaSessionID.isUndefined())
        status.insert("mediaSessionId", mediaSessionID);
    if (!idleReason.isEmpty())
        status.insert("idleReason", idleReason);
    if (duration)
        status.insert("media", QJsonObject{{"duration", *duration}});
    for (auto it = mediaStatusOverride.begin(); it != mediaStatusOverride.end(); ++it)
        status.insert(it.key(), it.value());
    return status;
}

void TestCastReceiver::replyMedia(const ReceivedCastMessage &request, const QJsonObject &json)
{
    sendJson(HYCastNamespace::media, request.destinationID, request.sourceID, json);
}

void TestCastReceiver::broadcastMediaStatus()
{
    const QString source = applications.isEmpty() ? HYCastEndpoint::defaultReceiver
                                                  : applications.first().toObject().value("transportId").toString();
    sendJson(HYCastNamespace::media, source, QStringLiteral("*"),
             {{"type", "MEDIA_STATUS"}, {"requestId", 0}, {"status", QJsonArray{mediaStatusObject()}}});
}

void TestCastReceiver::handleMedia(const ReceivedCastMessage &received, qint64 requestID)
{
    const QString type = received.type();
    const QJsonObject &json = *received.json;
    const auto invalid = [&](const char *reason) {
        replyMedia(received, {{"type", "INVALID_REQUEST"}, {"requestId", requestID}, {"reason", reason}});
    };
    if (type == u"LOAD") {
        const QJsonObject media = json.value("media").toObject();
        if (!media.value("contentId").isString() || !json.value("autoplay").isBool())
            return invalid("INVALID_PARAMS");
        if (!loadReplyType.isEmpty()) {
            replyMedia(received, {{"type", loadReplyType}, {"requestId", requestID}});
            return;
        }
        mediaSessionID = nextMediaSessionID.isUndefined() ? QJsonValue(m_nextSession++) : nextMediaSessionID;
        currentTime = json.value("currentTime").toDouble();
        playerState = json.value("autoplay").toBool() ? QStringLiteral("PLAYING") : QStringLiteral("PAUSED");
        idleReason.clear();
    } else if (type == u"GET_STATUS" && !json.contains("mediaSessionId")) {
        // A status request without a session asks for every session.
    } else {
        if (mediaSessionID.isUndefined() || json.value("mediaSessionId") != mediaSessionID)
            return invalid("INVALID_MEDIA_SESSION_ID");
        if (type == u"PLAY") {
            playerState = QStringLiteral("PLAYING");
        } else if (type == u"PAUSE") {
            playerState = QStringLiteral("PAUSED");
        } else if (type == u"SEEK") {
            currentTime = json.value("currentTime").toDouble();
        } else if (type == u"STOP") {
            playerState = QStringLiteral("IDLE");
            idleReason = QStringLiteral("CANCELLED");
        } else if (type != u"GET_STATUS") {
            return invalid("INVALID_COMMAND");
        }
    }
    replyMedia(received,
               {{"type", "MEDIA_STATUS"}, {"requestId", requestID}, {"status", QJsonArray{mediaStatusObject()}}});
}
