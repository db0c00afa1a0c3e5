#pragma once

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

// Input: [path][chunk seed][payload]. The path byte picks response mode, request mode, or the whole input
// path of a receiver connection (the payload sealed with a fixed session key, optionally damaged, then frame
// reader + parser). Chunk sizes (1 to 4096 bytes) come from the seed byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

// Inputs built from the scripted receiver's answers and events.
QList<QByteArray> httpFuzzSeeds();
