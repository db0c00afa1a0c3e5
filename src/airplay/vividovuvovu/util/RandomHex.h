#pragma once

#include "airplay/vividovuvovu/util/Fallible.h"

namespace vividovuvovu::util {

// 16 bytes from the secure random source as 32 lower-case hexadecimal characters.
Fallible<QString> RandomHexString();

} // namespace vividovuvovu::util
