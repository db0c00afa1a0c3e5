#pragma once

#include <QString>

// The user-defaults keys this layer reads; layers above use these constants, never the strings.
namespace KSTCastSettingsKeys {

inline const QString CastReceiverSCPDURL = QStringLiteral("KSTCastReceiverSCPDURL");
inline const QString ServeChromecastAAC = QStringLiteral("KSTServeChromecastAAC");

} // namespace KSTCastSettingsKeys
