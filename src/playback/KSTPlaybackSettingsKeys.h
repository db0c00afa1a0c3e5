#pragma once

#include <QString>

// The user-defaults keys this layer reads and writes; layers above use these constants, never the strings.
namespace KSTPlaybackSettingsKeys {

inline const QString EnableConnectOnLoad = QStringLiteral("KSTEnableConnectOnLoad");
inline const QString MoveWatchedMoviesToHistory = QStringLiteral("KSTMoveWatchedMoviesToHistory");
inline const QString EnableUsageReporting = QStringLiteral("KSTEnableUsageReporting");
inline const QString StatisticsServiceURL = QStringLiteral("KSTStatisticsServiceURL");
inline const QString SelectedAirplayDevices = QStringLiteral("KSTSelectedAirplayDevices");

} // namespace KSTPlaybackSettingsKeys
