#pragma once

#include "playback/KSTRemoteDevice.h"

#include <memory>
#include <unordered_set>

// A set of receivers, equal devices (same class, equal service) counted once.
using KSTRemoteDeviceSet =
    std::unordered_set<std::shared_ptr<KSTRemoteDevice>, KSTRemoteDevice::Hash, KSTRemoteDevice::Equal>;
