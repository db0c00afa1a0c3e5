#pragma once

#include "playback/KSTDiscoveryManager.h"

// A discovery manager that never finds a receiver: installed in place of the real ones when discovery is switched
// off (KESTRO_DISCOVERY=off), so that a run sends no DNS-SD query and no SSDP datagram. Main thread only; owned
// by main.
class KSTIdleDiscoveryManager final : public KSTDiscoveryManager
{
    Q_OBJECT

public:
    using KSTDiscoveryManager::KSTDiscoveryManager;

    void startScanning() override {}
};
