/*
 * Implements the base cast channel: it frames JSON payloads onto its socket and forwards messages
 * of its namespace to its delegate, holding both weakly. The release deleter closes a channel
 * before deleting it later, so a channel released while it reports stops sending and reporting at
 * once but outlives the current call.
 */
#include "cast/halyard/HYCastChannel.h"

#include "cast/halyard/HYSocket.h"

HYCastChannel::HYCastChannel(const QString &protocolNamespace, const QString &sourceID, const QString &destinationID,
                             QObject *parent)
    : QObject(parent)
    , m_protocolNamespace(protocolNamespace)
    , m_protocolNamespaceUtf8(protocolNamespace.toStdString())
    , m_sourceID(sourceID)
    , m_destinationID(destinationID)
{
}

void HYCastChannel::close()
{
    // From here on, didReceiveMessage reports to no one and sendMessage finds no socket and drops
    // the payload.
    m_delegate.reset(nullptr);
    m_socket = nullptr;
}

void HYCastChannelRelease::operator()(HYCastChannel *channel) const
{
    if (!channel)
        return;
    channel->close();
    // deleteLater rather than delete, because the release may come from inside this channel's own
    // didReceiveMessage.
    channel->deleteLater();
}

bool HYCastChannel::canSend() const
{
    return m_socket && m_socket->isConnected();
}

void HYCastChannel::sendMessage(const QJsonObject &payload)
{
    // Without a socket the payload is dropped with no error; this check does not look at whether
    // the socket is connected, as canSend does.
    if (!m_socket)
        return;
    m_socket->writeData(HYCastMessage::dataForMessage(
        HYCastMessage::messageWithPayload(m_protocolNamespace, m_sourceID, m_destinationID, payload)));
}

void HYCastChannel::didReceiveMessage(const HYCastMessageProto &message, const std::optional<QJsonObject> &contents)
{
    // The weak delegate is read once; if it is gone, the message goes nowhere.
    if (HYCastChannelDelegate *delegate = m_delegate.get())
        delegate->channelDidReceiveMessage(this, message, contents);
}
