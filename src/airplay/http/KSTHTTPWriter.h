#pragma once

#include "airplay/http/KSTHTTPMessage.h"
#include "util/KSTError.h"

#include <optional>

namespace KSTHTTPWriter {

// The wire form: start line, "Name: value" lines, each ended by CR LF, an empty line, the body. Adds no
// header of its own. Absent (with KSTHTTPInvalidMessageError) when the method, target, reason, a name or a
// value holds CR, LF or NUL, or the method, target or a name is empty or holds a space: such a message
// would smuggle a header or a second message onto the wire.
std::optional<QByteArray> serialize(const KSTHTTPMessage &message, KSTError *error = nullptr);

// A number with a fixed count of decimals and a '.', whatever the process locale:
// formatFixed(0.25, 6) is "0.250000" also under de_DE, where printf would write "0,250000".
QByteArray formatFixed(double value, int digits);

} // namespace KSTHTTPWriter
