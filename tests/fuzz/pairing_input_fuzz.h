#pragma once

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

// The first input byte picks what the rest of the input is fed to (the TLV8 reader, a pair-setup or
// pair-verify client at a chosen step, or the frame reader in chunks); keys and random draws are fixed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

// Valid inputs for every target and step, built from the test receiver's messages.
QList<QByteArray> pairingFuzzSeeds();
