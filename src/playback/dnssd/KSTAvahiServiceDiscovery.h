#pragma once

#include "playback/dnssd/KSTDNSSDCore.h"

// The process's DNS-SD backend on Linux: the discovery core over the Avahi daemon of the system bus. Made and
// installed by the application at start-up; it works without a daemon and picks one up when it starts.
//
// Threads: main thread only; owned by whoever made it.
class KSTAvahiServiceDiscovery final : public KSTDNSSDCore
{
    Q_OBJECT

public:
    explicit KSTAvahiServiceDiscovery(QObject *parent = nullptr);
};
