#pragma once

#include <QString>

// The user-defaults keys the shell and its crash/ and report/ folders read and write. Includes nothing of the
// shell, so those folders stay leaves.
namespace KSTAppSettingsKeys {

inline const QString CheckForUpdates = QStringLiteral("KSTCheckForUpdates");
inline const QString UpdateFeedURL = QStringLiteral("KSTUpdateFeedURL");
inline const QString LastUpdateCheckDate = QStringLiteral("KSTLastUpdateCheckDate");
inline const QString UseAppCastChannelBeta = QStringLiteral("KSTUseAppCastChannelBeta");
inline const QString EnableMediaKeys = QStringLiteral("KSTEnableMediaKeys");
inline const QString SuppressFirewallWarning = QStringLiteral("KSTSuppressFirewallWarning");
inline const QString UserDefaultsSchemaVersion = QStringLiteral("KSTUserDefaultsSchemaVersion");
// A list of records {"BundleVersion", "ShortBundleVersion", "Date"}, oldest first (KSTVersionHistory).
inline const QString VersionHistory = QStringLiteral("KSTVersionHistory");
inline const QString ReportProblemName = QStringLiteral("KSTReportProblemName");
inline const QString ReportProblemEmail = QStringLiteral("KSTReportProblemEmail");
inline const QString ReportProblemWantReply = QStringLiteral("KSTReportProblemWantReply");
inline const QString ProblemReportURL = QStringLiteral("KSTProblemReportURL");
inline const QString CrashReportURL = QStringLiteral("KSTCrashReportURL");
// The log's level and categories (KSTAppLogging).
inline const QString LogLevel = QStringLiteral("LogLevel");
inline const QString LogNetwork = QStringLiteral("LogNetwork");
inline const QString LogAirplay = QStringLiteral("LogAirplay");
inline const QString LogEncoding = QStringLiteral("LogEncoding");
// Set: windows are not restored at launch.
inline const QString ApplePersistenceIgnoreState = QStringLiteral("ApplePersistenceIgnoreState");

} // namespace KSTAppSettingsKeys
