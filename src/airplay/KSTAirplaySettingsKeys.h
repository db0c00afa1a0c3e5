#pragma once

#include <QString>

// The user-defaults keys this layer reads; layers above use these constants, never the strings.
namespace KSTAirplaySettingsKeys {

inline const QString AirPlayHTTPUserAgent = QStringLiteral("KSTAirPlayHTTPUserAgent");

} // namespace KSTAirplaySettingsKeys
