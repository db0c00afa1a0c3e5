#pragma once

#include "cast/halyard/HYCastChannel.h"

// The virtual-connection conversation: CONNECT to the receiver platform or to one application. The
// receiver's CLOSE reaches the delegate unchanged.
//
// Threads: main thread only. Owned by the device manager (one to the platform, one to the joined application) in an
// HYCastChannelPtr.
class HYConnectionChannel final : public HYCastChannel
{
    Q_OBJECT

public:
    explicit HYConnectionChannel(const QString &sourceID = HYCastEndpoint::defaultSender,
                                 const QString &destinationID = HYCastEndpoint::defaultReceiver,
                                 QObject *parent = nullptr);

    void connect();
};
