#pragma once

#include <QHostAddress>

// Where a playback session's server listens: no address is every interface, port 0 lets the system choose.
struct KSTPlaybackSessionListen
{
    QHostAddress address;
    quint16 port = 0;
};
