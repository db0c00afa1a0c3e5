/*
 * Opens a cast virtual connection by sending a CONNECT message over the connection-namespace
 * channel.
 */
#include "cast/halyard/HYConnectionChannel.h"

HYConnectionChannel::HYConnectionChannel(const QString &sourceID, const QString &destinationID, QObject *parent)
    : HYCastChannel(HYCastNamespace::connection, sourceID, destinationID, parent)
{
}

void HYConnectionChannel::connect()
{
    sendMessage({{"type", "CONNECT"}});
}
