#pragma once

#include "cast/halyard/HYCastMessage.h"
#include "cast/halyard/HYCastNamespaces.h"
#include "util/KSTWeakDelegate.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <optional>

class HYCastChannel;
#include "cast/halyard/HYSocket.h"

// Told of every message a channel receives. The delegate may destroy the channel from inside the call.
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
// messages of the namespace in from the multiplexer. Holds its socket and delegate weakly.
class HYCastChannel : public QObject
{
    Q_OBJECT

public:
    explicit HYCastChannel(const QString &protocolNamespace, const QString &sourceID = HYCastEndpoint::defaultSender,
                           const QString &destinationID = HYCastEndpoint::defaultReceiver, QObject *parent = nullptr);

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
    // Tells the delegate; subclasses extend it. The delegate may destroy this channel.
    virtual void didReceiveMessage(const HYCastMessageProto &message, const std::optional<QJsonObject> &contents);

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
