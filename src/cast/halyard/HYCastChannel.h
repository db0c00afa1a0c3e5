#pragma once

#include "cast/halyard/HYCastMessage.h"
#include "cast/halyard/HYCastNamespaces.h"
#include "util/KSTWeakDelegate.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class HYCastChannel;
#include "cast/halyard/HYSocket.h"

// The deleter of channel owners: closes the channel, then deletes it later.
struct HYCastChannelRelease
{
    void operator()(HYCastChannel *channel) const;
};

template <class Channel>
using HYCastChannelPtr = std::unique_ptr<Channel, HYCastChannelRelease>;

// Told of every message a channel receives. The channel's owner may release it from inside the call.
class HYCastChannelDelegate
{
public:
    virtual ~HYCastChannelDelegate() = default;
    virtual void channelDidReceiveMessage(HYCastChannel *, const HYCastMessageProto &,
                                          const std::optional<QJsonObject> &)
    {
    }
};

// One conversation on a namespace between a source and a destination id: JSON out as framed CastMessages,
// messages of the namespace in from the multiplexer. Holds its socket and delegate weakly. Owners hold channels in
// an HYCastChannelPtr, so that one may be released from inside its own reports: it is closed at once and deleted
// later.
//
// Threads: main thread only, as its socket. Owned by whoever made it in an HYCastChannelPtr: the device manager its
// standard channels, the Chromecast session its media channel; the multiplexer holds it weakly.
class HYCastChannel : public QObject
{
    Q_OBJECT

public:
    explicit HYCastChannel(const QString &protocolNamespace, const QString &sourceID = HYCastEndpoint::defaultSender,
                           const QString &destinationID = HYCastEndpoint::defaultReceiver, QObject *parent = nullptr);

    // How owners make channels.
    template <class Channel, class... Arguments>
    static HYCastChannelPtr<Channel> make(Arguments &&...arguments)
    {
        return HYCastChannelPtr<Channel>(new Channel(std::forward<Arguments>(arguments)...));
    }

    const QString &protocolNamespace() const { return m_protocolNamespace; }
    // The namespace as it travels, for comparing received messages without converting them.
    const std::string &protocolNamespaceUtf8() const { return m_protocolNamespaceUtf8; }
    const QString &sourceID() const { return m_sourceID; }
    const QString &destinationID() const { return m_destinationID; }

    // The delegate must be a QObject; it is held weakly.
    HYCastChannelDelegate *delegate() const { return m_delegate.get(); }
    void setDelegate(HYCastChannelDelegate *delegate) { m_delegate.reset(delegate); }

    HYSocket *socket() const { return m_socket; }
    void setSocket(HYSocket *socket) { m_socket = socket; }
    // A socket is set and its connection is secured.
    bool canSend() const;

    // Frames the payload and writes it; dropped silently when there is no connection.
    virtual void sendMessage(const QJsonObject &payload);

    // A message of this namespace, with its JSON contents (none when the payload is no JSON object).
    // Tells the delegate; subclasses extend it. The delegate may release (close) this channel.
    virtual void didReceiveMessage(const HYCastMessageProto &message, const std::optional<QJsonObject> &contents);

    // Cuts the channel off: no delegate and no socket from now on (nothing more is sent or reported); subclasses
    // drop what they wait for. Done by the owner's release.
    virtual void close();

protected:
    const KSTWeakDelegate<HYCastChannelDelegate> &weakDelegate() const { return m_delegate; }

private:
    QString m_protocolNamespace;
    std::string m_protocolNamespaceUtf8;
    QString m_sourceID;
    QString m_destinationID;
    KSTWeakDelegate<HYCastChannelDelegate> m_delegate;
    QPointer<HYSocket> m_socket;
};
