#include "playback/dnssd/KSTServiceDiscovery.h"

#include <QPointer>

namespace {
QPointer<KSTServiceDiscovery> installedBackend;
}

KSTServiceDiscovery *KSTServiceDiscovery::installed()
{
    return installedBackend;
}

void KSTServiceDiscovery::install(KSTServiceDiscovery *backend)
{
    installedBackend = backend;
}
