#include "playback/dnssd/KSTAvahiServiceDiscovery.h"

#include "playback/dnssd/KSTAvahiBackend.h"

KSTAvahiServiceDiscovery::KSTAvahiServiceDiscovery(QObject *parent)
    : KSTDNSSDCore(std::make_unique<KSTAvahiBackend>(), parent)
{
}
