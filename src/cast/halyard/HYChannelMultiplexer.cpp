/*
 * Routes incoming Cast frames from a socket to the registered channels whose namespace matches,
 * after first passing each socket event to the socket delegate, if it still exists. Channels and
 * delegate are held weakly, so a destroyed channel drops out of the list by itself. Dispatch walks
 * a copy of the list, so receivers can add or remove channels during it.
 */
#include "cast/halyard/HYChannelMultiplexer.h"

#include "cast/halyard/HYCastChannel.h"
#include "cast/halyard/HYCastMessage.h"
#include "util/KSTLog.h"

HYChannelMultiplexer::HYChannelMultiplexer(HYSocketDelegate *socketDelegate, QObject *parent)
    : QObject(parent)
{
    m_socketDelegate.reset(socketDelegate);
}

void HYChannelMultiplexer::addChannel(HYCastChannel *channel)
{
    // A null channel is ignored, and adding the same channel twice keeps one entry, so it gets
    // each message once.
    if (channel && !channels().contains(channel))
        m_channels.append(channel);
}

void HYChannelMultiplexer::removeChannel(HYCastChannel *channel)
{
    // Entries whose channel was destroyed are swept out along with the named channel.
    m_channels.removeIf([channel](const QPointer<HYCastChannel> &entry) { return !entry || entry == channel; });
}

void HYChannelMultiplexer::removeAllChannels()
{
    // Only forgets the channels; nothing is closed or deleted.
    m_channels.clear();
}

QList<HYCastChannel *> HYChannelMultiplexer::channels() const
{
    QList<HYCastChannel *> live;
    for (const QPointer<HYCastChannel> &channel : m_channels) {
        // A destroyed channel reads as null and is skipped.
        if (channel)
            live.append(channel);
    }
    return live;
}

void HYChannelMultiplexer::didReceiveMessage(const QByteArray &body)
{
    auto decoded = HYCastMessage::decode(body);
    if (const auto *failure = std::get_if<HYCastMessage::DecodeFailure>(&decoded)) {
        // A broken frame says nothing about the ones after it: keep the connection.
        KST_LOG_WARN(KSTLogContextChromecast, this,
                     "Dropped a frame of %lld bytes that is no complete CastMessage (%s)", qlonglong(body.size()),
                     *failure == HYCastMessage::DecodeFailure::Malformed ? "malformed" : "missing required field");
        return;
    }
    const HYCastMessageProto &message = std::get<HYCastMessageProto>(decoded);
    const std::optional<QJsonObject> contents = HYCastMessage::JSONPayloadForMessage(message);

    // Receivers may add or remove channels while the message is handed round: a removed one gets nothing more.
    const QList<QPointer<HYCastChannel>> snapshot = m_channels;
    for (const QPointer<HYCastChannel> &channel : snapshot) {
        // A channel added during dispatch is not in the snapshot and waits for the next frame.
        // Namespaces are compared as the raw UTF-8 bytes of the message.
        if (channel && m_channels.contains(channel) && channel->protocolNamespaceUtf8() == message.namespace_())
            channel->didReceiveMessage(message, contents);
    }
}

void HYChannelMultiplexer::socketDidConnect(HYSocket *socket)
{
    // With the weak delegate gone, the event is simply not passed on.
    if (HYSocketDelegate *delegate = m_socketDelegate.get())
        delegate->socketDidConnect(socket);
}

void HYChannelMultiplexer::socketDidDisconnect(HYSocket *socket, const HYOptionalError &error)
{
    if (HYSocketDelegate *delegate = m_socketDelegate.get())
        delegate->socketDidDisconnect(socket, error);
}

void HYChannelMultiplexer::socketDidReceiveMessage(HYSocket *socket, const QByteArray &body)
{
    // The delegate sees the raw body before any channel gets the decoded message, even for a frame
    // that then fails to decode.
    if (HYSocketDelegate *delegate = m_socketDelegate.get())
        delegate->socketDidReceiveMessage(socket, body);
    didReceiveMessage(body);
}
