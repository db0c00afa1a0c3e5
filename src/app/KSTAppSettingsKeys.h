#pragma once

#include <QString>

// The user-defaults keys the shell reads and writes (the problem reports' own are in report/).
namespace KSTAppSettingsKeys {

inline const QString CheckForUpdates = QStringLiteral("KSTCheckForUpdates");
inline const QString UpdateFeedURL = QStringLiteral("KSTUpdateFeedURL");
inline const QString LastUpdateCheckDate = QStringLiteral("KSTLastUpdateCheckDate");
inline const QString UseAppCastChannelBeta = QStringLiteral("KSTUseAppCastChannelBeta");
inline const QString EnableMediaKeys = QStringLiteral("KSTEnableMediaKeys");
inline const QString SuppressFirewallWarning = QStringLiteral("KSTSuppressFirewallWarning");
inline const QString UserDefaultsSchemaVersion = QStringLiteral("KSTUserDefaultsSchemaVersion");
// The log's level and categories (KSTAppLogging).
inline const QString LogLevel = QStringLiteral("LogLevel");
inline const QString LogNetwork = QStringLiteral("LogNetwork");
inline const QString LogAirplay = QStringLiteral("LogAirplay");
inline const QString LogEncoding = QStringLiteral("LogEncoding");
// Set: windows are not restored at launch.
inline const QString ApplePersistenceIgnoreState = QStringLiteral("ApplePersistenceIgnoreState");

} // namespace KSTAppSettingsKeys
