#pragma once

#include "cast/halyard/HYSocket.h"

#include <QList>
#include <QObject>
#include <QPointer>

class HYCastChannel;

// Sits between the socket and the channels: decodes each frame and hands the message to every channel of
// its namespace (exact match; ids are not compared, statuses come addressed to "*"). Holds the channels
// and the socket delegate weakly. Frames that do not decode reach no channel; they are logged and dropped.
// Never destroyed inside its own calls: it goes with the device manager, which is released with deleteLater.
//
// Threads: main thread only, as the socket whose reports it takes. Owned by its device manager (a member).
class HYChannelMultiplexer final : public QObject, public HYSocketDelegate
{
    Q_OBJECT

public:
    // The socket delegate (a QObject) receives the socket's events, passed on before dispatch.
    explicit HYChannelMultiplexer(HYSocketDelegate *socketDelegate = nullptr, QObject *parent = nullptr);

    HYSocketDelegate *socketDelegate() const { return m_socketDelegate.get(); }

    void addChannel(HYCastChannel *channel);
    void removeChannel(HYCastChannel *channel);
    void removeAllChannels();
    // The live channels.
    QList<HYCastChannel *> channels() const;

    // Decodes one frame body and dispatches it. Any receiver may remove or release channels.
    void didReceiveMessage(const QByteArray &body);

    void socketDidConnect(HYSocket *socket) override;
    void socketDidDisconnect(HYSocket *socket, const HYOptionalError &error) override;
    void socketDidReceiveMessage(HYSocket *socket, const QByteArray &body) override;

private:
    KSTWeakDelegate<HYSocketDelegate> m_socketDelegate;
    QList<QPointer<HYCastChannel>> m_channels;
};
